// The file work of the menu's commands, free of Qt: the window asks, shows and orders the
// steps, and calls these for everything that touches a file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/byte_buffer.h"
#include "platform/file_stream.h"

namespace mime64 {

// The fixed files, relative to the working directory at the moment they are opened.
inline constexpr char kEncodedFileName[] = "OutFile.bbb";
inline constexpr char kRandomFileName[] = "TestFile.rnd";

// Writes the base64 text of the file `inputName` to "OutFile.bbb", replacing it.
// EFOpenError when the input cannot be opened; ERangeError naming it when it has 2 GiB or more
// (before "OutFile.bbb" is touched); EReadError when the input cannot be read whole;
// EFCreateError when "OutFile.bbb" cannot be created (also when it is the input); EWriteError
// when the disk does not take the whole text.
void EncodeFile(const std::string& inputName);

// Decodes "OutFile.bbb" (lenient base64: junk and line breaks skipped) into `outputName`,
// replacing it. "OutFile.bbb" is opened, and the memory taken, before the output is created,
// so neither a missing "OutFile.bbb", nor choosing it as the output, nor EOutOfMemory empties
// any file. `filesOpened` runs once both are open. EReadError when "OutFile.bbb" cannot be
// read to its end (the output is then left empty); ERangeError when the decoded data reaches
// 2 GiB; EWriteError when the disk does not take it all.
void DecodeFile(const std::string& outputName, const std::function<void()>& filesOpened = {});

struct CopyResult {
  ByteBuffer content;   // the bytes copied: `size` of them were asked for
  int32_t size = 0;     // the source's size
  int32_t read = 0;     // what the source's Read delivered
  int32_t written = 0;  // what the destination's Write took
};

// Copies `sourceName` to `destinationName` with one Read and one Write of the whole content.
// The source is opened, its size checked and the memory taken before the destination is
// created, so copying a file onto itself fails with EFCreateError and leaves it intact, and a
// source of 2 GiB or more (ERangeError naming it) or too large for memory (EOutOfMemory)
// empties no file. A short read or write shows only in the counts, except bytes the disk
// refuses at the final flush of a write below 64 KiB: EWriteError, as nothing else can tell.
CopyResult CopyFile(const std::string& sourceName, const std::string& destinationName);

// What the memo shows after a copy: the content, then (on a line of its own) a separator of 29
// underscores and the two count lines, each line ending with "\n". The content stays raw
// bytes; how the window shows bytes that are not UTF-8 is its affair.
std::string CopyReport(const CopyResult& copy);

// Creates "TestFile.rnd", replacing it; the first step of the random file command, taken
// before anything is asked.
std::unique_ptr<TFileStream> CreateRandomFile();

// Writes as many pseudo-random bytes as `sizeText` gives (see TextToInt32) to `file`.
// EConvertError for a text that is no integer, ERangeError "Range check error" for a negative
// count, EOutOfMemory for one too large for memory, EWriteError when the disk refuses bytes.
void WriteRandomBytes(TFileStream& file, const std::string& sizeText);

}  // namespace mime64
