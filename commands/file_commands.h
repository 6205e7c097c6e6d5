// The file work of the menu's commands, free of Qt: the window asks, shows and orders the
// steps, and calls these for everything that touches a file, on a worker's thread (see Worker);
// the harness and the tests call them on theirs.
//
// Every command streams its files in blocks, in bounded memory, whatever their size, and puts
// its output in place only once it is complete (see OutputFile): a command that fails or is
// cancelled leaves the previous output as it was, and one whose output refuses bytes (a full
// disk) stops there, not at the input's end. A command stops as a cancel does when its work is
// asked to stop (see StopRequest), also while one of its reads or writes waits.
//
// Where the window acts in a command's course (clears the memo, asks the size), the command
// comes in two steps: one that holds its files, then the work. Nothing is done or asked when
// the files cannot be had.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/exceptions.h"
#include "platform/file_stream.h"
#include "platform/output_file.h"
#include "platform/stop_request.h"

namespace mime64 {

// The fixed files, relative to the working directory at the moment they are opened.
inline constexpr char kEncodedFileName[] = "OutFile.bbb";
inline constexpr char kRandomFileName[] = "TestFile.rnd";

// The size of the blocks the commands read and write: whole groups of base64 both ways.
inline constexpr int32_t kBlockSize = 3 << 18;

// The most of a copied content that CopyFile keeps for showing: as much as the window's memo
// lays out at once without making the user wait.
inline constexpr size_t kCopyShownBytes = size_t{1} << 20;

// What a command is doing when it tells its progress.
enum class Phase {
  Working,   // reading and writing its files
  Flushing,  // waiting for the disk to hold the output before it takes its name
};

// Told after every block, and within a long run of text that decodes to nothing at least every
// TBase64DecodingStream::kToldWithin bytes of it, how many of the input's bytes are done, and of
// how many: its size when it was opened, which a pseudo-file that has no size gives as 0 and a
// file that grows may exceed. Where the output replaces a file, the new file is then written to the
// disk before it takes the name: Phase::Flushing is told as that starts and after every few MiB,
// done and total then counting the output's bytes that are on the disk (at the start, those the
// writing already put there, so that it never goes back), and all of them once the file system's
// own records are there too, right before the name changes. Returning false cancels the command
// with Cancelled, at either phase; so does a request to stop the work.
using Progress = std::function<bool(Phase phase, int64_t done, int64_t total)>;

// Writes the base64 text of the file `inputName` to "OutFile.bbb". Throws EFOpenError when the
// input cannot be opened; EFCreateError when "OutFile.bbb" cannot be created (also when it is
// the input); EReadError when the input cannot be read to its end, ends before the size it had
// when it was opened or is written meanwhile; EWriteError when the disk does not take the whole
// text.
void EncodeFile(const std::string& inputName, const Progress& progress = {});

// Decodes "OutFile.bbb" (lenient base64: junk and line breaks skipped) into an output, in two
// steps. "OutFile.bbb" is opened before the output is made, so a missing "OutFile.bbb", or
// choosing it as the output, touches no file.
class HeldDecode {
 public:
  // Holds "OutFile.bbb" and `outputName`. Throws EFOpenError or EFCreateError when either
  // cannot be had.
  explicit HeldDecode(const std::string& outputName);
  // Throws EReadError when "OutFile.bbb" cannot be read, ends before the size it had when it was
  // opened or is written meanwhile; EWriteError when the disk does not take all the bytes.
  void Decode(const Progress& progress = {});

 private:
  TFileStream input_;
  int64_t size_;
  OutputFile output_;
};

// Both steps of HeldDecode at once.
void DecodeFile(const std::string& outputName, const Progress& progress = {});

struct CopyResult {
  std::string shown;    // the content's first bytes, at most kCopyShownBytes of them
  int64_t size = 0;     // the source's size when it was opened
  int64_t read = 0;     // what the source's reads delivered
  int64_t written = 0;  // what the destination's writes took
};

// Copies `sourceName` to `destinationName`, reading the source to its real end and writing
// what each read delivered. Throws EFOpenError when the source cannot be opened; EFCreateError
// when the destination cannot be had (also when it is the source); EReadError when a read of
// the source fails or the source is written meanwhile; EWriteError when the destination does
// not take every byte, unless it is written in place (a device, or a file in a folder where
// nothing can be made), where the count shows it. A source that ends before its size, unwritten
// (a pseudo-file), is no failure: the counts show it.
CopyResult CopyFile(const std::string& sourceName, const std::string& destinationName,
                    const Progress& progress = {});

// Writes pseudo-random bytes to "TestFile.rnd", in two steps: the window asks their number once
// the file is held.
class HeldRandomFile {
 public:
  // Holds "TestFile.rnd"; throws EFCreateError when it cannot be had.
  HeldRandomFile();
  // Writes as many bytes as `sizeText` gives (see TextToInt32) and puts the file in place.
  // Throws EConvertError for a text that is no integer, ERangeError "Range check error" for a
  // negative count, EWriteError when the disk refuses bytes; the earlier "TestFile.rnd" then
  // stays as it was.
  void Write(const std::string& sizeText, const Progress& progress = {});

 private:
  OutputFile file_;
};

// Both steps of HeldRandomFile at once.
void WriteRandomFile(const std::string& sizeText, const Progress& progress = {});

}  // namespace mime64
