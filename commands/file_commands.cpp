#include "commands/file_commands.h"

#include <algorithm>
#include <limits>

#include "codec/base64_stream.h"
#include "platform/exceptions.h"
#include "platform/integer_text.h"
#include "platform/random.h"

namespace mime64 {
namespace {

constexpr int64_t kMaxBytes = std::numeric_limits<int32_t>::max();

[[noreturn]] void TooLarge(const std::string& what) {
  throw ERangeError(what + " is too large: 2 GiB or more");
}

// The file's size as a count a command can hold in memory.
int32_t WholeFileSize(TFileStream& file, const std::string& fileName) {
  const int64_t size = file.GetSize();
  if (size > kMaxBytes) TooLarge("File \"" + fileName + "\"");
  return static_cast<int32_t>(std::max<int64_t>(size, 0));
}

}  // namespace

void EncodeFile(const std::string& inputName) {
  TFileStream input(inputName, TFileStream::OpenReadOnly);
  const int32_t size = WholeFileSize(input, inputName);
  ByteBuffer data(static_cast<size_t>(size));
  // A read the disk cut short would encode zeros in place of the file: that fails instead.
  input.ReadBuffer(data.data(), size);

  TFileStream output(kEncodedFileName, TFileStream::CreateOrReplace);
  // One Write of the whole input: the encoder's calls to the file are the same as for one
  // byte per call.
  TBase64EncodingStream encoder(output);
  encoder.Write(data.data(), size);
  encoder.Flush();
  output.Flush();
}

void DecodeFile(const std::string& outputName, const std::function<void()>& filesOpened) {
  TFileStream input(kEncodedFileName, TFileStream::OpenReadOnly);
  // Text of n characters holds at most 3/4 n bytes, plus 3 for a last group cut short. Taken
  // before the output is created, so that running out of memory empties no file.
  const int64_t textSize = std::max<int64_t>(input.GetSize(), 0);
  ByteBuffer decoded(static_cast<size_t>(std::min(kMaxBytes, (textSize * 3 + 3) / 4 + 3)));
  TFileStream output(outputName, TFileStream::CreateOrReplace);
  if (filesOpened) filesOpened();

  TBase64DecodingStream decoder(input, DecodingMode::Mime);
  int64_t length = 0;
  try {
    for (;;) {
      if (length == static_cast<int64_t>(decoded.capacity())) {
        if (length == kMaxBytes) {
          uint8_t probe;
          if (decoder.Read(&probe, 1) > 0) TooLarge("The decoded content of \"OutFile.bbb\"");
          break;
        }
        decoded.Grow(static_cast<size_t>(std::min(kMaxBytes, length * 2)));
      }
      const auto room = static_cast<int32_t>(static_cast<int64_t>(decoded.capacity()) - length);
      const int32_t got = decoder.Read(decoded.data() + length, room);
      if (got == 0) break;
      length += got;
    }
  } catch (const EStreamError&) {
    // Any stream error ends the decoded data, as reading past its end does.
  }
  // The decoder takes a failed read for the end of the text: a cut-off result fails instead.
  if (input.ReadFailed()) throw EReadError(kReadErrorMessage);
  output.WriteBuffer(decoded.data(), static_cast<int32_t>(length));
  output.Flush();
}

CopyResult CopyFile(const std::string& sourceName, const std::string& destinationName) {
  TFileStream source(sourceName, TFileStream::OpenReadOnly);
  CopyResult copy;
  // Size and memory come before the destination is created, so that a source too large for
  // them empties no file.
  copy.size = WholeFileSize(source, sourceName);
  copy.content = ByteBuffer(static_cast<size_t>(copy.size));
  TFileStream destination(destinationName, TFileStream::CreateOrReplace);
  copy.read = source.Read(copy.content.data(), copy.size);
  copy.written = destination.Write(copy.content.data(), copy.size);
  // A Write below 64 KiB counts bytes the disk has yet to take: the disk's refusal of those can
  // only be raised.
  destination.Flush();
  return copy;
}

std::string CopyReport(const CopyResult& copy) {
  std::string text;
  if (copy.size > 0) text.assign(reinterpret_cast<const char*>(copy.content.data()),
                                 static_cast<size_t>(copy.size));
  if (!text.empty() && text.back() != '\n' && text.back() != '\r') text += '\n';
  text += "_____________________________\n";
  text += "Прочтено: " + std::to_string(copy.read) + " из " + std::to_string(copy.size) +
          " байт текста\n";
  text += "Записано: " + std::to_string(copy.written) + " из " + std::to_string(copy.read) +
          " байт текста\n";
  return text;
}

std::unique_ptr<TFileStream> CreateRandomFile() {
  return std::make_unique<TFileStream>(kRandomFileName, TFileStream::CreateOrReplace);
}

void WriteRandomBytes(TFileStream& file, const std::string& sizeText) {
  const int32_t count = TextToInt32(sizeText);
  if (count < 0) throw ERangeError(kRangeCheckErrorMessage);
  ByteBuffer bytes(static_cast<size_t>(count));
  FillRandomBytes(bytes.data(), bytes.capacity());
  file.WriteBuffer(bytes.data(), count);
  file.Flush();
}

}  // namespace mime64
