// The file work of the four commands, each case in a working directory of its own: the fixed
// names "OutFile.bbb" and "TestFile.rnd" are relative to it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "codec/base64_stream.h"
#include "commands/file_commands.h"
#include "platform/exceptions.h"
#include "platform/file_stream.h"
#include "platform/injected_faults.h"
#include "platform/signals.h"
#include "platform/worker.h"
#include "tests/test_support.h"

namespace mime64 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;

constexpr char kKeep[] = "bytes that must survive";

class FileCommands : public ::testing::Test {
  InTempDir workDir_;
};

template <class P>
class FileCommandsWith : public ::testing::TestWithParam<P> {
  InTempDir workDir_;
};

bool Exists(const std::string& name) { return fs::exists(fs::symlink_status(name)); }

// Equal bytes, told without printing megabytes when they differ.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  size_t i = 0;
  while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
  return ::testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                       << " were expected, first difference at " << i;
}

// A file that takes no byte, as a full disk: a device node of our own for /dev/full when we may
// make one (a private node is held by no one else), else a link to /dev/full itself.
void MakeFullDisk(const std::string& name) {
  if (::mknod(name.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
    fs::create_symlink("/dev/full", name);
  }
}

// Every named file can be had again: the failed command let go of it. (Devices, such as the
// full disk, are never held.)
void ExpectNotHeld(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (!fs::is_regular_file(name)) continue;
    SCOPED_TRACE(name);
    EXPECT_NO_THROW(TFileStream(name, TFileStream::OpenReadOnly));
  }
}

// A progress callback that runs `act` at its first call, and then lets the work go on.
Progress AtFirstBlock(std::function<void()> act) {
  return [act = std::move(act), done = false](Phase, int64_t, int64_t) mutable {
    if (!std::exchange(done, true)) act();
    return true;
  };
}

const Progress kCancel = [](Phase, int64_t, int64_t) { return false; };

// Says "unwound" on standard error as it is destroyed: the work it is part of unwound, rather
// than the process ending under it.
struct Unwinding {
  Unwinding() = default;
  Unwinding(const Unwinding&) = delete;
  Unwinding& operator=(const Unwinding&) = delete;
  ~Unwinding() { std::fputs("unwound", stderr); }
};

// --- Encode then decode ------------------------------------------------------------------------

class RoundTrip : public FileCommandsWith<size_t> {};

TEST_P(RoundTrip, GivesTheFileBackAndTheTextOfCoreutils) {
  const std::string content = RandomBytes(GetParam(), static_cast<uint32_t>(GetParam()));
  WriteWholeFile("input", content);
  EncodeFile("input");
  RunShell("base64 -w0 input > peer.b64");
  EXPECT_TRUE(SameBytes(ReadWholeFile(kEncodedFileName), ReadWholeFile("peer.b64")));
  DecodeFile("output");
  EXPECT_TRUE(SameBytes(ReadWholeFile("output"), content));
}

// Around the stream's buffer and the commands' blocks, and across several blocks.
constexpr size_t kFileBuffer = TFileStream::kBufferSize;
constexpr size_t kBlock = kBlockSize;
INSTANTIATE_TEST_SUITE_P(Lengths, RoundTrip,
                         ::testing::Values(0, 1, 2, 3, 4, 1000, 65535, 65536, 65537,
                                           kFileBuffer - 1, kFileBuffer + 1, kBlock - 1, kBlock,
                                           kBlock + 1, kBlock + 2, 3 * kBlock + 4, (7u << 20) + 2));

// --- Encode ------------------------------------------------------------------------------------

TEST_F(FileCommands, EncodeWritesExactlyTheText) {
  const struct { std::string content, text; } cases[] = {{"ABC", "QUJD"}, {"A", "QQ=="}, {"", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    WriteWholeFile("input", c.content);
    EncodeFile("input");
    ASSERT_TRUE(Exists(kEncodedFileName));
    EXPECT_EQ(ReadWholeFile(kEncodedFileName), c.text);
  }
}

TEST_F(FileCommands, EncodeOfAMissingFileCreatesNothing) {
  EXPECT_EQ(MessageOf<EFOpenError>([] { EncodeFile("x"); }), "Unable to open file \"x\"");
  EXPECT_FALSE(Exists(kEncodedFileName));
}

TEST_F(FileCommands, EncodeOfOutFileItselfLeavesIt) {
  WriteWholeFile(kEncodedFileName, kKeep);
  EXPECT_EQ(MessageOf<EFCreateError>([] { EncodeFile(kEncodedFileName); }),
            "Unable to create file \"OutFile.bbb\"");
  EXPECT_EQ(ReadWholeFile(kEncodedFileName), kKeep);
  ExpectNotHeld({kEncodedFileName});
}

// A short text is refused at the flush, a long one already while the stream's buffer fills.
TEST_F(FileCommands, EncodeToAFullDiskFails) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "a device node under a fixed name needs root: a link there is replaced";
  }
  for (size_t length : {size_t{3}, size_t{(1 << 20) + 5}}) {
    SCOPED_TRACE(length);
    WriteWholeFile("input", RandomBytes(length, 7));
    MakeFullDisk(kEncodedFileName);
    EXPECT_EQ(MessageOf<EWriteError>([] { EncodeFile("input"); }), "Stream write error");
    ExpectNotHeld({"input", kEncodedFileName});
    fs::remove(kEncodedFileName);
  }
}

