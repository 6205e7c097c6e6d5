#include "codec/base64_stream.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>

#include "codec/base64_kernels.h"
#include "platform/file_stream.h"

namespace mime64 {
namespace {

// Decodes the groups at the start of the read-ahead of `file`, at most `groups` of them,
// straight to `out`, and returns how many: the plain groups, and in Mime mode the groups of the
// text with its skipped bytes after them, up to a group that holds "=" or that the buffer's end
// cuts off. Adds the bytes it skipped to `skipped`.
int32_t DecodeRun(TFileStream& file, DecodingMode mode, uint8_t* out, int32_t groups,
                  int64_t& skipped) {
  if (groups <= 0) return 0;
  const std::span<const uint8_t> chars = file.ReadableBytes();
  const Base64Kernels& kernels = CodecKernels();
  size_t run = kernels.DecodePlainGroups(
      chars.data(), std::min(static_cast<size_t>(groups), chars.size() / 4), out);
  size_t used = run * 4;
  if (mode == DecodingMode::Mime && run < static_cast<size_t>(groups)) {
    size_t more = 0;
    run += kernels.DecodeLenientGroups(chars.data() + used, chars.size() - used,
                                       static_cast<size_t>(groups) - run, out + run * 3, more);
    used += more;
  }
  file.Consume(used);
  skipped += static_cast<int64_t>(used - run * 4);
  return static_cast<int32_t>(run);
}

}  // namespace

// ---- TBase64EncodingStream ----

TBase64EncodingStream::TBase64EncodingStream(TStream& dest)
    : Dest(dest), fileDest_(dynamic_cast<TFileStream*>(&dest)) {}

TBase64EncodingStream::~TBase64EncodingStream() {
  try {
    Flush();
  } catch (...) {
    // A destructor must not throw; callers who need to know call Flush() themselves.
  }
}

template <class Sink>
const uint8_t* TBase64EncodingStream::WriteGroups(Sink& sink, const uint8_t* p, int32_t groups) {
  for (int32_t i = 0; i < groups; ++i, p += 3) {
    const uint32_t chars = EncodeGroup(p);
    sink.Write(&chars, 4);
    CharsOut += 4;
  }
  return p;
}

const uint8_t* TBase64EncodingStream::WriteRuns(TFileStream& file, const uint8_t* p,
                                                int32_t groups) {
  while (groups > 0) {
    const std::span<uint8_t> room = file.WritableRoom();
    const auto run = static_cast<int32_t>(std::min(static_cast<size_t>(groups), room.size() / 4));
    if (run == 0) {
      // No room for a group (a full disk, a read-only stream, a buffer that ends in mid-group):
      // the group goes through Write as it would to any stream, which deals with it.
      p = WriteGroups(file, p, 1);
      --groups;
      continue;
    }
    CodecKernels().EncodeGroups(p, static_cast<size_t>(run), room.data());
    file.Produce(static_cast<size_t>(run) * 4);
    CharsOut += static_cast<uint32_t>(run) * 4;
    p += ptrdiff_t{run} * 3;
    groups -= run;
  }
  return p;
}

int32_t TBase64EncodingStream::Write(const void* buffer, int32_t count) {
  if (finished_) throw EStreamError(kInvalidStreamOperationMessage);
  if (count <= 0) return 0;
  BytesIn += static_cast<uint32_t>(count);
  const auto* p = static_cast<const uint8_t*>(buffer);
  int32_t remaining = count;
  if (PendingCount > 0) {
    const int32_t need = 3 - PendingCount;
    if (need > remaining) {
      std::memcpy(Pending + PendingCount, p, static_cast<size_t>(remaining));
      PendingCount += remaining;
      return count;
    }
    std::memcpy(Pending + PendingCount, p, static_cast<size_t>(need));
    p += need;
    remaining -= need;
    // A lone group costs less through the file stream's inline Write than as a run.
    if (fileDest_ != nullptr) {
      WriteGroups(*fileDest_, Pending, 1);
    } else {
      WriteGroups(Dest, Pending, 1);
    }
    PendingCount = 0;
  }
  const int32_t groups = remaining / 3;
  p = fileDest_ != nullptr ? WriteRuns(*fileDest_, p, groups) : WriteGroups(Dest, p, groups);
  remaining -= groups * 3;
  std::memcpy(Pending, p, static_cast<size_t>(remaining));
  PendingCount = remaining;
  return count;
}

void TBase64EncodingStream::Flush() {
  if (finished_) return;
  finished_ = true;
  // The choice rests on PendingCount, not BytesIn mod 3: the two agree below 2^32 bytes, but
  // BytesIn wraps there, and its remainder would then drop the final group or make one up.
  uint8_t chars[4] = {0, 0, PaddingChar, PaddingChar};
  switch (PendingCount) {
    case 1:
      chars[0] = Alphabet[Pending[0] >> 2];
      chars[1] = Alphabet[(Pending[0] & 3) << 4];
      break;
    case 2:
      chars[0] = Alphabet[Pending[0] >> 2];
      chars[1] = Alphabet[((Pending[0] & 3) << 4) | (Pending[1] >> 4)];
      chars[2] = Alphabet[(Pending[1] & 15) << 2];
      break;
    default: return;
  }
  Dest.Write(chars, 4);
}

int32_t TBase64EncodingStream::EmittedChars() const {
  return static_cast<int32_t>(CharsOut + (PendingCount > 0 ? 4u : 0u));
}

int32_t TBase64EncodingStream::Seek(int32_t offset, uint16_t origin) {
  const int32_t position = EmittedChars();
  const bool stays = ((origin == FromCurrent || origin == FromEnd) && offset == 0) ||
                     (origin == FromBeginning && offset == position);
  if (!stays) throw EStreamError(kInvalidStreamOperationMessage);
  return position;
}

// ---- TBase64DecodingStream ----

TBase64DecodingStream::TBase64DecodingStream(TStream& source, DecodingMode mode)
    : Source(source), fileSource_(dynamic_cast<TFileStream*>(&source)) {
  SetMode(mode);
  Reset();
}

void TBase64DecodingStream::SetMode(DecodingMode mode) {
  if (mode == Mode) return;
  Mode = mode;
  DecodedEnd = -1;
}

void TBase64DecodingStream::SetTextObserver(TextObserver observer) {
  observer_ = std::move(observer);
  observeAt_ =
      observer_ ? CharsTaken + bytesSkipped_ + kObserveStep : std::numeric_limits<int64_t>::max();
}

void TBase64DecodingStream::TellObserver(int64_t taken) {
  observeAt_ = taken + kObserveStep;
  observer_(taken);
}

void TBase64DecodingStream::Reset() {
  bytesSkipped_ = 0;
  if (observer_) observeAt_ = kObserveStep;
  CharsTaken = 0;
  DecodedPos = 0;
  DecodedEnd = -1;
  TriplePos = 3;
}

void TBase64DecodingStream::Fail(const char* message) { throw EBase64DecodingException(message); }

int32_t TBase64DecodingStream::Read(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  if (DecodedEnd != -1 && DecodedPos + count > DecodedEnd) {
    count = static_cast<int32_t>(DecodedEnd - DecodedPos);
    if (count <= 0) return 0;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  if (count == 1 && TriplePos < 2) {
    // One byte that is not the last of Triple: the loop would read no group for it.
    *out = Triple[TriplePos++];
    ++DecodedPos;
    return 1;
  }
  return fileSource_ != nullptr ? ReadFrom(*fileSource_, out, count) : ReadFrom(Source, out, count);
}

template <class Source_>
int32_t TBase64DecodingStream::ReadFrom(Source_& source, uint8_t* out, int32_t count) {
  int32_t n = 0;
  for (;;) {
    // The group test comes before the count test: the group after the last byte handed out is
    // read, and its end found, within this call.
    if (TriplePos > 2) {
      uint8_t g[4];
      int32_t got = std::clamp(source.Read(g, 4), 0, 4);
      int64_t end = -1;
      // While three bytes are wanted, a group that holds no end goes straight to the caller, the
      // counters kept in locals so that the loop needs no reload. Groups of four alphabet
      // characters hold none; others are completed as ever, and go the same way when they
      // show none.
      int64_t position = DecodedPos;
      int64_t taken = CharsTaken;
      for (;;) {
        uint32_t bits;
        if (got != 4 || !PlainGroup(g, bits)) [[unlikely]] {
          end = TakeGroup(source, g, got);
          if (end != -1) break;
          taken = CharsTaken;
          bits = uint32_t{Triple[0]} << 16 | uint32_t{Triple[1]} << 8 | Triple[2];
          TriplePos = 3;
        } else {
          CharsTaken = taken += 4;
        }
        if (count < 3) {
          StoreTriple(Triple, bits);
          TriplePos = 0;
          break;
        }
        StoreTriple(out + n, bits);
        n += 3;
        count -= 3;
        DecodedPos = position += 3;
        if constexpr (std::is_same_v<Source_, TFileStream>) {
          // Only after a group came whole from the file stream: its writes are then over and
          // its reads working, so the run meets the stream as the next Read would. The groups
          // of its read-ahead go in one run; the group that ends the run, or straddles the end
          // of the buffer, is read as before.
          const int32_t run = DecodeRun(source, Mode, out + n, count / 3, bytesSkipped_);
          n += run * 3;
          count -= run * 3;
          DecodedPos = position += int64_t{run} * 3;
          CharsTaken = taken += int64_t{run} * 4;
          if (taken + bytesSkipped_ >= observeAt_) [[unlikely]]
            TellObserver(taken + bytesSkipped_);
        }
        got = std::clamp(source.Read(g, 4), 0, 4);
      }
      if (end != -1) {
        // The end bounds the rest of this call, as an end known at its start does.
        DecodedEnd = end;
        count = static_cast<int32_t>(std::min<int64_t>(count, end - DecodedPos));
      }
    }
    if (count <= 0) break;
    out[n++] = Triple[TriplePos++];
    ++DecodedPos;
    --count;
  }
  return n;
}

// Out of line, so that the group loop of ReadFrom keeps its counters in registers across the
// calls of the source.
template <class Source_>
[[gnu::noinline]] int64_t TBase64DecodingStream::TakeGroup(Source_& source, uint8_t* g,
                                                           int32_t got) {
  TriplePos = 0;
  int32_t asked = 4;
  int32_t want = 4;
  int32_t have = 0;
  // The bytes this group took from the source, skipped ones included, and how many it may take
  // before observer_ is due: counted in registers, for the loop may last as long as a run of
  // junk does.
  int64_t read = 0;
  int64_t room = observeAt_ - CharsTaken - bytesSkipped_;
  for (;;) {
    // Taken bytes move down over skipped ones: g[have] is never past the byte being looked at.
    for (int32_t i = have, end = have + got; i < end; ++i) {
      const uint8_t v = DecodeTable[g[i]];
      if (v != NotInAlphabet) {
        g[have++] = v;
        --want;
      } else if (Mode == DecodingMode::Strict) {
        Fail(kNonValidCharacterMessage);
      }
    }
    read += got;
    if (read >= room) [[unlikely]] {
      TellObserver(CharsTaken + bytesSkipped_ + read);
      room = read + kObserveStep;
    }
    if (got != asked) {  // the source is exhausted
      std::fill(g + have, g + 4, uint8_t{0});
      if (Mode == DecodingMode::Strict && have > 0) Fail(kTruncatedInputMessage);
      break;
    }
    if (want == 0) break;
    asked = want;
    got = std::clamp(source.Read(g + have, asked), 0, asked);
  }
  CharsTaken += have;
  bytesSkipped_ += read - have;
  const int64_t end = Mode == DecodingMode::Strict ? StrictEnd(source, g, have) : MimeEnd(g, have);
  StoreTriple(Triple, GroupBits(g));
  return end;
}

template <class Source_>
int64_t TBase64DecodingStream::StrictEnd(Source_& source, const uint8_t* g, int32_t have) const {
  if (have == 0) return DecodedPos;  // the source ended between groups
  if (g[0] == PaddingMark || g[1] == PaddingMark) Fail(kUnexpectedPaddingMessage);
  if (g[2] == PaddingMark && g[3] != PaddingMark) Fail(kUnexpectedPaddingMessage);
  if (g[3] != PaddingMark) return -1;
  // A padded group must be the last thing in the source.
  if (source.GetPosition() < source.GetSize()) Fail(kUnexpectedPaddingMessage);
  return DecodedPos + (g[2] == PaddingMark ? 1 : 2);
}

int64_t TBase64DecodingStream::MimeEnd(const uint8_t* g, int32_t have) const {
  if (have == 0 || g[0] == PaddingMark || g[1] == PaddingMark) return DecodedPos;
  if (g[2] == PaddingMark) return DecodedPos + 1;
  if (g[3] == PaddingMark) return DecodedPos + 2;
  return -1;
}

int64_t TBase64DecodingStream::GetSize() {
  if (DecodedEnd != -1) return DecodedEnd;
  const int64_t start = Source.GetPosition();
  const int64_t size = Mode == DecodingMode::Strict ? StrictSize() : MimeSize();
  Source.SetPosition(start);
  DecodedEnd = size;
  return size;
}

int64_t TBase64DecodingStream::StrictSize() {
  const int64_t sourceSize = Source.GetSize();
  int64_t size = (sourceSize - Source.GetPosition() + CharsTaken + 3) / 4 * 3;
  if (sourceSize < 2) return size;  // no room for padding
  Source.Seek64(-2, FromEnd);
  uint8_t last[2] = {};
  if (Source.Read(last, 2) == 2 && last[1] == PaddingChar) size -= last[0] == PaddingChar ? 2 : 1;
  return size;
}

int64_t TBase64DecodingStream::MimeSize() {
  int64_t chars = CharsTaken;
  bool padded = false;
  uint8_t block[1024];
  while (!padded) {
    const int32_t got = std::clamp(Source.Read(block, sizeof block), 0, int32_t{sizeof block});
    if (got == 0) break;
    for (int32_t i = 0; i < got && !padded; ++i) {
      const uint8_t v = DecodeTable[block[i]];
      if (v < 64) ++chars;
      padded = v == PaddingMark;
    }
  }
  const int64_t size = chars / 4 * 3;
  return padded && chars % 4 >= 2 ? size + chars % 4 - 1 : size;
}

int32_t TBase64DecodingStream::Seek(int32_t, uint16_t) {
  throw EStreamError(kInvalidStreamOperationMessage);
}

}  // namespace mime64
