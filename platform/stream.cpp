/*
 * Supplies the defaults of a stream and the exact-count helpers, all of which end in the virtual
 * Read, Write, Seek or Seek64, so an override serves them too. A helper makes a single call and
 * takes a short count as failure, without trying for the rest.
 */
#include "platform/stream.h"

#include <limits>

#include "platform/exceptions.h"

namespace mime64 {

TStream::~TStream() = default;

int32_t TStream::Read(void*, int32_t) {
  throw EStreamError("Reading from " + ClassName() + " is not supported");
}

int32_t TStream::Write(const void*, int32_t) {
  throw EStreamError("Writing to " + ClassName() + " is not supported");
}

int64_t TStream::Seek64(int64_t offset, uint16_t origin) {
  // Checked before the cast, which would wrap: 2147483648 would become -2147483648.
  if (offset < std::numeric_limits<int32_t>::min() ||
      offset > std::numeric_limits<int32_t>::max()) {
    throw ERangeError(kRangeCheckErrorMessage);
  }
  return Seek(static_cast<int32_t>(offset), origin);
}

int64_t TStream::GetPosition() { return Seek64(0, FromCurrent); }

void TStream::SetPosition(int64_t position) { Seek64(position, FromBeginning); }

int64_t TStream::GetSize() {
  const int64_t position = Seek64(0, FromCurrent);
  const int64_t size = Seek64(0, FromEnd);
  // Undoes the seek to the end: at 10 of 50 bytes, this returns 50 and stands at 10 again.
  Seek64(position, FromBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, int32_t count) {
  // A count of 0 or less never reaches Read, so it succeeds even where reading is refused.
  if (count > 0 && Read(buffer, count) < count) {
    throw EReadError(kReadErrorMessage, FailureDetail());
  }
}

void TStream::WriteBuffer(const void* buffer, int32_t count) {
  if (count > 0 && Write(buffer, count) < count) {
    throw EWriteError(kWriteErrorMessage, FailureDetail());
  }
}

uint8_t TStream::ReadByte() {
  uint8_t value = 0;
  ReadBuffer(&value, 1);
  return value;
}

void TStream::WriteByte(uint8_t value) { WriteBuffer(&value, 1); }

std::string TStream::ClassName() const { return "TStream"; }

std::string TStream::FailureDetail() const { return {}; }

}  // namespace mime64