// A file whose size says 0 but that holds bytes is encoded whole.
TEST_F(FileCommands, EncodeReadsAPseudoFileToItsEnd) {
  const std::string cpuinfo = ReadWholeFile("/proc/cpuinfo");
  ASSERT_FALSE(cpuinfo.empty());
  ASSERT_EQ(fs::file_size("/proc/cpuinfo"), 0u);
  EncodeFile("/proc/cpuinfo");
  DecodeFile("back");
  // The machine's figures may move between two reads; the lines that make the file do not.
  const std::string back = ReadWholeFile("back");
  EXPECT_EQ(back.substr(0, back.find(':')), cpuinfo.substr(0, cpuinfo.find(':')));
  EXPECT_GT(back.size(), cpuinfo.size() / 2);
}

// --- Decode ------------------------------------------------------------------------------------

class DecodeText : public FileCommandsWith<std::pair<std::string, std::string>> {};

TEST_P(DecodeText, GivesTheBytes) {
  WriteWholeFile(kEncodedFileName, GetParam().first);
  DecodeFile("output");
  ASSERT_TRUE(Exists("output"));
  EXPECT_EQ(ReadWholeFile("output"), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DecodeText,
    ::testing::Values(std::pair{"QUJD\r\n"s, "ABC"s}, std::pair{"QQ==QUJD"s, "A"s},
                      std::pair{""s, ""s}, std::pair{"Q"s, "\x40\0\0"s},
                      std::pair{"QU"s, "\x41\x40\0"s}, std::pair{"QUJDQ"s, "ABC\x40\0\0"s},
                      std::pair{"Q\n"s, "\x40\0\0"s}, std::pair{"Q\r\n"s, "\x40\0\0"s}));

// Line breaks and junk where the blocks of the command and of the stream end.
TEST_F(FileCommands, DecodeSkipsJunkAcrossBlocks) {
  const std::string content = RandomBytes(3 * kBlockSize + 5, 3);
  WriteWholeFile("input", content);
  EncodeFile("input");
  const std::string plain = ReadWholeFile(kEncodedFileName);
  // Lines of 76 characters, as MIME writes them, and some other junk where the buffers end.
  std::string text;
  for (size_t at = 0; at < plain.size(); at += 76) text += plain.substr(at, 76) + "\r\n";
  for (size_t at : {kFileBuffer - 1, kFileBuffer, 2 * kFileBuffer + 1, size_t{kBlockSize}}) {
    text.insert(at, " *\n");
  }
  WriteWholeFile(kEncodedFileName, text);
  DecodeFile("output");
  EXPECT_TRUE(SameBytes(ReadWholeFile("output"), content));
}

// A long run of line breaks, zero bytes (a sparse file's hole) or other junk decodes to nothing
// for as long as it lasts: progress is told, and a cancel heard, at least every kToldWithin of
// it all the same.
TEST_F(FileCommands, DecodeTellsProgressInsideLongJunk) {
  constexpr int64_t kMostApart = TBase64DecodingStream::kToldWithin;
  const std::string content = RandomBytes(kBlockSize, 17);
  const std::string plain = EncodeText(content);
  const auto start = static_cast<int64_t>(plain.size());
  for (const char junk : {'\n', '\0', '*'}) {
    SCOPED_TRACE(static_cast<int>(junk));
    WriteWholeFile(kEncodedFileName, plain + std::string(20 << 20, junk) + plain);
    std::vector<int64_t> done{0};
    DecodeFile("output", [&](Phase phase, int64_t at, int64_t) {
      if (phase == Phase::Working) done.push_back(at);
      return true;
    });
    EXPECT_TRUE(SameBytes(ReadWholeFile("output"), content + content));
    EXPECT_EQ(done.back(), static_cast<int64_t>(fs::file_size(kEncodedFileName)));
    for (size_t i = 1; i < done.size(); ++i) {
      ASSERT_GE(done[i], done[i - 1]);
      ASSERT_LE(done[i] - done[i - 1], kMostApart) << "from " << done[i - 1];
    }

    int64_t cancelledAt = -1;
    EXPECT_THROW(DecodeFile("output",
                            [&](Phase, int64_t at, int64_t) {
                              EXPECT_EQ(cancelledAt, -1) << "told after the cancel";
                              if (at <= start) return true;
                              cancelledAt = at;
                              return false;
                            }),
                 Cancelled);
    EXPECT_GT(cancelledAt, start);
    EXPECT_LE(cancelledAt, start + kMostApart);
  }
}

TEST_F(FileCommands, DecodeWithoutOutFileTouchesNoOutput) {
  WriteWholeFile("kept", kKeep);
  for (const std::string output : {"absent", "kept"}) {
    SCOPED_TRACE(output);
    EXPECT_EQ(MessageOf<EFOpenError>([&] { HeldDecode{output}; }),
              "Unable to open file \"OutFile.bbb\"");
  }
  EXPECT_FALSE(Exists("absent"));
  EXPECT_EQ(ReadWholeFile("kept"), kKeep);
}

// A device that never ends, such as /dev/zero, would keep the lenient decoder skipping for ever.
TEST_F(FileCommands, DecodeOfAnEndlessDeviceFailsAtOnce) {
  std::filesystem::create_symlink("/dev/zero", kEncodedFileName);
  WriteWholeFile("kept", kKeep);
  EXPECT_EQ(MessageOf<EFOpenError>([&] { DecodeFile("kept"); }),
            "Unable to open file \"OutFile.bbb\"");
  EXPECT_EQ(ReadWholeFile("kept"), kKeep);
}

TEST_F(FileCommands, DecodeIntoOutFileItselfLeavesIt) {
  WriteWholeFile(kEncodedFileName, "QUJD");
  EXPECT_EQ(MessageOf<EFCreateError>([&] { HeldDecode{kEncodedFileName}; }),
            "Unable to create file \"OutFile.bbb\"");
  EXPECT_EQ(ReadWholeFile(kEncodedFileName), "QUJD");
  ExpectNotHeld({kEncodedFileName});
}

// Between the two steps, both files are held by the command and the output is still the old one.
TEST_F(FileCommands, DecodeHoldsBothFilesBeforeItsWork) {
  WriteWholeFile(kEncodedFileName, "QUJD");
  WriteWholeFile("output", kKeep);
  HeldDecode held("output");
  EXPECT_THROW(TFileStream(kEncodedFileName, TFileStream::OpenReadOnly), EFOpenError);
  EXPECT_THROW(TFileStream("output", TFileStream::OpenReadOnly), EFOpenError);
  EXPECT_EQ(ReadWholeFile("output"), kKeep);
  held.Decode();
  EXPECT_EQ(ReadWholeFile("output"), "ABC");
}

TEST_F(FileCommands, DecodeToAFullDiskFails) {
  WriteWholeFile(kEncodedFileName, "QUJD");
  MakeFullDisk("output");
  EXPECT_EQ(MessageOf<EWriteError>([] { DecodeFile("output"); }), "Stream write error");
  ExpectNotHeld({kEncodedFileName, "output"});
}

// --- Copy --------------------------------------------------------------------------------------

// The copy itself is whole, however much of it the report shows.
TEST_F(FileCommands, CopyOfALongFileKeepsOnlyWhatIsShown) {
  const std::string content = RandomBytes(2 * kCopyShownBytes + 7, 5);
  WriteWholeFile("source", content);
  const CopyResult copy = CopyFile("source", "copy");
  EXPECT_TRUE(SameBytes(copy.shown, content.substr(0, kCopyShownBytes)));
  EXPECT_EQ(copy.read, static_cast<int64_t>(content.size()));
  EXPECT_EQ(copy.written, copy.read);
  EXPECT_TRUE(SameBytes(ReadWholeFile("copy"), content));
}

TEST_F(FileCommands, CopyOntoItselfLeavesTheSource) {
  WriteWholeFile("source", kKeep);
  EXPECT_EQ(MessageOf<EFCreateError>([] { CopyFile("source", "source"); }),
            "Unable to create file \"source\"");
  EXPECT_EQ(ReadWholeFile("source"), kKeep);
  ExpectNotHeld({"source"});
}

TEST_F(FileCommands, CopyOfAMissingFileCreatesNothing) {
  EXPECT_EQ(MessageOf<EFOpenError>([] { CopyFile("x", "copy"); }), "Unable to open file \"x\"");
  EXPECT_FALSE(Exists("copy"));
}

// A device is written in place, and the count tells what it took, whatever the size: one that
// goes straight to it, one the stream buffers, and a buffered tail after whole blocks.
TEST_F(FileCommands, CopyToAFullDiskShowsTheRefusalInTheCount) {
  MakeFullDisk("copy");
  for (const size_t size : {size_t{10}, size_t{65536}, size_t{kBlockSize} + 10}) {
    SCOPED_TRACE(size);
    WriteWholeFile("source", std::string(size, 'x'));
    const CopyResult copy = CopyFile("source", "copy");
    EXPECT_EQ(copy.read, static_cast<int64_t>(size));
    EXPECT_EQ(copy.written, 0);
  }
  ExpectNotHeld({"source", "copy"});
}

// Sparse: its counts pass 2^31, written in place to the null device.
TEST_F(FileCommands, CopyCountsPast2GiB) {
  constexpr int64_t kSize = (int64_t{1} << 31) + 10;
  WriteWholeFile("big", "");
  fs::resize_file("big", kSize);
  const CopyResult copy = CopyFile("big", "/dev/null");
  EXPECT_EQ(copy.size, kSize);
  EXPECT_EQ(copy.read, kSize);
  EXPECT_EQ(copy.written, kSize);
}

// --- Random test file --------------------------------------------------------------------------

// The process-wide generator's sequence, drawn alongside it: every test that draws goes through
// Draw, so the model knows how far the process has come, whatever ran before in it.
std::mt19937& Model() {
  static std::mt19937 model(0);
  return model;
}
size_t drawnInProcess = 0;

std::string ModelBytes(size_t count) {
  std::string bytes(count, '\0');
  for (char& b : bytes) b = static_cast<char>(Model()() >> 24);
  drawnInProcess += count;
  return bytes;
}

// Runs the command as the window does; returns the bytes the model says it drew.
std::string Draw(const std::string& sizeText) {
  WriteRandomFile(sizeText);
  return ModelBytes(static_cast<size_t>(fs::file_size(kRandomFileName)));
}

TEST_F(FileCommands, RandomFileOfAFreshRunBeginsWithTheKnownBytes) {
  const bool fresh = drawnInProcess == 0;
  const std::string expected = Draw("512");
  const std::string written = ReadWholeFile(kRandomFileName);
  EXPECT_EQ(written.size(), 512u);
  EXPECT_TRUE(SameBytes(written, expected));
  if (!fresh) {
    GTEST_SKIP() << "the generator was used before in this process (ctest runs each case alone)";
  }
  EXPECT_EQ(written.substr(0, 8), "\x8C\x97\xB7\xD8\x9A\xDB\x8B\xD8");
}

TEST_F(FileCommands, RandomFileTakesEveryFormOfCount) {
  const struct {
    std::string text;
    size_t size;
  } cases[] = {{"0", 0}, {"$200", 512}, {"7", 7}, {std::to_string(kBlockSize + 1), kBlockSize + 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WriteWholeFile(kRandomFileName, kKeep);
    const std::string expected = Draw(c.text);
    EXPECT_EQ(expected.size(), c.size);
    EXPECT_TRUE(SameBytes(ReadWholeFile(kRandomFileName), expected));
  }
}

TEST_F(FileCommands, RandomFileOfASecondRunContinuesTheSequence) {
  const std::string first = Draw("512");
  const std::string firstFile = ReadWholeFile(kRandomFileName);
  const std::string second = Draw("512");
  const std::string secondFile = ReadWholeFile(kRandomFileName);
  EXPECT_NE(firstFile, secondFile);
  EXPECT_TRUE(SameBytes(firstFile + secondFile, first + second));
}

TEST_F(FileCommands, RandomFileWithABadCountLeavesTheOldFile) {
  const struct {
    std::string text, message;
    bool range;
  } cases[] = {
      {"512 ", "\"512 \" is an invalid integer", false},
      {"$FFFFFFFF", "Range check error", true},
      {"-1", "Range check error", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WriteWholeFile(kRandomFileName, kKeep);
    const auto run = [&] { WriteRandomFile(c.text); };
    EXPECT_EQ(c.range ? MessageOf<ERangeError>(run) : MessageOf<EConvertError>(run), c.message);
    EXPECT_EQ(ReadWholeFile(kRandomFileName), kKeep);
    ExpectNotHeld({kRandomFileName});
  }
  fs::remove(kRandomFileName);
  EXPECT_THROW(WriteRandomFile("x"), EConvertError);
  EXPECT_EQ(Names(), std::set<std::string>{});
}

TEST_F(FileCommands, RandomFileHeldByAnotherStreamIsLeft) {
  WriteWholeFile(kRandomFileName, kKeep);
  TFileStream holder(kRandomFileName, TFileStream::OpenReadOnly);
  EXPECT_EQ(MessageOf<EFCreateError>([] { HeldRandomFile(); }),
            "Unable to create file \"TestFile.rnd\"");
  EXPECT_EQ(ReadWholeFile(kRandomFileName), kKeep);
}

// --- Every command: complete outputs or none ---------------------------------------------------

// A command run on prepared files: `output` is what it writes; `run` runs it with a progress
// callback on a worker, as the program runs its commands.
struct CommandCase {
  const char* name;
  std::string output;
  std::function<void(const Progress&)> work;

  void run(const Progress& progress) const {
    RunOnWorker([&] { work(progress); });
  }
};

const std::string kInput = RandomBytes(3 * kBlockSize + 1, 11);

// The input for every command: "input", its text in "OutFile.bbb" (decode's input) unless
// encode writes that.
void PrepareInputs(const CommandCase& c) {
  WriteWholeFile("input", kInput);
  if (c.output != kEncodedFileName) {
    EncodeFile("input");
  }
}

const CommandCase kCommands[] = {
    {"Encode", kEncodedFileName, [](const Progress& p) { EncodeFile("input", p); }},
    {"Decode", "output", [](const Progress& p) { DecodeFile("output", p); }},
    {"Copy", "output", [](const Progress& p) { CopyFile("input", "output", p); }},
    {"Random", kRandomFileName,
     [](const Progress& p) {
       // The model draws what the command drew, however far it came.
       int64_t drawn = 0;
       struct Follow {
         int64_t& drawn;
         ~Follow() { ModelBytes(static_cast<size_t>(drawn)); }
       } follow{drawn};
       WriteRandomFile(std::to_string(2 * kBlockSize),
                       [&](Phase phase, int64_t done, int64_t total) {
                         drawn = done;
                         return !p || p(phase, done, total);
                       });
     }},
};

class EveryCommand : public FileCommandsWith<CommandCase> {};

TEST_P(EveryCommand, ReportsProgressUpToTheWhole) {
  const CommandCase& c = GetParam();
  PrepareInputs(c);
  std::vector<std::pair<int64_t, int64_t>> calls;
  const Progress record = [&](Phase, int64_t done, int64_t total) {
    calls.emplace_back(done, total);
    return true;
  };
  c.run(record);
  ASSERT_GE(calls.size(), 2u);
  for (size_t i = 1; i < calls.size(); ++i) EXPECT_GE(calls[i].first, calls[i - 1].first);
  EXPECT_EQ(calls.back().first, calls.back().second);
}

// Cancelled at its first block, a command leaves the old output and no stray file, or, where
// there was none, no file at all.
TEST_P(EveryCommand, CancelledLeavesThePreviousOutput) {
  const CommandCase& c = GetParam();
  for (const bool earlier : {true, false}) {
    SCOPED_TRACE(earlier ? "an earlier output" : "no output yet");
    PrepareInputs(c);
    if (earlier) WriteWholeFile(c.output, kKeep);
    const std::set<std::string> before = Names();
    EXPECT_THROW(c.run(kCancel), Cancelled);
    EXPECT_EQ(Names(), before);
    if (earlier) {
      EXPECT_EQ(ReadWholeFile(c.output), kKeep);
    }
    ExpectNotHeld({c.output, "input", kEncodedFileName});
    fs::remove(c.output);
  }
}

// Over an earlier output, the new one is written to the disk before it takes the name, told as
// Phase::Flushing in bytes of the output, up to all of them; a new output is not flushed. A
// cancel at the flush leaves the earlier output.
TEST_P(EveryCommand, ReplacingFlushesTheOutputAndTellsIt) {
  const CommandCase& c = GetParam();
  for (const bool earlier : {true, false}) {
    SCOPED_TRACE(earlier ? "an earlier output" : "no output yet");
    PrepareInputs(c);
    if (earlier) {
      WriteWholeFile(c.output, kKeep);
    } else {
      fs::remove(c.output);
    }
    std::vector<std::pair<int64_t, int64_t>> flushing;
    bool flushed = false;
    c.run([&](Phase phase, int64_t done, int64_t total) {
      EXPECT_FALSE(flushed && phase == Phase::Working) << "work after the flush began";
      flushed = phase == Phase::Flushing;
      if (flushed) flushing.emplace_back(done, total);
      return true;
    });
    if (!earlier) {
      EXPECT_TRUE(flushing.empty());
      continue;
    }
    const auto size = static_cast<int64_t>(fs::file_size(c.output));
    ASSERT_FALSE(flushing.empty());
    // From what the write-back as it went put on the disk already.
    EXPECT_LT(flushing.front().first, size);
    EXPECT_EQ(flushing.front().second, size);
    EXPECT_EQ(flushing.back(), std::make_pair(size, size));

    WriteWholeFile(c.output, kKeep);
    const std::set<std::string> before = Names();
    EXPECT_THROW(c.run([](Phase phase, int64_t, int64_t) { return phase != Phase::Flushing; }),
                 Cancelled);
    EXPECT_EQ(ReadWholeFile(c.output), kKeep);
    EXPECT_EQ(Names(), before);
  }
}

// SIGTERM, SIGINT and SIGHUP at work stop the command as a cancel does, then end the process by
// the signal; one the process ignores (nohup) is ignored.
TEST_P(EveryCommand, AnEndingSignalCancelsThenEndsTheProcess) {
  const CommandCase& c = GetParam();
  PrepareInputs(c);
  WriteWholeFile(c.output, kKeep);
  const std::set<std::string> before = Names();
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    EXPECT_EXIT(c.run(AtFirstBlock([signal] { ::kill(::getpid(), signal); })),
                ::testing::KilledBySignal(signal), "");
    EXPECT_EQ(ReadWholeFile(c.output), kKeep);
    EXPECT_EQ(Names(), before);
  }
  struct sigaction ignore {
  }, was{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGHUP, &ignore, &was);
  c.run(AtFirstBlock([] { ::kill(::getpid(), SIGHUP); }));
  ::sigaction(SIGHUP, &was, nullptr);
  EXPECT_NE(ReadWholeFile(c.output), kKeep);
}

// A replaced file keeps its permission bits; a new one gets the usual ones.
TEST_P(EveryCommand, ReplacedFileKeepsItsPermissions) {
  const CommandCase& c = GetParam();
  PrepareInputs(c);
  WriteWholeFile(c.output, kKeep);
  fs::permissions(c.output, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  c.run({});
  EXPECT_EQ(fs::status(c.output).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  fs::remove(c.output);
  const mode_t mask = ::umask(027);
  c.run({});
  ::umask(mask);
  EXPECT_EQ(fs::status(c.output).permissions() & fs::perms::mask,
            static_cast<fs::perms>(0666 & ~027));
}

// A symbolic link under a fixed name is replaced, its target never written; one the user chose
// is followed, as an editor saves through it. Dangling links are no different.
TEST_P(EveryCommand, SymbolicLinks) {
  const CommandCase& c = GetParam();
  const bool fixedName = c.output == kEncodedFileName || c.output == kRandomFileName;
  for (const bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "dangling" : "to a file");
    PrepareInputs(c);
    if (!dangling) WriteWholeFile("victim", kKeep);
    fs::create_symlink("victim", c.output);
    c.run({});
    if (fixedName) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.output)));
      if (dangling) {
        EXPECT_FALSE(Exists("victim"));
      } else {
        EXPECT_EQ(ReadWholeFile("victim"), kKeep);
      }
    } else {
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(c.output)));
      EXPECT_TRUE(SameBytes(ReadWholeFile("victim"), kInput));
    }
    fs::remove(c.output);
    fs::remove("victim");
  }
}

