#include "commands/file_commands.h"

#include <algorithm>

#include "codec/base64_stream.h"
#include "platform/byte_buffer.h"
#include "platform/file_stream.h"
#include "platform/integer_text.h"
#include "platform/output_file.h"
#include "platform/random.h"

namespace mime64 {
namespace {

using Links = OutputFile::Links;

// Tells the progress; throws Cancelled when the callback asks to stop, or the work was asked
// to.
void Report(const Progress& progress, Phase phase, int64_t done, int64_t total) {
  HeedStopRequest();
  if (progress && !progress(phase, done, total)) throw Cancelled();
}

// Puts `output` in place, telling the flush of a replaced file as Phase::Flushing.
void Commit(OutputFile& output, const Progress& progress) {
  output.Commit(
      [&](int64_t done, int64_t total) { Report(progress, Phase::Flushing, done, total); });
}

// How much of its input a command needs.
enum class Needs {
  Whole,          // all of it: an input that ends before its size would pass for all of it
  AsMuchAsThere,  // what there is: a copy's counts show a shortfall
};

// The one check that a command's reading of `input` is over as it must be, after the reader
// stopped (at the end, or at a decoder's padding). Throws EReadError when a read of the system
// failed, which a file stream shows only as fewer bytes, so that what came before it is no
// whole content; when the file was written meanwhile (grown too), whose reads then gave parts of
// two contents; and, where the whole is needed, when the file ends before `size`, the size it
// had when it was opened.
void CheckInputEnd(TFileStream& input, int64_t size, Needs needs) {
  uint8_t probe;
  const bool cutShort =
      needs == Needs::Whole && input.GetPosition() < size && input.Read(&probe, 1) == 0;
  if (input.ReadFailed() || cutShort || input.ChangedSinceOpened()) {
    throw EReadError(kReadErrorMessage, input.FailureDetail());
  }
}

// Reads `from`, the input itself or a decoder over it, in blocks to its end, hands each block
// to `take` and reports progress as the input's position against `size`. `take` returns false
// when the output refused bytes: the reading then stops at once, for reading on could last as
// long as the input does. Returns the bytes `from` delivered; where it reached its end, the
// input's end is checked as `needs` asks.
template <class Take>
int64_t ReadBlocks(TStream& from, TFileStream& input, int64_t size, Needs needs,
                   const Progress& progress, Take&& take) {
  ByteBuffer block(kBlockSize);
  int64_t delivered = 0;
  for (;;) {
    const int32_t got = from.Read(block.data(), kBlockSize);
    if (got <= 0) break;
    delivered += got;
    if (!take(block.data(), got)) return delivered;
    Report(progress, Phase::Working, input.GetPosition(), size);
  }
  CheckInputEnd(input, size, needs);
  return delivered;
}

}  // namespace

void EncodeFile(const std::string& inputName, const Progress& progress) {
  TFileStream input(inputName, TFileStream::OpenReadOnly);
  const int64_t size = input.GetSize();
  OutputFile output(kEncodedFileName, Links::Replace);
  TBase64EncodingStream encoder(output.Stream());
  ReadBlocks(input, input, size, Needs::Whole, progress, [&](const uint8_t* bytes, int32_t count) {
    encoder.Write(bytes, count);
    return !output.Stream().WriteRefused();
  });
  // A refused byte fails the commit.
  encoder.Flush();
  Commit(output, progress);
}

HeldDecode::HeldDecode(const std::string& outputName)
    : input_(kEncodedFileName, TFileStream::OpenReadOnly),
      size_(input_.GetSize()),
      output_(outputName, Links::Follow) {}

void HeldDecode::Decode(const Progress& progress) {
  // The lenient decoder raises nothing over a file stream: its end shows as a Read of 0. It
  // ends at the end of the text or at its padding, and takes a failed read for the end.
  TBase64DecodingStream decoder(input_, DecodingMode::Mime);
  // Inside a long run of skipped bytes too, where no decoded byte comes back.
  decoder.SetTextObserver([&](int64_t taken) { Report(progress, Phase::Working, taken, size_); });
  ReadBlocks(decoder, input_, size_, Needs::Whole, progress,
             [&](const uint8_t* bytes, int32_t count) {
               output_.Stream().WriteBuffer(bytes, count);
               return !output_.Stream().WriteRefused();
             });
  Commit(output_, progress);
}

void DecodeFile(const std::string& outputName, const Progress& progress) {
  HeldDecode(outputName).Decode(progress);
}

CopyResult CopyFile(const std::string& sourceName, const std::string& destinationName,
                    const Progress& progress) {
  CopyResult copy;
  TFileStream source(sourceName, TFileStream::OpenReadOnly);
  copy.size = source.GetSize();
  OutputFile destination(destinationName, Links::Follow);
  int64_t offered = 0;
  copy.read = ReadBlocks(source, source, copy.size, Needs::AsMuchAsThere, progress,
                         [&](const uint8_t* bytes, int32_t count) {
                           const size_t keep = std::min(kCopyShownBytes - copy.shown.size(),
                                                        static_cast<size_t>(count));
                           copy.shown.append(reinterpret_cast<const char*>(bytes), keep);
                           copy.written += destination.Stream().Write(bytes, count);
                           offered += count;
                           // Written in place, the copy goes on and the counts show what the
                           // file took; else a refused byte fails it.
                           return destination.InPlace() ||
                                  (copy.written == offered && !destination.Stream().WriteRefused());
                         });
  // Bytes a Write counted as taken into the stream's buffer and the file then refused are not in
  // it.
  copy.written -= destination.Stream().FlushAndTakeLosses();
  // A copy the disk cut short is no copy: the old file stays, and the error says why. Written in
  // place, the bytes are there, and the count line tells how many.
  if (copy.written < copy.read && !destination.InPlace()) {
    throw EWriteError(kWriteErrorMessage, destination.Stream().FailureDetail());
  }
  Commit(destination, progress);
  return copy;
}

HeldRandomFile::HeldRandomFile() : file_(kRandomFileName, Links::Replace) {}

void HeldRandomFile::Write(const std::string& sizeText, const Progress& progress) {
  const int32_t count = TextToInt32(sizeText);
  if (count < 0) throw ERangeError(kRangeCheckErrorMessage);
  ByteBuffer block(static_cast<size_t>(std::min(count, kBlockSize)));
  for (int32_t done = 0; done < count;) {
    const int32_t n = std::min(kBlockSize, count - done);
    FillRandomBytes(block.data(), static_cast<size_t>(n));
    file_.Stream().WriteBuffer(block.data(), n);
    done += n;
    Report(progress, Phase::Working, done, count);
  }
  Commit(file_, progress);
}

void WriteRandomFile(const std::string& sizeText, const Progress& progress) {
  HeldRandomFile().Write(sizeText, progress);
}

}  // namespace mime64
