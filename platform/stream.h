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

  // Reads up to `count` bytes into `buffer` and returns how many were read, 0 at the end. The
  // default throws EStreamError "Reading from <class> is not supported".
  virtual int32_t Read(void* buffer, int32_t count);
  // Writes up to `count` bytes from `buffer` and returns how many were taken. The default
  // throws EStreamError "Writing to <class> is not supported".
  virtual int32_t Write(const void* buffer, int32_t count);
  // Moves to `offset` from `origin` and returns the new position.
  virtual int32_t Seek(int32_t offset, uint16_t origin) = 0;
  // The 64-bit Seek. The default throws ERangeError "Range check error" for an offset outside
  // the 32-bit range, and is Seek otherwise.
  virtual int64_t Seek64(int64_t offset, uint16_t origin);

  // The position. The default is Seek64(0, FromCurrent).
  virtual int64_t GetPosition();
  // Moves to `position`. The default is Seek64(position, FromBeginning).
  virtual void SetPosition(int64_t position);
  // The size. The default seeks to the end and back to where it was.
  virtual int64_t GetSize();

  // Reads exactly `count` bytes. Throws EReadError "Stream read error" when Read delivers
  // fewer; those it delivered stay in `buffer`. Either exception carries FailureDetail().
  void ReadBuffer(void* buffer, int32_t count);
  // Writes exactly `count` bytes. Throws EWriteError "Stream write error" when Write takes fewer.
  void WriteBuffer(const void* buffer, int32_t count);
  // One byte, through ReadBuffer and WriteBuffer, with their exceptions.
  uint8_t ReadByte();
  void WriteByte(uint8_t value);

  // Why a Read or Write of the system failed, with the file's path (see SystemReason); empty,
  // as the default is, where none did or the stream has no file.
  virtual std::string FailureDetail() const;

  // The name of the stream's class, as the refusals of Read and Write name it.
  virtual std::string ClassName() const;
};

}  // namespace mime64