// A block device is never an output: a mistyped name must not overwrite a disk's start.
TEST_P(EveryCommand, BlockDeviceIsRefused) {
  const CommandCase& c = GetParam();
  PrepareInputs(c);
  fs::remove(c.output);
  // A node of its own for the first loop device; written or not, nothing of it changes.
  if (::mknod(c.output.c_str(), S_IFBLK | 0600, makedev(7, 0)) != 0) {
    GTEST_SKIP() << "making a device node needs root";
  }
  EXPECT_EQ(MessageOf<EFCreateError>([&] { c.run({}); }),
            "Unable to create file \"" + c.output + "\"");
  EXPECT_TRUE(fs::is_block_file(c.output));
}

INSTANTIATE_TEST_SUITE_P(Commands, EveryCommand, ::testing::ValuesIn(kCommands), NameOfCase);

// --- Refused writes and blocked ones -----------------------------------------------------------

// A disk that refuses the output's first bytes stops encode and copy at once, not at the end of
// a long input: "Stream write error", and the earlier output as it was. Here a file size limit
// refuses as a full disk does, in a process of its own; the input is sparse, of 1 GiB.
TEST_F(FileCommands, EncodeAndCopyStopAtTheFirstRefusedWrite) {
  WriteWholeFile("input", "");
  fs::resize_file("input", int64_t{1} << 30);
  const struct {
    const char* name;
    std::string output;
    std::function<void(const Progress&)> run;
  } cases[] = {
      {"encode", kEncodedFileName, [](const Progress& p) { EncodeFile("input", p); }},
      {"copy", "output", [](const Progress& p) { CopyFile("input", "output", p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteWholeFile(c.output, kKeep);
    const std::set<std::string> before = Names();
    // The limit holds in the process of the case only.
    const auto limited = [&] {
      IgnoreWriteSignals();
      const rlimit limit{64 << 10, 64 << 10};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      int64_t furthest = 0;
      std::string message = "nothing thrown";
      try {
        c.run([&](Phase, int64_t done, int64_t) {
          furthest = done;
          return true;
        });
      } catch (const EWriteError& e) {
        message = e.Message();
      }
      std::fprintf(stderr, "%s, %lld bytes read\n", message.c_str(),
                   static_cast<long long>(furthest));
      std::_Exit(message == "Stream write error" && furthest <= kBlockSize ? 0 : 1);
    };
    EXPECT_EXIT(limited(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReadWholeFile(c.output), kKeep);
    EXPECT_EQ(Names(), before);
  }
}

// An ending signal ends a command whose write blocks (a pipe nobody reads, as `3>fifo` gives
// it; a stopped terminal), whether it comes while the write waits or just before the write
// begins, and where no signal can be queued (ulimit -i 0): the command unwinds, leaving nothing
// behind, and the process ends by the signal.
TEST_F(FileCommands, AnEndingSignalEndsABlockedWrite) {
  WriteWholeFile("input", kInput);
  EncodeFile("input");
  const std::set<std::string> before = Names();
  for (const bool copy : {false, true}) {
    for (const bool whileBlocked : {true, false}) {
      for (const bool queued : {true, false}) {
        SCOPED_TRACE(::testing::Message() << (copy ? "copy" : "decode") << ", the signal "
                                          << (whileBlocked ? "while" : "before") << " it blocks"
                                          << (queued ? "" : ", no queued signals"));
        EXPECT_EXIT(
            {
              ::alarm(30);  // a hang fails the case rather than the run
              if (!queued) {
                rlimit none{};
                ::setrlimit(RLIMIT_SIGPENDING, &none);
              }
              int ends[2];
              if (::pipe(ends) != 0) std::_Exit(2);
              // Room for the first block, not for the second.
              ::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
              const std::string name = "/dev/fd/" + std::to_string(ends[1]);
              Progress progress;
              if (whileBlocked) {
                std::thread([reader = ends[0]] {
                  const int room = ::fcntl(reader, F_GETPIPE_SZ);
                  for (int queued = 0; queued < room; ::ioctl(reader, FIONREAD, &queued)) {
                    ::usleep(1000);
                  }
                  ::kill(::getpid(), SIGTERM);
                }).detach();
              } else {
                // Noted at the first block; the command looks again only after the next write.
                progress = AtFirstBlock([] { ::kill(::getpid(), SIGTERM); });
              }
              RunOnWorker([&] {
                const Unwinding said;
                if (copy) {
                  CopyFile("input", name, progress);
                } else {
                  DecodeFile(name, progress);
                }
              });
              std::_Exit(0);
            },
            ::testing::KilledBySignal(SIGTERM), "unwound");
        EXPECT_EQ(Names(), before);
      }
    }
  }
}

// "Отмена" ends a command whose write blocks, as a signal does, and the command is cancelled.
TEST_F(FileCommands, ACancelEndsABlockedWrite) {
  WriteWholeFile("input", kInput);
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
  const std::string name = "/dev/fd/" + std::to_string(ends[1]);
  const std::set<std::string> before = Names();
  Worker worker;
  std::atomic<bool> blocks{false};
  worker.Start([&] { CopyFile("input", name, AtFirstBlock([&] { blocks = true; })); });
  pollfd wake{worker.WakeDescriptor(), POLLIN, 0};
  while (!blocks) ::poll(&wake, 1, 10);
  std::this_thread::sleep_for(50ms);
  worker.Stop();
  while (!worker.Tend()) ::poll(&wake, 1, Worker::kTendEveryMs);
  EXPECT_THROW(std::rethrow_exception(worker.TakeResult()), Cancelled);
  EXPECT_EQ(Names(), before);
  ::close(ends[0]);
  ::close(ends[1]);
}

// A command that does not heed an ending signal, as one whose call waits in the kernel for a
// stalled network disk, deaf to the interrupts: once the signal's grace is over the process
// ends by it, having removed the hidden file where the new one has a name; the earlier output
// stays.
TEST_F(FileCommands, AnUnheededSignalEndsTheProcessAfterItsGrace) {
  WriteWholeFile("input", kInput);
  WriteWholeFile("output", kKeep);
  const std::set<std::string> before = Names();
  for (const bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "a hidden new file" : "an unnamed new file");
    const auto unheeded = [hidden] {
      ::alarm(30);  // a hang fails the case rather than the run
      if (hidden) InjectFailure(FaultyCall::Create, EOPNOTSUPP, 1);
      RunOnWorker([] {
        const Unwinding said;
        CopyFile("input", "output", AtFirstBlock([] {
                   ::kill(::getpid(), SIGTERM);
                   for (;;) ::pause();
                 }));
      });
      std::_Exit(0);
    };
    EXPECT_EXIT(unheeded(), ::testing::KilledBySignal(SIGTERM), "^$");
    EXPECT_EQ(ReadWholeFile("output"), kKeep);
    EXPECT_EQ(Names(), before);
  }
}

// A signal sent before the commit means the old output, also while it waits to be taken (here
// every thread keeps it off, as a loaded machine may leave it waiting): the command is
// cancelled, and the process then meets the signal.
TEST_F(FileCommands, ASignalOnItsWayAtTheCommitKeepsTheOldOutput) {
  WriteWholeFile("input", kInput);
  EncodeFile("input");
  for (const bool earlier : {true, false}) {
    SCOPED_TRACE(earlier ? "an earlier output" : "no output yet");
    if (earlier) {
      WriteWholeFile("output", kKeep);
    } else {
      fs::remove("output");
    }
    const std::set<std::string> before = Names();
    const auto onItsWay = [] {
      ::alarm(30);  // a hang fails the case rather than the run
      sigset_t hup;
      sigemptyset(&hup);
      sigaddset(&hup, SIGHUP);
      ::pthread_sigmask(SIG_BLOCK, &hup, nullptr);
      try {
        RunOnWorker([] { DecodeFile("output", AtFirstBlock([] { ::kill(::getpid(), SIGHUP); })); });
      } catch (const Cancelled&) {
        std::fputs("cancelled", stderr);
      }
      ::pthread_sigmask(SIG_UNBLOCK, &hup, nullptr);
      std::_Exit(0);
    };
    EXPECT_EXIT(onItsWay(), ::testing::KilledBySignal(SIGHUP), "cancelled");
    EXPECT_EQ(Names(), before);
    if (earlier) {
      EXPECT_EQ(ReadWholeFile("output"), kKeep);
    }
  }
}

// Ending signals that come together are one request, as `timeout` sends its signal to the
// process and to its group and a logout sends SIGHUP and SIGTERM: the command stops as a cancel
// does. A second one later ends the process at once, before the command has stopped.
TEST_F(FileCommands, SignalsThatComeTogetherAreOneRequest) {
  struct Case {
    int first, second;
    std::chrono::milliseconds apart;
    bool oneRequest;
  };
  const Case cases[] = {
      {SIGTERM, SIGTERM, 0ms, true},
      {SIGHUP, SIGTERM, 0ms, true},
      {SIGINT, SIGINT, 400ms, false},
  };
  WriteWholeFile("input", kInput);
  WriteWholeFile("output", kKeep);
  const std::set<std::string> before = Names();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << strsignal(c.first) << ", then " << strsignal(c.second)
                                      << " " << c.apart.count() << " ms later");
    const auto twice = [&c] {
      ::alarm(30);  // a hang fails the case rather than the run
      RunOnWorker([&c] {
        CopyFile("input", "output", AtFirstBlock([&c] {
                   ::kill(::getpid(), c.first);
                   // The second comes once the first is noted, as timeout's can. The sleeps go on
                   // through the interrupts that the first one starts.
                   while (EndingSignals::Received() == 0) ::usleep(100);
                   std::this_thread::sleep_for(c.apart);
                   ::kill(::getpid(), c.second);
                   std::this_thread::sleep_for(100ms);
                   std::fputs("the command went on", stderr);
                 }));
      });
      std::_Exit(0);
    };
    EXPECT_EXIT(twice(), ::testing::KilledBySignal(c.oneRequest ? c.first : c.second),
                c.oneRequest ? "the command went on" : "^$");
    EXPECT_EQ(ReadWholeFile("output"), kKeep);
    EXPECT_EQ(Names(), before);
  }
}

// A command gives each signal it touched exactly the action it had, handler, flags and mask
// alike, and its thread its signal mask: a handler of the process's own, an ignored signal and
// a default one.
TEST_F(FileCommands, SignalActionsComeBackExactly) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "the thread sanitizer stands in for sigaction and tells masks of its own";
#endif
  struct sigaction own {};
  own.sa_sigaction = [](int, siginfo_t*, void*) {};
  own.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&own.sa_mask);
  sigaddset(&own.sa_mask, SIGUSR2);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction hup {
  }, intr{};
  ::sigaction(SIGHUP, &own, &hup);
  ::sigaction(SIGINT, &ignore, &intr);
  // SA_RESTORER, which the C library (or a sanitizer's stand-in for it) adds as it sets an
  // action, and which the kernel then reports: it tells nothing of the action.
  constexpr int kRestorerFlag = 0x04000000;
  const auto actions = [] {
    std::vector<std::string> all;
    for (int signal = 1; signal <= SIGRTMAX; ++signal) {
      struct sigaction now {};
      if (::sigaction(signal, nullptr, &now) != 0) continue;
      std::string line = std::to_string(signal) + " " +
                         std::to_string(reinterpret_cast<uintptr_t>(now.sa_handler)) + " " +
                         std::to_string(now.sa_flags & ~kRestorerFlag) + " ";
      for (int in = 1; in <= SIGRTMAX; ++in) line += sigismember(&now.sa_mask, in) ? '1' : '0';
      all.push_back(line);
    }
    sigset_t mask;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    std::string line = "mask ";
    for (int in = 1; in <= SIGRTMAX; ++in) line += sigismember(&mask, in) ? '1' : '0';
    all.push_back(line);
    return all;
  };
  const std::vector<std::string> earlier = actions();
  WriteWholeFile("input", "abc");
  RunOnWorker([] { EncodeFile("input"); });
  RunOnWorker([] { DecodeFile("output"); });
  EXPECT_EQ(actions(), earlier);
  ::sigaction(SIGHUP, &hup, nullptr);
  ::sigaction(SIGINT, &intr, nullptr);
}

