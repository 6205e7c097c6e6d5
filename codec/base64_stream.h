// Base64 codec streams over a stream they do not own.
//
// TBase64EncodingStream turns the bytes written to it into base64 text (RFC 4648 alphabet, "="
// padding, no line breaks) on its destination; TBase64DecodingStream reads such text from its
// source and delivers the bytes. Either one must be destroyed before the stream under it.
//
// Each class keeps its whole contract, though the menu's commands use only the encoder's Write
// and Flush and the decoder's Read in Mime mode: the decoder's Strict mode, SetMode, Reset and
// GetSize, and the encoder's Seek, are part of what the classes are, and their tests hold them.
// Fields that the classes' own description names (Dest, BytesIn, Source, Triple, ...) keep those
// names; the others end in an underscore, as members do throughout platform/ and codec/.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "codec/base64_alphabet.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace mime64 {

class TFileStream;

// Write-only. Every complete group of three bytes becomes one 4-byte Write to Dest, whether the
// bytes come one per call or a block at once; the last one or two bytes become a padded group
// on Flush() or destruction. For n bytes the text is exactly 4 * ceil(n / 3) characters. Over a
// TFileStream the groups go straight into its buffer instead, giving the same text. Read throws
// EStreamError "Reading from TBase64EncodingStream is not supported".
class TBase64EncodingStream final : public TStream {
 public:
  // Makes an encoder that writes to `dest`, which it does not own and which must outlive it.
  // Writes nothing.
  explicit TBase64EncodingStream(TStream& dest);
  // Writes the final group unless Flush() did. Never throws: a failure of Dest is lost here,
  // so a caller who must know calls Flush() first.
  ~TBase64EncodingStream() override;

  // Takes all `count` bytes at `buffer` and returns `count`, or 0 when `count` is not positive.
  // Writes every group they complete to Dest, without looking at how much Dest took. Throws
  // EStreamError "Invalid stream operation" once Flush() has run; exceptions of Dest pass out.
  int32_t Write(const void* buffer, int32_t count) override;
  // Returns the number of characters written or due for the bytes taken so far (which is also
  // what GetPosition and GetSize return) when the seek would stay there: offset 0 from the
  // current position or from the end, or that number from the beginning. Throws EStreamError
  // "Invalid stream operation" for any other seek, and moves nothing.
  int32_t Seek(int32_t offset, uint16_t origin) override;
  // Writes the final group now, when one or two bytes are pending, and completes the text:
  // later calls do nothing, and a later Write throws. Exceptions of Dest pass out.
  void Flush();

  // Returns "TBase64EncodingStream".
  std::string ClassName() const override { return "TBase64EncodingStream"; }

 private:
  template <class Sink>
  const uint8_t* WriteGroups(Sink& sink, const uint8_t* p, int32_t groups);
  // The same into the buffer of `file`, in runs as long as its room allows.
  const uint8_t* WriteRuns(TFileStream& file, const uint8_t* p, int32_t groups);
  int32_t EmittedChars() const;

  TStream& Dest;
  // Both counters wrap modulo 2^32, as unsigned arithmetic does.
  uint32_t BytesIn = 0;
  uint32_t CharsOut = 0;  // characters handed to Dest for complete groups
  uint8_t Pending[3] = {};
  int32_t PendingCount = 0;
  bool finished_ = false;  // the final group is written
  // Dest when it is a TFileStream: groups then go straight into its buffer.
  TFileStream* const fileDest_;
};

enum class DecodingMode : int32_t { Strict = 0, Mime = 1 };

class EBase64DecodingException : public Exception {
  using Exception::Exception;
};

// The messages of EBase64DecodingException.
inline constexpr char kNonValidCharacterMessage[] = "Non-valid Base64 Encoding character in input";
inline constexpr char kTruncatedInputMessage[] =
    "Input stream was truncated at non-4 byte boundary";
inline constexpr char kUnexpectedPaddingMessage[] =
    "Unexpected padding character '=' before end of input stream";

// Read-only. Reads the text in groups of four taken characters (alphabet characters and "=");
// every read of Source asks for exactly the places the group still lacks, and nothing beyond
// the current group is buffered. The next group is fetched as soon as the last byte of the
// current one is handed out, within the same Read.
//
// Mime mode never fails:
//  - every byte that is neither an alphabet character nor "=" is skipped;
//  - "=" in the first or second place of a group ends the data before that group;
//  - "=" in the third place keeps one byte of the group, in the fourth two;
//  - nothing after the first group holding "=" is read;
//  - a source that ends inside a group counts the missing places as 0 and the group yields
//    three bytes ("QU" gives 41 40 00); a source that ends between groups ends the data;
//  - bits that a padded group leaves over are dropped ("QR==" gives "A").
//
// Strict mode raises EBase64DecodingException instead:
//  - kNonValidCharacterMessage on any other byte;
//  - kTruncatedInputMessage when the source ends inside a group;
//  - kUnexpectedPaddingMessage for "=" in the first or second place, "=" in the third place
//    not followed by "=", or a padded group that is not the end of the source.
// Bytes that the failing Read had already delivered stay in the caller's buffer.
//
// Over a TFileStream the plain groups, and in Mime mode the groups with skipped bytes among
// them, come straight from its buffer, giving the same bytes, positions and errors. Write throws
// EStreamError "Writing to TBase64DecodingStream is not supported".
class TBase64DecodingStream final : public TStream {
 public:
  // Makes a decoder of the text in `source` from where it stands, in `mode`. It does not own
  // `source`, which must outlive it. Reads nothing.
  TBase64DecodingStream(TStream& source, DecodingMode mode);

