// What the fuzz targets share: the layout of an input, an in-memory source and sink, and a driver
// that reads a decoding stream to its end while checking what every call must keep to.
//
// An input is laid out as one byte k, then k choice bytes, then the payload the target works on
// (the text to decode, or the bytes to encode). The choices steer the run: read and write sizes,
// where GetSize comes in, where the source runs dry. They are dealt in a cycle, so a few bytes
// steer a long run; an input with k = 0 runs with every choice 0, the plain way.
//
// A failed check prints what failed and aborts, which libFuzzer and the replay main both report.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "codec/base64_stream.h"
#include "platform/stream.h"
#include "tests/seek_target.h"

namespace mime64::fuzz {

[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline void Check(bool holds, const char* what) {
  if (!holds) Fail(what);
}

class Choices {
 public:
  Choices() = default;
  Choices(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}

  uint8_t Next() {
    if (size_ == 0) return 0;
    const uint8_t choice = bytes_[next_];
    next_ = (next_ + 1) % size_;
    return choice;
  }
  uint16_t Next16() {
    const uint8_t low = Next();
    return static_cast<uint16_t>(low | Next() << 8);
  }

 private:
  const uint8_t* bytes_ = nullptr;
  size_t size_ = 0;
  size_t next_ = 0;
};

struct FuzzInput {
  Choices choices;
  const uint8_t* payload;
  size_t payloadSize;
};

inline FuzzInput SplitInput(const uint8_t* data, size_t size) {
  if (size == 0) return {Choices(), data, 0};
  const size_t k = std::min<size_t>(data[0], size - 1);
  return {Choices(data + 1, k), data + 1 + k, size - 1 - k};
}

// A read-only source over fuzz bytes. Reads serve the bytes before `readable` and run dry there,
// as a file cut short after its size was taken would, while Size still counts every byte. Every
// call the decoder makes on it counts as a touch.
class MemorySource final : public TStream {
 public:
  MemorySource(const uint8_t* data, size_t size, size_t readable)
      : data_(data),
        size_(static_cast<int64_t>(size)),
        readable_(static_cast<int64_t>(std::min(readable, size))) {}

  int32_t Read(void* buffer, int32_t count) override {
    ++touches_;
    Check(count >= 0, "the decoder asked its source for a negative count");
    const int64_t left = std::max<int64_t>(readable_ - position_, 0);
    const auto n = static_cast<int32_t>(std::min<int64_t>(count, left));
    if (n > 0) std::memcpy(buffer, data_ + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
  }

  int32_t Seek(int32_t offset, uint16_t origin) override {
    ++touches_;
    const std::optional<int64_t> target = SeekTarget(offset, origin, position_, size_);
    Check(target.has_value(), "the decoder sought its source from an unknown origin");
    Check(*target >= 0 && *target <= size_, "the decoder sought outside its source");
    position_ = *target;
    return static_cast<int32_t>(position_);
  }

  std::string ClassName() const override { return "MemorySource"; }

  // For the checks; these do not count as touches.
  int64_t Offset() const { return position_; }
  int64_t Length() const { return size_; }
  uint64_t Touches() const { return touches_; }

 private:
  const uint8_t* data_;
  int64_t size_;
  int64_t readable_;
  int64_t position_ = 0;
  uint64_t touches_ = 0;
};

// A write-only sink that keeps what an encoder writes to it, checking that it comes one group
// at a time, as it must to any stream but a TFileStream.
class TextSink final : public TStream {
 public:
  int32_t Write(const void* buffer, int32_t count) override {
    Check(count == 4, "the encoder wrote to Dest other than one group at a time");
    const auto* chars = static_cast<const uint8_t*>(buffer);
    text.insert(text.end(), chars, chars + count);
    return count;
  }
  int32_t Seek(int32_t, uint16_t) override { Fail("the encoder sought its destination"); }
  std::string ClassName() const override { return "TextSink"; }

  std::vector<uint8_t> text;
};

// What a run of calls on a decoding stream delivered.
struct ReadLog {
  std::vector<uint8_t> bytes;   // the bytes the Reads returned, in order
  std::vector<int32_t> counts;  // what each Read returned, in order
  std::vector<int64_t> sizes;   // what GetSize returned, in order

  bool operator==(const ReadLog&) const = default;
};

// One Read into a buffer of exactly `count` bytes, so that a write past them is caught.
inline int32_t ReadOnce(TBase64DecodingStream& decoder, int32_t count, ReadLog& log) {
  const int32_t room = std::max(count, 0);
  std::vector<uint8_t> buffer(static_cast<size_t>(room));
  const int32_t n = decoder.Read(buffer.data(), count);
  Check(n >= 0 && n <= room, "Read returned a count outside 0..count");
  log.bytes.insert(log.bytes.end(), buffer.begin(), buffer.begin() + n);
  log.counts.push_back(n);
  Check(decoder.GetPosition() == static_cast<int64_t>(log.bytes.size()),
        "Position is not the number of bytes delivered");
  return n;
}

// Where a source stands: MemorySource says so without counting a touch.
inline int64_t OffsetOf(MemorySource& source) { return source.Offset(); }
inline int64_t OffsetOf(TStream& source) { return source.GetPosition(); }

template <class Source>
int64_t SizeOnce(TBase64DecodingStream& decoder, Source& source) {
  const int64_t offset = OffsetOf(source);
  const int64_t size = decoder.GetSize();
  Check(OffsetOf(source) == offset, "GetSize moved the source");
  Check(size >= 0, "GetSize is negative");
  return size;
}

// The size of a Write as a choice picks it: 0 writes all `left` bytes, any other c writes c - 1
// of them (0 among them).
inline size_t WriteCount(uint8_t choice, size_t left) {
  return std::min<size_t>(choice == 0 ? left : choice - 1u, left);
}

// The choice that calls GetSize between two Reads, when sizing is on.
inline constexpr uint8_t kGetSizeChoice = 0xFF;

// The count of one Read as a choice picks it: 0 asks for everything that is left; 1, 2 and 3
// ask for INT32_MIN, -1 and 0 bytes, which must read nothing; any other c asks for c - 3.
inline int32_t ReadCount(uint8_t choice, int32_t all) {
  switch (choice) {
    case 0: return all;
    case 1: return INT32_MIN;
    case 2: return -1;
    default: return choice - 3;
  }
}

// How many Reads of a source of `length` bytes the choices steer, and a count of more bytes than
// it can decode to.
inline int64_t SteeredReads(int64_t length) { return 2 * length + 64; }
inline int32_t AllOf(int64_t length) { return static_cast<int32_t>(length / 4 * 3 + 8); }

// Reads `decoder` over `source` until a Read asked for bytes returns none, in Reads whose counts
// the choices pick, with GetSize where they say when `sizing` is on, checking each call. Once
// `steered` steps are used up, the rest is read in Reads of `all`. A Strict failure passes out;
// `log` then holds what was delivered before it.
template <class Source>
void ReadSteered(TBase64DecodingStream& decoder, Source& source, Choices choices, int64_t steered,
                 int32_t all, bool sizing, ReadLog& log) {
  for (int64_t step = 0;; ++step) {
    const uint8_t choice = step < steered ? choices.Next() : 0;
    if (sizing && choice == kGetSizeChoice) {
      log.sizes.push_back(SizeOnce(decoder, source));
      continue;
    }
    const int32_t count = ReadCount(choice, all);
    if (ReadOnce(decoder, count, log) == 0 && count > 0) break;
  }
}

// ReadSteered over the whole of a MemorySource, checking that nothing more comes after the end
// and that the source is then left alone.
inline void ReadToEnd(TBase64DecodingStream& decoder, MemorySource& source, Choices choices,
                      bool sizing, ReadLog& log) {
  const int32_t all = AllOf(source.Length());
  ReadSteered(decoder, source, choices, SteeredReads(source.Length()), all, sizing, log);
  // At the end nothing more comes, and the source is left alone.
  const uint64_t touches = source.Touches();
  Check(ReadOnce(decoder, 1, log) == 0 && ReadOnce(decoder, all, log) == 0,
        "a Read after the end delivered bytes");
  SizeOnce(decoder, source);
  Check(source.Touches() == touches, "the decoder touched its source after the end");
}

}  // namespace mime64::fuzz
