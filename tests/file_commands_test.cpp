// The file work of the four commands, each case in a working directory of its own: the fixed
// names "OutFile.bbb" and "TestFile.rnd" are relative to it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "commands/file_commands.h"
#include "platform/exceptions.h"
#include "platform/file_stream.h"
#include "tests/test_support.h"

namespace mime64 {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr char kKeep[] = "bytes that must survive";

// A fresh temporary directory as the working directory, the previous one restored afterwards.
class InTempDir {
 public:
  InTempDir() : previous_(fs::current_path()) { fs::current_path(dir_.Path("")); }
  ~InTempDir() { fs::current_path(previous_); }

 private:
  TempDir dir_;
  fs::path previous_;
};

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
  if (::mknod(name.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) fs::create_symlink("/dev/full", name);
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

INSTANTIATE_TEST_SUITE_P(Lengths, RoundTrip,
                         ::testing::Values(0, 1, 2, 3, 4, 1000, 65535, 65536, 65537,
                                           (3u << 20) + 1, (7u << 20) + 2));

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
  for (size_t length : {size_t{3}, size_t{(1 << 20) + 5}}) {
    SCOPED_TRACE(length);
    WriteWholeFile("input", RandomBytes(length, 7));
    MakeFullDisk(kEncodedFileName);
    EXPECT_EQ(MessageOf<EWriteError>([] { EncodeFile("input"); }), "Stream write error");
    ExpectNotHeld({"input", kEncodedFileName});
    fs::remove(kEncodedFileName);
  }
}

// --- Decode ------------------------------------------------------------------------------------

class DecodeText : public FileCommandsWith<std::pair<std::string, std::string>> {};

// Texts cut short within their last group decode into more bytes than 3/4 of their length: the
// sanitizer build proves that nothing is written past the buffer.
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

TEST_F(FileCommands, DecodeWithoutOutFileTouchesNoOutput) {
  WriteWholeFile("kept", kKeep);
  for (const std::string output : {"absent", "kept"}) {
    SCOPED_TRACE(output);
    int calls = 0;
    EXPECT_EQ(MessageOf<EFOpenError>([&] { DecodeFile(output, [&] { ++calls; }); }),
              "Unable to open file \"OutFile.bbb\"");
    EXPECT_EQ(calls, 0);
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
  int calls = 0;
  EXPECT_EQ(MessageOf<EFCreateError>([&] { DecodeFile(kEncodedFileName, [&] { ++calls; }); }),
            "Unable to create file \"OutFile.bbb\"");
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(ReadWholeFile(kEncodedFileName), "QUJD");
  ExpectNotHeld({kEncodedFileName});
}

// When the callback runs, both files are held by the command and nothing is written yet.
TEST_F(FileCommands, DecodeCallsBackOnceBothFilesAreOpen) {
  WriteWholeFile(kEncodedFileName, "QUJD");
  WriteWholeFile("output", kKeep);
  int calls = 0;
  DecodeFile("output", [&] {
    ++calls;
    EXPECT_THROW(TFileStream(kEncodedFileName, TFileStream::OpenReadOnly), EFOpenError);
    EXPECT_THROW(TFileStream("output", TFileStream::OpenReadOnly), EFOpenError);
    EXPECT_EQ(fs::file_size("output"), 0u);
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ReadWholeFile("output"), "ABC");
}

TEST_F(FileCommands, DecodeToAFullDiskFails) {
  WriteWholeFile(kEncodedFileName, "QUJD");
  MakeFullDisk("output");
  EXPECT_EQ(MessageOf<EWriteError>([] { DecodeFile("output"); }), "Stream write error");
  ExpectNotHeld({kEncodedFileName, "output"});
}

// --- Copy --------------------------------------------------------------------------------------

std::string CopyAndReport(const std::string& content) {
  WriteWholeFile("source", content);
  const std::string report = CopyReport(CopyFile("source", "copy"));
  EXPECT_TRUE(SameBytes(ReadWholeFile("copy"), content));
  return report;
}

TEST_F(FileCommands, CopyReportsTenBytes) {
  EXPECT_EQ(CopyAndReport("0123456789"),
            "0123456789\n"
            "_____________________________\n"
            "Прочтено: 10 из 10 байт текста\n"
            "Записано: 10 из 10 байт текста\n");
}

TEST_F(FileCommands, CopyReportsAnEmptyFileInThreeLines) {
  EXPECT_EQ(CopyAndReport(""),
            "_____________________________\n"
            "Прочтено: 0 из 0 байт текста\n"
            "Записано: 0 из 0 байт текста\n");
}

TEST_F(FileCommands, CopyAddsNoLineEndAfterOne) {
  EXPECT_EQ(CopyAndReport("line\n"),
            "line\n"
            "_____________________________\n"
            "Прочтено: 5 из 5 байт текста\n"
            "Записано: 5 из 5 байт текста\n");
}

// Zero bytes and bytes that are no UTF-8 stay as they are: counting and showing them is the
// window's affair.
TEST_F(FileCommands, CopyKeepsBinaryContentAndItsCounts) {
  const std::string content = "a\0b\xff\xfe\xc3("s + std::string(1000, '\0') + "\x80z";
  EXPECT_EQ(CopyAndReport(content),
            content + "\n_____________________________\n"
                      "Прочтено: 1009 из 1009 байт текста\n"
                      "Записано: 1009 из 1009 байт текста\n");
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

// 64 KiB and more go straight to the disk, whose refusal shows in the count; less is buffered,
// and the refusal can only come at the flush.
TEST_F(FileCommands, CopyToAFullDiskShowsOrRaisesTheRefusal) {
  MakeFullDisk("copy");
  WriteWholeFile("source", std::string(65536, 'x'));
  const CopyResult copy = CopyFile("source", "copy");
  EXPECT_EQ(copy.read, 65536);
  EXPECT_EQ(copy.written, 0);
  EXPECT_NE(CopyReport(copy).find("\nЗаписано: 0 из 65536 байт текста\n"), std::string::npos);

  WriteWholeFile("source", "0123456789");
  EXPECT_EQ(MessageOf<EWriteError>([] { CopyFile("source", "copy"); }), "Stream write error");
  ExpectNotHeld({"source", "copy"});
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
  for (char& b : bytes) b = static_cast<char>((uint64_t{Model()()} * 256) >> 32);
  drawnInProcess += count;
  return bytes;
}

// Runs the command as the window does; returns the bytes the model says it drew.
std::string Draw(const std::string& sizeText) {
  WriteRandomBytes(*CreateRandomFile(), sizeText);
  return ModelBytes(static_cast<size_t>(fs::file_size(kRandomFileName)));
}

TEST_F(FileCommands, RandomFileOfAFreshRunBeginsWithTheKnownBytes) {
  const bool fresh = drawnInProcess == 0;
  const std::string expected = Draw("512");
  const std::string written = ReadWholeFile(kRandomFileName);
  EXPECT_EQ(written.size(), 512u);
  EXPECT_TRUE(SameBytes(written, expected));
  if (!fresh) GTEST_SKIP() << "the generator was used before in this process (ctest runs each case alone)";
  EXPECT_EQ(written.substr(0, 8), "\x8C\x97\xB7\xD8\x9A\xDB\x8B\xD8");
}

TEST_F(FileCommands, RandomFileTakesEveryFormOfCount) {
  const struct { std::string text; size_t size; } cases[] = {{"0", 0}, {"$200", 512}, {"7", 7}};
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

TEST_F(FileCommands, RandomFileWithABadCountIsLeftEmpty) {
  const struct { std::string text, message; bool range; } cases[] = {
      {"512 ", "\"512 \" is an invalid integer", false},
      {"$FFFFFFFF", "Range check error", true},
      {"-1", "Range check error", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WriteWholeFile(kRandomFileName, kKeep);
    const auto run = [&] { WriteRandomBytes(*CreateRandomFile(), c.text); };
    EXPECT_EQ(c.range ? MessageOf<ERangeError>(run) : MessageOf<EConvertError>(run), c.message);
    ASSERT_TRUE(Exists(kRandomFileName));
    EXPECT_EQ(fs::file_size(kRandomFileName), 0u);
    ExpectNotHeld({kRandomFileName});
  }
}

TEST_F(FileCommands, RandomFileHeldByAnotherStreamIsLeft) {
  WriteWholeFile(kRandomFileName, kKeep);
  TFileStream holder(kRandomFileName, TFileStream::OpenReadOnly);
  EXPECT_EQ(MessageOf<EFCreateError>([] { CreateRandomFile(); }),
            "Unable to create file \"TestFile.rnd\"");
  EXPECT_EQ(ReadWholeFile(kRandomFileName), kKeep);
}

// --- 2 GiB and more ----------------------------------------------------------------------------

// Sparse files: 2 GiB exactly, and 4 GiB + 10 bytes, whose size taken modulo 2^32 would be 10.
class TooLarge : public FileCommandsWith<uintmax_t> {
 protected:
  void SetUp() override {
    WriteWholeFile("big", "");
    fs::resize_file("big", GetParam());
  }
};

TEST_P(TooLarge, EncodeFailsBeforeTouchingOutFile) {
  const std::string message = "File \"big\" is too large: 2 GiB or more";
  EXPECT_EQ(MessageOf<ERangeError>([] { EncodeFile("big"); }), message);
  EXPECT_FALSE(Exists(kEncodedFileName));
  WriteWholeFile(kEncodedFileName, kKeep);
  EXPECT_EQ(MessageOf<ERangeError>([] { EncodeFile("big"); }), message);
  EXPECT_EQ(ReadWholeFile(kEncodedFileName), kKeep);
  ExpectNotHeld({"big", kEncodedFileName});
}

TEST_P(TooLarge, CopyFailsBeforeTouchingTheDestination) {
  const std::string message = "File \"big\" is too large: 2 GiB or more";
  EXPECT_EQ(MessageOf<ERangeError>([] { CopyFile("big", "copy"); }), message);
  EXPECT_FALSE(Exists("copy"));
  WriteWholeFile("copy", kKeep);
  EXPECT_EQ(MessageOf<ERangeError>([] { CopyFile("big", "copy"); }), message);
  EXPECT_EQ(ReadWholeFile("copy"), kKeep);
  ExpectNotHeld({"big", "copy"});
}

INSTANTIATE_TEST_SUITE_P(Sizes, TooLarge,
                         ::testing::Values(uintmax_t{1} << 31, (uintmax_t{1} << 32) + 10));

}  // namespace
}  // namespace mime64
