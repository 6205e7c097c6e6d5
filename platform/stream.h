// TStream: the byte-stream interface under every stream of mime64.
//
// A small virtual core (Read, Write, Seek) with non-virtual helpers on top that turn a short
// transfer into an exception. A stream overrides only the operations it implements; the others
// refuse with the messages below.
#pragma once

#include <cstdint>
#include <string>

namespace mime64 {

class TStream {
 public:
  // Seek origins.
  static constexpr uint16_t FromBeginning = 0;
  static constexpr uint16_t FromCurrent = 1;
  static constexpr uint16_t FromEnd = 2;

  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream();

  // Reads up to `count` bytes; returns how many were read, 0 at the end.
  // Default: EStreamError "Reading from <class> is not supported".
  virtual int32_t Read(void* buffer, int32_t count);
  // Writes up to `count` bytes; returns how many were taken.
  // Default: EStreamError "Writing to <class> is not supported".
  virtual int32_t Write(const void* buffer, int32_t count);
  // Moves to `offset` from `origin` and returns the new position.
  virtual int32_t Seek(int32_t offset, uint16_t origin) = 0;
  // Default: ERangeError "Range check error" outside the 32-bit range, else Seek().
  virtual int64_t Seek64(int64_t offset, uint16_t origin);

  virtual int64_t GetPosition();                // default: Seek64(0, FromCurrent)
  virtual void SetPosition(int64_t position);   // default: Seek64(position, FromBeginning)
  virtual int64_t GetSize();                    // default: seek to the end and back

  // EReadError "Stream read error" when Read delivers fewer than `count` bytes.
  void ReadBuffer(void* buffer, int32_t count);
  // EWriteError "Stream write error" when Write takes fewer than `count` bytes.
  void WriteBuffer(const void* buffer, int32_t count);
  uint8_t ReadByte();
  void WriteByte(uint8_t value);

  virtual std::string ClassName() const;
};

}  // namespace mime64