  // Delivers up to `count` decoded bytes into `buffer` and returns how many: 0 at the end of
  // the data, and when `count` is not positive. Throws EBase64DecodingException in Strict mode,
  // by the rules above; exceptions of Source pass out.
  int32_t Read(void* buffer, int32_t count) override;
  // Throws EStreamError "Invalid stream operation", whatever the offset and origin.
  int32_t Seek(int32_t offset, uint16_t origin) override;
  // Returns the number of bytes handed out since construction or the last Reset.
  int64_t GetPosition() override { return DecodedPos; }
  // Returns the total decoded length, leaving Source where it was; the length then bounds Read
  // until Read finds an end of its own. Once an end is known, returns it without touching
  // Source. Otherwise:
  //  - Mime counts the alphabet characters up to the first "=" (or the end of the source).
  //  - Strict reckons from Source's remaining length and looks for "=" in its last two bytes.
  //    A source of fewer than two bytes has no room for padding, and none is looked for.
  // Throws no EBase64DecodingException; exceptions of Source pass out.
  int64_t GetSize() override;

  // Told by Read as it takes text from Source, with the bytes taken since construction or the
  // last Reset (alphabet characters, "=" and skipped bytes alike), whenever kObserveStep more
  // have been taken since it was last told, however few of them decode: so that a caller can
  // show progress and stop inside a long run of line breaks or junk, where Read would return
  // only at its end. Looked at wherever bytes are skipped and after each run of groups
  // straight from a TFileStream's buffer; a stretch of plain groups from another stream is no
  // longer than the Read's count asks, and is counted at the next look. The observer may
  // throw to stop the Read: the exception passes out of it, and the decoder is then fit only
  // to be destroyed or Reset. It must not use Source. Adds no call on Source.
  using TextObserver = std::function<void(int64_t taken)>;
  static constexpr int64_t kObserveStep = 4 << 20;
  // The most text taken between two tellings, or between a telling and a return of Read:
  // kObserveStep, and as much again that a look may come late by.
  static constexpr int64_t kToldWithin = 2 * kObserveStep;
  // Sets the observer; an empty one tells nobody.
  void SetTextObserver(TextObserver observer);

  // Sets the mode. A mode other than the current one forgets the end found so far.
  void SetMode(DecodingMode mode);
  // Returns to the state after construction (nothing handed out or taken, no end known)
  // without moving Source.
  void Reset();

  // Returns "TBase64DecodingStream".
  std::string ClassName() const override { return "TBase64DecodingStream"; }

 private:
  template <class Source_>
  int32_t ReadFrom(Source_& source, uint8_t* out, int32_t count);
  // Completes the group whose first read brought `got` bytes into g[0..4), fills Triple and
  // returns the decoded length the group shows, or -1 when it shows none.
  template <class Source_>
  int64_t TakeGroup(Source_& source, uint8_t* g, int32_t got);
  // The end that a group of `have` taken characters (their values in g[0..4)) shows, by the
  // rules of each mode above, or -1; Strict raises its padding failures here.
  template <class Source_>
  int64_t StrictEnd(Source_& source, const uint8_t* g, int32_t have) const;
  int64_t MimeEnd(const uint8_t* g, int32_t have) const;
  // GetSize by the rules of each mode, with Source at the place to count from.
  int64_t StrictSize();
  int64_t MimeSize();
  [[noreturn]] static void Fail(const char* message);
  // Tells the observer that `taken` bytes of text are taken, and when to tell it next.
  void TellObserver(int64_t taken);

  DecodingMode Mode = DecodingMode::Strict;
  TStream& Source;
  int64_t DecodedPos = 0;     // bytes handed out since Reset
  int64_t DecodedEnd = -1;    // the decoded length once known, else -1
  int64_t CharsTaken = 0;     // alphabet characters and "=" taken into groups since Reset
  uint8_t Triple[3] = {};     // the bytes of the current group
  int32_t TriplePos = 3;      // the next of them to hand out; above 2, a group must be read
  int64_t bytesSkipped_ = 0;  // bytes of Source skipped since Reset
  TextObserver observer_;
  // The bytes taken (CharsTaken + bytesSkipped_) at which the observer is told next.
  int64_t observeAt_ = std::numeric_limits<int64_t>::max();
  // Source when it is a TFileStream: groups then come straight from its buffer, or through
  // direct calls to its inline Read.
  TFileStream* const fileSource_;
};

}  // namespace mime64