// --- Sources written while they are read ------------------------------------------------------

struct ChangeCase {
  const char* name;
  // Writes the file `name`, whose content is `content`, while a command reads it.
  void (*change)(const std::string& name, const std::string& content);
};

class ChangedSource : public FileCommandsWith<ChangeCase> {};

// The content again, other bytes of the same length: base64 text stays base64 text.
std::string OtherBytes(const std::string& content) {
  std::string other = content;
  std::reverse(other.begin(), other.end());
  return other;
}

// A source written while it is read gave parts of two contents, or one not yet whole: every
// command fails as at a read error and leaves the old output. Its times are set an hour back
// first, so that a change shows however close it comes to the writing before.
TEST_P(ChangedSource, FailsAndLeavesTheOldOutput) {
  const auto change = [&](const std::string& name, const std::string& content) {
    const struct timespec hourAgo[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, name.c_str(), hourAgo, 0), 0);
    return AtFirstBlock([this, name, content] { GetParam().change(name, content); });
  };
  const std::string content = RandomBytes(3 * kBlockSize, 13);
  WriteWholeFile("input", content);
  WriteWholeFile(kEncodedFileName, kKeep);
  EXPECT_EQ(MessageOf<EReadError>([&] { EncodeFile("input", change("input", content)); }),
            "Stream read error");
  EXPECT_EQ(ReadWholeFile(kEncodedFileName), kKeep);

  WriteWholeFile("input", content);
  EncodeFile("input");
  const std::string text = ReadWholeFile(kEncodedFileName);
  WriteWholeFile("output", kKeep);
  EXPECT_EQ(MessageOf<EReadError>([&] { DecodeFile("output", change(kEncodedFileName, text)); }),
            "Stream read error");
  EXPECT_EQ(ReadWholeFile("output"), kKeep);

  WriteWholeFile("input", content);
  EXPECT_EQ(MessageOf<EReadError>([&] { CopyFile("input", "output", change("input", content)); }),
            "Stream read error");
  EXPECT_EQ(ReadWholeFile("output"), kKeep);
  EXPECT_EQ(Names(), (std::set<std::string>{kEncodedFileName, "input", "output"}));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedSource,
    ::testing::Values(ChangeCase{"Shrinks", [](const std::string& name,
                                               const std::string&) { fs::resize_file(name, 100); }},
                      // As an editor that saves in place, or a download that starts over.
                      ChangeCase{"RewrittenInPlace",
                                 [](const std::string& name, const std::string& content) {
                                   const std::string other = OtherBytes(content);
                                   const int fd = ::open(name.c_str(), O_WRONLY);
                                   ASSERT_GE(fd, 0);
                                   EXPECT_EQ(::pwrite(fd, other.data(), other.size(), 0),
                                             static_cast<ssize_t>(other.size()));
                                   ::close(fd);
                                 }},
                      // A log still being written: what was read is no whole content either.
                      ChangeCase{"Grows",
                                 [](const std::string& name, const std::string&) {
                                   std::ofstream(name, std::ios::binary | std::ios::app) << "more";
                                 }}),
    NameOfCase);

}  // namespace
}  // namespace mime64
