#include "commands/file_commands.h"

#include <algorithm>

#include "codec/base64_stream.h"
#include "platform/byte_buffer.h"
#include "platform/file_stream.h"
#include "platform/integer_text.h"
#include "platform/random.h"

namespace mime64 {
namespace {

using Links = TOutputFile::Links;

void Report(const Progress& progress, int64_t done, int64_t total) {
  if (progress && !progress(done, total)) throw ECancelled();
}

// Reads `input` to its real end in blocks, hands each block to `take` and reports progress
// against `size`; returns the bytes read. Throws EReadError when a read of the system failed:
// what came before it is no whole content.
template <class Take>
int64_t ReadBlocks(TFileStream& input, int64_t size, const Progress& progress, Take&& take) {
  ByteBuffer block(kBlockSize);
  int64_t done = 0;
  for (;;) {
    const int32_t got = input.Read(block.data(), kBlockSize);
    if (got <= 0) break;
    take(block.data(), got);
    done += got;
    Report(progress, done, size);
  }
  if (input.ReadFailed()) throw EReadError(kReadErrorMessage);
  return done;
}

// The length of `text` without a last character that it cuts short.
size_t WholeCharacters(const std::string& text) {
  // The start of the last character: at most three continuation bytes back.
  size_t start = text.size();
  while (start > 0 && text.size() - start < 3 &&
         (static_cast<uint8_t>(text[start - 1]) & 0xC0) == 0x80) {
    --start;
  }
  if (start == 0) return text.size();
  const auto lead = static_cast<uint8_t>(text[start - 1]);
  const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return text.size() - (start - 1) < length ? start - 1 : text.size();
}

}  // namespace

void EncodeFile(const std::string& inputName, const Progress& progress) {
  TFileStream input(inputName, TFileStream::OpenReadOnly);
  const int64_t size = input.GetSize();
  TOutputFile output(kEncodedFileName, Links::Replace);
  TBase64EncodingStream encoder(output.Stream());
  const int64_t read = ReadBlocks(input, size, progress, [&](const uint8_t* bytes, int32_t count) {
    encoder.Write(bytes, count);
  });
  // The file shrank under us: its text would pass for the whole of it.
  if (read < size) throw EReadError(kReadErrorMessage);
  encoder.Flush();
  output.Commit();
}

void DecodeFile(const std::string& outputName, const std::function<void()>& filesOpened,
                const Progress& progress) {
  TFileStream input(kEncodedFileName, TFileStream::OpenReadOnly);
  const int64_t size = input.GetSize();
  TOutputFile output(outputName, Links::Follow);
  if (filesOpened) filesOpened();

  TBase64DecodingStream decoder(input, DecodingMode::Mime);
  ByteBuffer block(kBlockSize);
  // The lenient decoder raises nothing over a file stream: its end shows as a Read of 0.
  for (;;) {
    const int32_t got = decoder.Read(block.data(), kBlockSize);
    if (got <= 0) break;
    output.Stream().WriteBuffer(block.data(), got);
    Report(progress, input.GetPosition(), size);
  }
  // The decoder ends at the end of the text or at its padding, and takes a failed read for the
  // end: a text that failed, or ended before the size it had, was cut short.
  uint8_t probe;
  if (input.ReadFailed() || (input.GetPosition() < size && input.Read(&probe, 1) == 0)) {
    throw EReadError(kReadErrorMessage);
  }
  output.Commit();
}

CopyResult CopyFile(const std::string& sourceName, const std::string& destinationName,
                    const Progress& progress) {
  TFileStream source(sourceName, TFileStream::OpenReadOnly);
  CopyResult copy;
  copy.size = source.GetSize();
  TOutputFile destination(destinationName, Links::Follow);
  copy.read = ReadBlocks(source, copy.size, progress, [&](const uint8_t* bytes, int32_t count) {
    const size_t keep = std::min(kCopyShownBytes - copy.shown.size(), static_cast<size_t>(count));
    copy.shown.append(reinterpret_cast<const char*>(bytes), keep);
    copy.written += destination.Stream().Write(bytes, count);
  });
  // A copy the disk cut short is no copy: the old file stays, and the error says why. Written
  // in place, the bytes are there, and the count line tells how many.
  if (copy.written < copy.read && !destination.InPlace()) throw EWriteError(kWriteErrorMessage);
  destination.Commit();
  return copy;
}

std::string CopyReport(const CopyResult& copy) {
  const bool whole = static_cast<int64_t>(copy.shown.size()) >= copy.read;
  std::string text = copy.shown.substr(0, whole ? copy.shown.size() : WholeCharacters(copy.shown));
  const size_t shown = text.size();
  if (!text.empty() && text.back() != '\n' && text.back() != '\r') text += '\n';
  if (!whole) {
    text += "(показаны первые " + std::to_string(shown) + " из " + std::to_string(copy.read) +
            " байт)\n";
  }
  text += "_____________________________\n";
  text += "Прочтено: " + std::to_string(copy.read) + " из " + std::to_string(copy.size) +
          " байт текста\n";
  text += "Записано: " + std::to_string(copy.written) + " из " + std::to_string(copy.read) +
          " байт текста\n";
  return text;
}

std::unique_ptr<TOutputFile> CreateRandomFile() {
  return std::make_unique<TOutputFile>(kRandomFileName, Links::Replace);
}

void WriteRandomBytes(TOutputFile& file, const std::string& sizeText, const Progress& progress) {
  const int32_t count = TextToInt32(sizeText);
  if (count < 0) throw ERangeError(kRangeCheckErrorMessage);
  ByteBuffer block(static_cast<size_t>(std::min(count, kBlockSize)));
  for (int32_t done = 0; done < count;) {
    const int32_t n = std::min(kBlockSize, count - done);
    FillRandomBytes(block.data(), static_cast<size_t>(n));
    file.Stream().WriteBuffer(block.data(), n);
    done += n;
    Report(progress, done, count);
  }
  file.Commit();
}

}  // namespace mime64
