// mime64-kernels-bench: the codec's kernels alone, on 1 MiB of text in memory, against memcpy of
// the same text, pinned to one processor.
//
//   mime64-kernels-bench [--cpu N] [--repetitions N] [--tsv]
//
// Rows: memcpy of the text; then, for each set of kernels this processor runs, its encode (GB/s
// of text written), its plain decode and its lenient decode of that text (GB/s of text read),
// and its lenient decode of the same bytes in the shapes other tools give the text: lines of 76
// with LF and with CR LF, of 64 with LF, a space after every 10 characters. Each figure is the
// median of N repetitions (default 21) of a batch of calls that lasts about 2 ms, the cases
// interleaved in a new order each repetition, so that a slow spell of the machine falls on all
// of them alike. The process pins itself to processor N (default: the one it starts on). Every
// kernel's output is checked before it is timed. --tsv prints tab-separated lines for scripts:
// kernels, work, text, GB/s, x memcpy.
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "codec/base64_kernels.h"

namespace mime64 {
namespace {

constexpr size_t kGroups = (size_t{1} << 20) / 4;  // 1 MiB of text
constexpr size_t kDataSize = kGroups * 3;
constexpr size_t kTextSize = kGroups * 4;
constexpr auto kBatch = std::chrono::milliseconds(2);

// Memory that starts at a page, so that every case meets the same alignment.
class Buffer {
 public:
  explicit Buffer(size_t size)
      : bytes_(static_cast<uint8_t*>(std::aligned_alloc(4096, (size + 4095) / 4096 * 4096))),
        size_(size) {
    if (bytes_ == nullptr) throw std::bad_alloc();
    std::memset(bytes_.get(), 0, size);
  }

  uint8_t* data() const { return bytes_.get(); }
  size_t size() const { return size_; }

 private:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> bytes_;
  size_t size_;
};

// Tells the compiler that the memory at `p` is read and written here, so that no call whose
// output nobody reads is dropped.
void Touch(void* p) { asm volatile("" : : "r"(p) : "memory"); }

// The text broken after every `width` characters by `gap` (none for width 0).
std::string Broken(std::string_view text, size_t width, std::string_view gap) {
  if (width == 0) return std::string(text);
  std::string broken;
  for (size_t at = 0; at < text.size(); at += width) {
    broken.append(text.substr(at, width));
    broken.append(gap);
  }
  return broken;
}

struct Shape {
  const char* name;
  size_t width;
  const char* gap;
};
constexpr Shape kShapes[] = {{"plain", 0, ""},
                             {"76 columns LF", 76, "\n"},
                             {"76 columns CR LF", 76, "\r\n"},
                             {"64 columns LF", 64, "\n"},
                             {"space every 10", 10, " "}};

// One row of the table: `run` does the work once over the text, `check` says whether what it
// gave is right.
struct Case {
  std::string kernels;
  std::string work;
  std::string text;
  size_t textSize;
  std::function<void()> run;
  std::function<bool()> check;
  size_t calls = 1;                // a batch's
  std::vector<double> rates = {};  // GB/s of text, a batch each
};

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Runs a batch of the case's calls and keeps its rate.
void TimeBatch(Case& c) {
  const auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < c.calls; ++i) c.run();
  const double seconds = Seconds(std::chrono::steady_clock::now() - start);
  c.rates.push_back(static_cast<double>(c.textSize) * static_cast<double>(c.calls) / seconds / 1e9);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int Usage() {
  std::fputs("usage: mime64-kernels-bench [--cpu N] [--repetitions N] [--tsv]\n", stderr);
  return 2;
}

int Run(int argc, char** argv) {
  int cpu = sched_getcpu();
  int repetitions = 21;
  bool tsv = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--tsv") {
      tsv = true;
    } else if ((arg == "--cpu" || arg == "--repetitions") && i + 1 < argc) {
      char* end = nullptr;
      const long value = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || value < (arg == "--cpu" ? 0 : 1) || value > 4096) return Usage();
      (arg == "--cpu" ? cpu : repetitions) = static_cast<int>(value);
    } else {
      return Usage();
    }
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  if (cpu < 0 || sched_setaffinity(0, sizeof one, &one) != 0) {
    std::fprintf(stderr, "mime64-kernels-bench: cannot pin to processor %d\n", cpu);
    return 1;
  }

