// TFileStream: a buffered TStream over a named file that it holds exclusively while open.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "platform/byte_buffer.h"
#include "platform/descriptor.h"
#include "platform/disk_flush.h"
#include "platform/stream.h"

namespace mime64 {

class TFileStream final : public TStream {
 public:
  // Opens an existing file for reading only; the stream then takes no bytes (Write returns 0).
  static constexpr uint16_t OpenReadOnly = 0;
  // Creates the file for reading and writing, replacing any file of that name.
  static constexpr uint16_t CreateOrReplace = 0xFFFF;

  // The size of the stream's buffer, and the size from which a Read or Write goes straight to
  // the file. A Write below kDirectSize counts bytes that reach the file only when the buffer
  // is flushed.
  static constexpr int32_t kBufferSize = 256 << 10;
  static constexpr int32_t kDirectSize = 64 << 10;

  // Opens `fileName` in `mode` and holds it. Throws EFOpenError "Unable to open file "<name>""
  // (OpenReadOnly) or EFCreateError "Unable to create file "<name>"" (CreateOrReplace) when
  // the file cannot be had: missing, not permitted, a directory, a FIFO or a socket, a
  // character device to read (it may have no end), or held by another stream. A create that
  // fails leaves the file it found as it was.
  TFileStream(const std::string& fileName, uint16_t mode);
  // Takes over `descriptor`, open already (and held, where it must be), and closes it when
  // destroyed. A stream that is not `writable` takes no bytes, as one opened OpenReadOnly.
  // `name` is the file's, for the detail of failures.
  TFileStream(int descriptor, bool writable, std::string name = {});
  // Writes what is buffered as far as the file takes it, and closes. Never throws.
  ~TFileStream() override;

  // Return the bytes read or taken and never throw: a failure of the system shows as fewer
  // bytes than asked. Small calls are served from the stream's buffer inline; calls of
  // kDirectSize or more go straight to the file, so a Write of them returns what the file took.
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

  // Seek64 writes what is buffered, then moves; it throws EWriteError "Stream write error" when
  // the file refuses those bytes, and EStreamError "Invalid stream operation" for an unknown
  // origin. Seek is Seek64 and throws ERangeError "Range check error" for a position beyond
  // 2 GiB - 1, which it cannot return.
  int32_t Seek(int32_t offset, uint16_t origin) override;
  int64_t Seek64(int64_t offset, uint16_t origin) override;
  // The position, the buffered bytes counted; moves nothing.
  int64_t GetPosition() override;

  // In-place access to the buffer, for a codec that works straight on it (the calls above copy
  // between it and the caller's memory).
  //  - ReadableBytes() returns the read-ahead, first reading up to kBufferSize bytes when there
  //    is none; empty at the end of the file or when a read fails. Consume(n) takes the first n
  //    of those bytes, as a Read of n would.
  //  - WritableRoom() returns the free part of the buffer, first writing it out when it is
  //    full; empty when the stream takes no bytes. Produce(n) makes the first n bytes placed
  //    there pending, as a Write of them would.
  // Either call ends the buffer's other use, as Read and Write do. A count beyond the span the
  // call returned is a fault of the caller, caught by an assert in debug builds.
  std::span<const uint8_t> ReadableBytes();
  void Consume(size_t count) {
    assert(count <= static_cast<size_t>(readStop_ - readAt_));
    readAt_ += count;
  }
  std::span<uint8_t> WritableRoom();
  void Produce(size_t count) {
    assert(count <= static_cast<size_t>(writeStop_ - writeAt_));
    writeAt_ += count;
  }

  // Writes the buffered bytes now. Throws EWriteError "Stream write error" when the file refused
  // any byte that a Write had taken into the buffer, now or at an earlier flush (a full disk):
  // such a Write counted the bytes as taken, so only Flush can tell.
  void Flush();
  // Writes the buffered bytes now, as far as the file takes them, and returns how many of the
  // bytes that Write calls counted as taken the file has refused since the last call: what a
  // caller who counts what the file holds takes off its count. Flush then raises only for bytes
  // refused after this. Never throws.
  int64_t FlushAndTakeLosses() noexcept;

