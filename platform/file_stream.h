// TFileStream: a buffered TStream over a named file that it holds exclusively while open.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "platform/stream.h"

namespace mime64 {

class TFileStream final : public TStream {
 public:
  // Opens an existing file for reading only; the stream then takes no bytes (Write returns 0).
  static constexpr uint16_t OpenReadOnly = 0;
  // Creates the file for reading and writing, replacing any file of that name.
  static constexpr uint16_t CreateOrReplace = 0xFFFF;

  // Fails with EFOpenError "Unable to open file "<name>"" (OpenReadOnly) or EFCreateError
  // "Unable to create file "<name>"" (CreateOrReplace) when the file cannot be had: missing,
  // not permitted, a directory, a FIFO or a socket, a character device to read (it may have no
  // end), or held by another stream. A create that fails leaves the file it found as it was.
  TFileStream(const std::string& fileName, uint16_t mode);
  // Writes what is buffered as far as the file takes it, and closes. Never throws.
  ~TFileStream() override;

  // Neither raises: a failure of the system shows as fewer bytes than asked. Small calls are
  // served from the stream's buffer inline; calls of 64 KiB or more go straight to the file.
  int32_t Read(void* buffer, int32_t count) override {
    if (count > 0 && count <= readStop_ - readAt_) {
      std::memcpy(buffer, readAt_, static_cast<size_t>(count));
      readAt_ += count;
      return count;
    }
    return ReadSlow(buffer, count);
  }
  int32_t Write(const void* buffer, int32_t count) override {
    // A large call must not land in the buffer, or its count would not tell what the file took.
    if (count > 0 && count < kDirectSize && count <= writeStop_ - writeAt_) {
      std::memcpy(writeAt_, buffer, static_cast<size_t>(count));
      writeAt_ += count;
      return count;
    }
    return WriteSlow(buffer, count);
  }

  // Positions beyond 2 GiB - 1 fail with ERangeError "Range check error" here; Seek64 has them.
  int32_t Seek(int32_t offset, uint16_t origin) override;
  int64_t Seek64(int64_t offset, uint16_t origin) override;
  // Counts the buffered bytes; moves nothing.
  int64_t GetPosition() override;

  // Writes the buffered bytes now. EWriteError "Stream write error" when the file refused any
  // byte that a Write had taken into the buffer, now or at an earlier flush (a full disk):
  // such a Write counted the bytes as taken, so only Flush can tell.
  void Flush();

  // Whether a read of the system has failed (an I/O error): Read shows that only as fewer
  // bytes, which a reader takes for the end of the file.
  bool ReadFailed() const { return readFailed_; }

  std::string ClassName() const override { return "TFileStream"; }

 private:
  static constexpr int32_t kBufferSize = 256 << 10;
  // Calls of this size or more go straight to the file. A Write below it counts bytes that
  // reach the file only when the buffer is flushed.
  static constexpr int32_t kDirectSize = 64 << 10;

  int32_t ReadSlow(void* buffer, int32_t count);
  // Reads until `count` bytes, the end of the file or an error; returns how many arrived.
  int32_t ReadFully(uint8_t* out, int32_t count);
  int32_t WriteSlow(const void* buffer, int32_t count);
  // Writes the buffered bytes; false when the file refused some (those are dropped, and
  // remembered for Flush).
  bool FlushWrites() noexcept;
  // Gives the unread read-ahead back, so that the file's offset is the stream's position.
  void DropReadAhead() noexcept;
  // Ends the buffer's write use, writing what it holds; false as FlushWrites.
  bool EndWrites() noexcept;
  // Ends either use of the buffer, so that the file's offset is the stream's position.
  bool Settle() noexcept;

  int fd_ = -1;
  bool writable_ = false;
  bool lostBufferedBytes_ = false;
  bool readFailed_ = false;
  // One buffer, holding either read-ahead [readAt_, readStop_) or pending writes from its start
  // to writeAt_ with room up to writeStop_, never both. Outside its write use writeStop_ is
  // writeAt_, so the inline Write always takes the slow path there. Cursors are pointers, so
  // that a small call adds to one pointer and reloads no base.
  std::unique_ptr<uint8_t[]> buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kBufferSize);
  uint8_t* readAt_ = buffer_.get();
  uint8_t* readStop_ = buffer_.get();
  uint8_t* writeAt_ = buffer_.get();
  uint8_t* writeStop_ = buffer_.get();
};

}  // namespace mime64