  // The data, its text, and the text in each shape.
  Buffer data(kDataSize);
  std::mt19937_64 random(1);
  for (size_t i = 0; i < kDataSize; i += 8) {
    const uint64_t word = random();
    std::memcpy(data.data() + i, &word, 8);
  }
  std::string text(kTextSize, '\0');
  ScalarKernels().EncodeGroups(data.data(), kGroups, reinterpret_cast<uint8_t*>(text.data()));
  std::vector<Buffer> shaped;
  for (const Shape& shape : kShapes) {
    const std::string broken = Broken(text, shape.width, shape.gap);
    std::memcpy(shaped.emplace_back(broken.size()).data(), broken.data(), broken.size());
  }
  Buffer textOut(kTextSize);
  Buffer bytesOut(kDataSize);
  const auto sameData = [&] { return std::memcmp(bytesOut.data(), data.data(), kDataSize) == 0; };
  const auto clearOut = [&] {
    std::memset(textOut.data(), 0, kTextSize);
    std::memset(bytesOut.data(), 0, kDataSize);
  };

  std::vector<Case> cases;
  const Buffer& plain = shaped[0];
  cases.push_back({"memcpy", "copy", "plain", kTextSize,
                   [&] {
                     std::memcpy(textOut.data(), plain.data(), kTextSize);
                     Touch(textOut.data());
                   },
                   [&] { return std::memcmp(textOut.data(), text.data(), kTextSize) == 0; }});
  for (const Base64Kernels* kernels : RunnableKernels()) {
    cases.push_back({kernels->name, "encode", "plain", kTextSize,
                     [&, kernels] {
                       kernels->EncodeGroups(data.data(), kGroups, textOut.data());
                       Touch(textOut.data());
                     },
                     [&] { return std::memcmp(textOut.data(), text.data(), kTextSize) == 0; }});
    cases.push_back({kernels->name, "plain decode", "plain", kTextSize,
                     [&, kernels] {
                       if (kernels->DecodePlainGroups(plain.data(), kGroups, bytesOut.data()) !=
                           kGroups) {
                         std::abort();
                       }
                       Touch(bytesOut.data());
                     },
                     sameData});
    for (size_t k = 0; k < std::size(kShapes); ++k) {
      const Buffer& in = shaped[k];
      cases.push_back({kernels->name, "lenient decode", kShapes[k].name, in.size(),
                       [&, kernels] {
                         size_t used;
                         if (kernels->DecodeLenientGroups(in.data(), in.size(), kGroups,
                                                          bytesOut.data(), used) != kGroups) {
                           std::abort();
                         }
                         Touch(bytesOut.data());
                       },
                       sameData});
    }
  }

  // Each case checked, then sized to a batch of about kBatch from a warm run.
  for (Case& c : cases) {
    clearOut();
    c.run();
    if (!c.check()) {
      std::fprintf(stderr, "mime64-kernels-bench: %s %s of %s text gave other output\n",
                   c.kernels.c_str(), c.work.c_str(), c.text.c_str());
      return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    c.run();
    const double once = Seconds(std::chrono::steady_clock::now() - start);
    c.calls = std::max<size_t>(1, static_cast<size_t>(Seconds(kBatch) / std::max(once, 1e-9)));
  }
  std::vector<Case*> order;
  for (Case& c : cases) order.push_back(&c);
  for (int r = 0; r < repetitions; ++r) {
    std::shuffle(order.begin(), order.end(), random);
    for (Case* c : order) TimeBatch(*c);
  }

  const double memcpyRate = Median(cases[0].rates);
  if (!tsv) {
    std::printf(
        "the kernels alone on %zu KiB of text in memory, pinned to processor %d, GB/s "
        "of text (medians of %d repetitions)\n\n",
        kTextSize >> 10, cpu, repetitions);
    std::printf("%-8s %-15s %-17s %8s %9s\n", "kernels", "work", "text", "GB/s", "x memcpy");
  }
  for (const Case& c : cases) {
    const double rate = Median(c.rates);
    std::printf(tsv ? "%s\t%s\t%s\t%.2f\t%.2f\n" : "%-8s %-15s %-17s %8.2f %9.2f\n",
                c.kernels.c_str(), c.work.c_str(), c.text.c_str(), rate, rate / memcpyRate);
  }
  return 0;
}

}  // namespace
}  // namespace mime64

int main(int argc, char** argv) { return mime64::Run(argc, argv); }