  // From now on, writes the file to the disk a step behind the writing (see WriteBack), so
  // that little is ever queued for the disk and the final flush waits only for the last steps.
  // For a file that replaces another, written from its start.
  void StartWriteBackAsItGoes() { writeBack_.emplace(); }
  // How many of the file's first bytes are on the disk already: 0 without the write-back.
  int64_t WrittenBack() const { return writeBack_ ? writeBack_->WrittenBack() : 0; }

  // Drops the bytes buffered for writing, unwritten: for an output that is thrown away, which a
  // reader that stopped (a pipe nobody reads) must not hold.
  void DropPendingWrites() noexcept { writeAt_ = buffer_.data(); }

  // Returns whether the file has refused bytes that a Write had taken into the buffer, since
  // FlushAndTakeLosses last took them: what Flush raises for. For a writer that stops at the
  // first refused byte rather than at the end.
  bool WriteRefused() const { return lostBytes_ != 0; }

  // Returns whether a read of the system has failed (an I/O error): Read shows that only as
  // fewer bytes, which a reader takes for the end of the file.
  bool ReadFailed() const { return readError_ != 0; }

  // The system's reason for the first write, else read, that failed, with the file's path (see
  // SystemReason); empty where none failed.
  std::string FailureDetail() const override;

  // Returns whether the file was written since the stream opened it for reading, as archivers
  // tell it: its size, modification or change time is no longer what it was, so that its reads
  // need not have given one content. False for a stream that writes.
  bool ChangedSinceOpened() const;

  std::string ClassName() const override { return "TFileStream"; }

 private:
  int32_t ReadSlow(void* buffer, int32_t count);
  // Reads until `count` bytes, the end of the file or an error; returns how many arrived.
  int32_t ReadFully(uint8_t* out, int32_t count);
  int32_t WriteSlow(const void* buffer, int32_t count);
  // Writes to the file until all `count` bytes are out or it refuses; returns how many went out.
  int32_t Send(const uint8_t* in, int32_t count) noexcept;
  // Writes the buffered bytes; false when the file refused some (those are dropped, and
  // counted for Flush and FlushAndTakeLosses).
  bool FlushWrites() noexcept;
  // Gives the unread read-ahead back, so that the file's offset is the stream's position.
  void DropReadAhead() noexcept;
  // Ends the buffer's write use, writing what it holds; false as FlushWrites.
  bool EndWrites() noexcept;
  // Ends either use of the buffer, so that the file's offset is the stream's position.
  bool Settle() noexcept;

  OwnedDescriptor fd_;
  bool writable_ = false;
  int64_t lostBytes_ = 0;  // refused at a flush, since FlushAndTakeLosses last took them
  std::string name_;       // as given, for the detail of failures
  int readError_ = 0;      // the first failed read's errno
  int writeError_ = 0;     // the first failed write's errno
  // The file's size and times when it was opened for reading.
  struct Version {
    int64_t size = 0;
    int64_t modified = 0;  // nanoseconds since 1970
    int64_t changed = 0;
    bool operator==(const Version&) const = default;
  };
  std::optional<Version> opened_;
  static std::optional<Version> VersionOf(int fd);
  std::optional<WriteBack> writeBack_;
  // One page-aligned buffer (reads into it run at the disk's pace, unlike reads into memory a
  // few bytes past a page start), in one of three states:
  //  - idle: all four cursors at its start;
  //  - read-ahead: the unread bytes [readAt_, readStop_), the write cursors at its start;
  //  - pending writes: [start, writeAt_) waits for the file and writeStop_ is its end; the read
  //    cursors at its start.
  // Outside the pending-writes state writeStop_ equals writeAt_, so the inline Write always
  // takes the slow path there. Cursors are pointers, so that a small call adds to one pointer
  // and reloads no base.
  ByteBuffer buffer_{kBufferSize};
  uint8_t* readAt_ = buffer_.data();
  uint8_t* readStop_ = buffer_.data();
  uint8_t* writeAt_ = buffer_.data();
  uint8_t* writeStop_ = buffer_.data();
};

}  // namespace mime64
