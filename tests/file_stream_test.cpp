// TFileStream: opening and its failures, the exclusive hold, reporting of refused writes, and the
// buffer that serves small calls, in place or through copies.
#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <type_traits>

#include "platform/exceptions.h"
#include "platform/file_stream.h"
#include "platform/signals.h"
#include "platform/worker.h"
#include "tests/seek_target.h"
#include "tests/test_support.h"

namespace mime64 {
namespace {

constexpr uint16_t kOpen = TFileStream::OpenReadOnly;
constexpr uint16_t kCreate = TFileStream::CreateOrReplace;
constexpr int32_t kBuffer = TFileStream::kBufferSize;
constexpr int32_t kDirect = TFileStream::kDirectSize;

static_assert(std::is_nothrow_destructible_v<TFileStream>);

// The message of the failure to open or create `path`, of the type that goes with `mode`.
std::string OpenFailure(const std::string& path, uint16_t mode) {
  if (mode == kOpen) return MessageOf<EFOpenError>([&] { TFileStream stream(path, mode); });
  return MessageOf<EFCreateError>([&] { TFileStream stream(path, mode); });
}

// The line the failure to open or create `name` leaves (see FailureLine).
std::string OpenFailureLine(const std::string& name, uint16_t mode) {
  try {
    TFileStream stream(name, mode);
  } catch (const Exception& e) {
    return FailureLine(e);
  }
  return "<nothing thrown>";
}

// Each failure names the file; where the system told why, its line gives the reason with the
// full path, and else the message.
TEST(FileStreamOpen, FailuresNameTheFileAndTellWhy) {
  TempDir dir;
  const std::string fifo = dir.Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string readOnlyDir = dir.Path("locked");
  std::filesystem::create_directory(readOnlyDir);
  ::chmod(readOnlyDir.c_str(), 0500);
  const TFileStream held(dir.Path("held"), kCreate);
  const struct {
    const char* what;
    std::string path;
    uint16_t mode;
    bool evenForRoot;  // root writes into a read-only directory all the same
    int error;         // the reason told, or 0
  } cases[] = {
      {"missing file", dir.Path("missing"), kOpen, true, ENOENT},
      {"directory", dir.Path(""), kOpen, true, EISDIR},
      {"directory", dir.Path(""), kCreate, true, EISDIR},
      {"FIFO", fifo, kOpen, true, 0},
      {"FIFO", fifo, kCreate, true, 0},
      {"endless device", "/dev/zero", kOpen, true, 0},
      {"missing directory", dir.Path("no/such/file"), kCreate, true, ENOENT},
      {"read-only directory", readOnlyDir + "/file", kCreate, false, EACCES},
      {"file another stream holds", dir.Path("held"), kOpen, true, EBUSY},
  };
  // Opening a FIFO must not wait for a writer: a hang ends the test here instead.
  ::alarm(30);
  for (const auto& c : cases) {
    if (!c.evenForRoot && ::geteuid() == 0) continue;
    SCOPED_TRACE(std::string(c.what) + (c.mode == kOpen ? ", open" : ", create"));
    const std::string verb = c.mode == kOpen ? "open" : "create";
    const std::string message = "Unable to " + verb + " file \"" + c.path + "\"";
    EXPECT_EQ(OpenFailure(c.path, c.mode), message);
    EXPECT_EQ(OpenFailureLine(c.path, c.mode),
              c.error == 0 ? message : c.path + ": " + std::strerror(c.error));
  }
  ::alarm(0);
}

// A relative name is told by its full path, and a line break in a name does not break the line.
TEST(FileStreamOpen, TheReasonsLineHasTheFullPathOnOneLine) {
  const InTempDir folder;
  const std::string here = std::filesystem::current_path().string();
  EXPECT_EQ(OpenFailureLine("two\nlines", kOpen), here + "/two?lines: " + std::strerror(ENOENT));
}

TEST(FileStreamOpen, HoldIsExclusiveAndAFailedCreateEmptiesNothing) {
  for (const uint16_t holderMode : {kOpen, kCreate}) {
    SCOPED_TRACE(holderMode == kOpen ? "held for reading" : "held after a create");
    TempDir dir;
    const std::string path = dir.Path("held");
    WriteWholeFile(path, "precious bytes");
    {
      TFileStream holder(path, holderMode);
      if (holderMode == kCreate) {
        holder.WriteBuffer("precious bytes", 14);
        holder.Flush();
      }
      EXPECT_EQ(OpenFailure(path, kOpen), "Unable to open file \"" + path + "\"");
      EXPECT_EQ(OpenFailure(path, kCreate), "Unable to create file \"" + path + "\"");
      EXPECT_EQ(ReadWholeFile(path), "precious bytes");
    }
    // Freeing the holder ends the hold.
    TFileStream again(path, kOpen);
    EXPECT_EQ(again.GetSize(), 14);
  }
}

// NFS refuses an exclusive lock on a descriptor open for reading only: such a stream holds its
// file with a shared lock, which still keeps writers out.
TEST(FileStreamOpen, ReadOnlyStreamHoldsWhereExclusiveLocksAreRefused) {
  TempDir dir;
  const std::string path = dir.Path("shared");
  WriteWholeFile(path, "precious bytes");
  {
    const InjectedFailure nfs(FaultyCall::ExclusiveLock, EBADF, 1);
    TFileStream reader(path, kOpen);
    EXPECT_EQ(reader.GetSize(), 14);
    EXPECT_EQ(OpenFailure(path, kCreate), "Unable to create file \"" + path + "\"");
    EXPECT_EQ(ReadWholeFile(path), "precious bytes");
  }
  // Any other refusal of the lock is a file held elsewhere.
  const InjectedFailure held(FaultyCall::ExclusiveLock, EWOULDBLOCK, 1);
  EXPECT_EQ(OpenFailure(path, kOpen), "Unable to open file \"" + path + "\"");
}

TEST(FileStreamOpen, CreateReplacesAnExistingFile) {
  TempDir dir;
  const std::string path = dir.Path("old");
  WriteWholeFile(path, std::string(100, 'x'));
  {
    TFileStream stream(path, kCreate);
    EXPECT_EQ(stream.GetSize(), 0);
    stream.WriteBuffer("abc", 3);
  }
  EXPECT_EQ(ReadWholeFile(path), "abc");
}

TEST(FileStreamOpen, ReadOnlyStreamTakesNoBytes) {
  TempDir dir;
  const std::string path = dir.Path("ro");
  WriteWholeFile(path, "abcdef");
  TFileStream stream(path, kOpen);
  const std::string big(kDirect, 'z');
  EXPECT_EQ(stream.Write("12", 2), 0);
  EXPECT_EQ(stream.Write(big.data(), kDirect), 0);
  EXPECT_EQ(MessageOf<EWriteError>([&] { stream.WriteByte('1'); }), "Stream write error");
  char got[6] = {};
  EXPECT_EQ(stream.Read(got, 6), 6);
  EXPECT_EQ(std::string(got, 6), "abcdef");
  EXPECT_EQ(ReadWholeFile(path), "abcdef");
}

TEST(FileStreamWrite, RefusedBytesAreReported) {
  // Devices are not held, so tests beside this one may use /dev/full at the same time.
  auto full = std::make_unique<TFileStream>("/dev/full", kCreate);
  // A small write is only buffered: Flush is where the refusal shows.
  EXPECT_EQ(full->Write("abcd", 4), 4);
  EXPECT_FALSE(full->WriteRefused());
  EXPECT_EQ(full->FlushAndTakeLosses(), 4);
  EXPECT_FALSE(full->WriteRefused());
  EXPECT_EQ(full->Write("abcd", 4), 4);
  EXPECT_EQ(MessageOf<EWriteError>([&] { full->Flush(); }), "Stream write error");
  EXPECT_TRUE(full->WriteRefused());
  // With the system's reason.
  EXPECT_EQ(full->FailureDetail(), std::string("/dev/full: ") + std::strerror(ENOSPC));
  // A large one goes straight to the file and reports what it took, even after small ones
  // have put the stream to buffering.
  const std::string big(kDirect, 'z');
  EXPECT_LT(full->Write(big.data(), kDirect), kDirect);
  // Bytes the destructor cannot write are lost without an exception.
  EXPECT_EQ(full->Write("efgh", 4), 4);
  EXPECT_NO_THROW(full.reset());
}

TEST(FileStreamWrite, LargeWritesGoStraightToTheFile) {
  TempDir dir;
  const std::string path = dir.Path("out");
  TFileStream stream(path, kCreate);
  ASSERT_EQ(stream.Write("abcd", 4), 4);
  EXPECT_EQ(ReadWholeFile(path), "");  // still in the buffer
  const std::string big(kDirect, 'z');
  ASSERT_EQ(stream.Write(big.data(), kDirect), kDirect);
  EXPECT_TRUE(ReadWholeFile(path) == "abcd" + big);  // the buffered bytes went first
  EXPECT_EQ(stream.GetPosition(), 4 + kDirect);
}

TEST(FileStreamWrite, DestructorWritesWhatIsBuffered) {
  TempDir dir;
  const std::string path = dir.Path("out");
  {
    TFileStream stream(path, kCreate);
    for (char c : std::string("0123456789")) stream.WriteByte(static_cast<uint8_t>(c));
    EXPECT_EQ(stream.GetPosition(), 10);
  }
  EXPECT_EQ(ReadWholeFile(path), "0123456789");
}

// Positions past 2 GiB - 1 are beyond the 32-bit Seek but within Seek64 and the size.
TEST(FileStreamSeek, LargePositions) {
  TempDir dir;
  const std::string path = dir.Path("sparse");
  constexpr int64_t kThreeGiB = int64_t{3} << 30;
  WriteWholeFile(path, "");
  std::filesystem::resize_file(path, kThreeGiB);
  TFileStream stream(path, kOpen);
  EXPECT_EQ(stream.GetSize(), kThreeGiB);
  EXPECT_EQ(stream.Seek64(-1, TStream::FromEnd), kThreeGiB - 1);
  EXPECT_EQ(stream.GetPosition(), kThreeGiB - 1);
  EXPECT_EQ(MessageOf<ERangeError>([&] { stream.Seek(0, TStream::FromCurrent); }),
            "Range check error");
  EXPECT_EQ(stream.Seek(5, TStream::FromBeginning), 5);
}

// 4-byte writes past the end of the buffer, then 4-byte reads back across it, with writes
// between the reads while read-ahead is pending.
TEST(FileStreamBuffering, FourByteCallsAcrossTheBuffer) {
  TempDir dir;
  const std::string path = dir.Path("words");
  constexpr int32_t kWords = kBuffer / 4 + 3;
  std::string model;
  {
    TFileStream stream(path, kCreate);
    for (int32_t i = 0; i < kWords; ++i) {
      ASSERT_EQ(stream.Write(&i, 4), 4);
      model.append(reinterpret_cast<const char*>(&i), 4);
    }
    EXPECT_EQ(stream.GetPosition(), int64_t{kWords} * 4);
    EXPECT_EQ(stream.GetSize(), int64_t{kWords} * 4);

    stream.SetPosition(0);
    for (int32_t i = 0; i < kWords; ++i) {
      int32_t word = -1;
      ASSERT_EQ(stream.Read(&word, 4), 4) << i;
      if (i % 65536 == 65535) {
        // Overwrite the next word, then read the one after it.
        ASSERT_EQ(stream.GetPosition(), int64_t{i + 1} * 4);
        ASSERT_EQ(stream.Write("WXYZ", 4), 4);
        model.replace(static_cast<size_t>(i + 1) * 4, 4, "WXYZ");
        ASSERT_EQ(stream.GetPosition(), int64_t{i + 2} * 4);
        ++i;
      } else {
        ASSERT_EQ(word, i);
      }
    }
    int32_t past = 0;
    EXPECT_EQ(stream.Read(&past, 4), 0);
    EXPECT_EQ(stream.GetSize(), int64_t{kWords} * 4);
  }
  EXPECT_TRUE(ReadWholeFile(path) == model);
}

// The in-place calls see and move the same cursors as Read, Write and Seek: the bytes they show
// are the stream's next ones, and what they consume or produce moves its position.
TEST(FileStreamInPlace, ReadableBytesFollowTheReadCursor) {
  TempDir dir;
  const std::string path = dir.Path("text");
  const std::string content = RandomBytes(kBuffer + 10, 3);
  WriteWholeFile(path, content);
  TFileStream stream(path, kOpen);
  const auto rest = [&](std::span<const uint8_t> bytes, size_t from) {
    return std::string(bytes.begin(), bytes.end()) == content.substr(from, bytes.size());
  };
  char got[4] = {};
  ASSERT_EQ(stream.Read(got, 3), 3);
  std::span<const uint8_t> bytes = stream.ReadableBytes();
  EXPECT_EQ(bytes.size(), size_t{kBuffer} - 3);
  EXPECT_TRUE(rest(bytes, 3));
  stream.Consume(5);
  EXPECT_EQ(stream.GetPosition(), 8);
  ASSERT_EQ(stream.Read(got, 4), 4);
  EXPECT_EQ(std::string(got, 4), content.substr(8, 4));
  stream.Consume(stream.ReadableBytes().size());
  EXPECT_EQ(stream.GetPosition(), kBuffer);
  // An empty read-ahead is read again; at the end of the file nothing comes.
  bytes = stream.ReadableBytes();
  EXPECT_EQ(bytes.size(), 10u);
  EXPECT_TRUE(rest(bytes, kBuffer));
  stream.Consume(10);
  EXPECT_TRUE(stream.ReadableBytes().empty());
  EXPECT_EQ(stream.Read(got, 1), 0);
  EXPECT_EQ(stream.GetPosition(), kBuffer + 10);
  // A seek drops the read-ahead; a read-only stream gives no room to write.
  stream.SetPosition(1);
  EXPECT_TRUE(rest(stream.ReadableBytes(), 1));
  EXPECT_TRUE(stream.WritableRoom().empty());
  EXPECT_EQ(stream.GetPosition(), 1);
}

TEST(FileStreamInPlace, WritableRoomFollowsTheWriteCursor) {
  TempDir dir;
  const std::string path = dir.Path("out");
  TFileStream stream(path, kCreate);
  ASSERT_EQ(stream.Write("ab", 2), 2);
  std::span<uint8_t> room = stream.WritableRoom();
  ASSERT_EQ(room.size(), size_t{kBuffer} - 2);
  std::memcpy(room.data(), "cdef", 4);
  stream.Produce(4);
  EXPECT_EQ(stream.GetPosition(), 6);
  ASSERT_EQ(stream.Write("g", 1), 1);
  EXPECT_EQ(ReadWholeFile(path), "");  // all of it still in the buffer
  EXPECT_EQ(stream.GetSize(), 7);
  EXPECT_EQ(ReadWholeFile(path), "abcdefg");

  // A full buffer goes to the file before the room is given again.
  std::string model = "abcdefg";
  for (int round = 0; round < 2; ++round) {
    room = stream.WritableRoom();
    ASSERT_FALSE(room.empty());
    std::memset(room.data(), 'x' + round, room.size());
    model.append(room.size(), static_cast<char>('x' + round));
    stream.Produce(room.size());
  }
  EXPECT_EQ(ReadWholeFile(path).size(), size_t{kBuffer} + 7);
  EXPECT_EQ(stream.GetPosition(), static_cast<int64_t>(model.size()));

  // Room asked for while read-ahead is pending starts at the read position.
  stream.SetPosition(1);
  ASSERT_FALSE(stream.ReadableBytes().empty());
  stream.Consume(2);
  room = stream.WritableRoom();
  room[0] = 'Z';
  stream.Produce(1);
  model[3] = 'Z';
  EXPECT_EQ(stream.GetPosition(), 4);
  stream.Flush();
  EXPECT_TRUE(ReadWholeFile(path) == model);
}

TEST(FileStreamInPlace, AFullDeviceRefusesTheProducedBytes) {
  TFileStream full("/dev/full", kCreate);
  const std::span<uint8_t> room = full.WritableRoom();
  ASSERT_EQ(room.size(), size_t{kBuffer});
  full.Produce(room.size());
  EXPECT_TRUE(full.WritableRoom().empty());
  EXPECT_TRUE(full.WriteRefused());
  EXPECT_EQ(MessageOf<EWriteError>([&] { full.Flush(); }), "Stream write error");
}

// Reads, writes, seeks, positions and sizes in a random order, with counts on both sides of the
// direct threshold and of the buffer's size, against a string that does the same.
TEST(FileStreamBuffering, RandomMixMatchesAModel) {
  TempDir dir;
  const std::string path = dir.Path("mixed");
  const int32_t counts[] = {1,       2,           3,           4,       4,          4,
                            4,       5,           7,           100,     4096,       kDirect - 1,
                            kDirect, kDirect + 1, kBuffer - 1, kBuffer, kBuffer + 3};
  const std::string pool = RandomBytes(kBuffer + 4096, 1);
  std::mt19937 random(2);
  std::string model;
  int64_t position = 0;
  {
    TFileStream stream(path, kCreate);
    for (int step = 0; step < 800; ++step) {
      SCOPED_TRACE(step);
      const int32_t count = counts[random() % std::size(counts)];
      switch (random() % 5) {
        case 0:
        case 1: {
          const char* bytes = pool.data() + random() % 4096;
          ASSERT_EQ(stream.Write(bytes, count), count);
          if (position + count > static_cast<int64_t>(model.size())) {
            model.resize(static_cast<size_t>(position + count));
          }
          std::memcpy(model.data() + position, bytes, static_cast<size_t>(count));
          position += count;
          break;
        }
        case 2: {
          std::string got(static_cast<size_t>(count), '\0');
          const std::string expected =
              model.substr(static_cast<size_t>(position), static_cast<size_t>(count));
          ASSERT_EQ(stream.Read(got.data(), count), static_cast<int32_t>(expected.size()));
          ASSERT_TRUE(got.compare(0, expected.size(), expected) == 0);
          position += static_cast<int64_t>(expected.size());
          break;
        }
        case 3: {
          const int64_t size = static_cast<int64_t>(model.size());
          const int64_t target = static_cast<int64_t>(random() % (model.size() + 1));
          const uint16_t origin = static_cast<uint16_t>(random() % 3);
          const int64_t base = *SeekTarget(0, origin, position, size);
          ASSERT_EQ(stream.Seek(static_cast<int32_t>(target - base), origin), target);
          position = target;
          break;
        }
        default:
          ASSERT_EQ(stream.GetPosition(), position);
          ASSERT_EQ(stream.GetSize(), static_cast<int64_t>(model.size()));
          ASSERT_EQ(stream.GetPosition(), position);
      }
    }
    stream.Flush();
  }
  ASSERT_TRUE(ReadWholeFile(path) == model);

  // The same bytes through a read-only stream, in counts of every size.
  TFileStream reader(path, kOpen);
  std::string back;
  std::string chunk(kBuffer + 3, '\0');
  for (int32_t got = 1; got > 0;) {
    got = reader.Read(chunk.data(), counts[random() % std::size(counts)]);
    back.append(chunk.data(), static_cast<size_t>(got));
  }
  EXPECT_TRUE(back == model);
}

// A signal whose handler lets system calls fail (EINTR), outside any command, interrupts the
// stream's reads and writes over a pipe again and again, mid-way and before any byte moved:
// each is made again, and every byte goes through.
TEST(FileStreamSignals, InterruptedTransfersGoOn) {
  struct sigaction interrupt {};
  interrupt.sa_handler = [](int) {};
  sigemptyset(&interrupt.sa_mask);
  struct sigaction was {};
  ASSERT_EQ(::sigaction(SIGUSR1, &interrupt, &was), 0);
  const std::string bytes = RandomBytes(4 << 20, 8);
  for (const bool reading : {false, true}) {
    SCOPED_TRACE(reading ? "reading" : "writing");
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const pthread_t stream = ::pthread_self();
    std::string moved;
    // The other end, in small pieces, interrupting the stream after each.
    std::thread other([&] {
      char piece[4096];
      for (size_t at = 0; reading ? at < bytes.size() : true; at += sizeof piece) {
        if (reading) {
          ASSERT_EQ(::write(ends[1], bytes.data() + at, sizeof piece), ssize_t{sizeof piece});
        } else {
          const ssize_t n = ::read(ends[0], piece, sizeof piece);
          if (n <= 0) break;
          moved.append(piece, static_cast<size_t>(n));
        }
        ::pthread_kill(stream, SIGUSR1);
      }
      if (reading) ::close(ends[1]);
    });
    const auto size = static_cast<int32_t>(bytes.size());
    if (reading) {
      TFileStream in(ends[0], false);
      std::string buffer(bytes.size(), '\0');
      EXPECT_EQ(in.Read(buffer.data(), size), size);
      EXPECT_FALSE(in.ReadFailed());
      other.join();
      EXPECT_TRUE(buffer == bytes);
    } else {
      {
        TFileStream out(ends[1], true);
        EXPECT_EQ(out.Write(bytes.data(), size), size);
      }
      other.join();
      ::close(ends[0]);
      EXPECT_TRUE(moved == bytes);
    }
  }
  ::sigaction(SIGUSR1, &was, nullptr);
}

// Within a command, an ending signal ends a read that waits (a stalled network disk; here a pipe
// nobody writes to), whether it comes while the read waits or just before: the read shows as
// failed, and the process then ends by the signal.
TEST(FileStreamSignals, AnEndingSignalEndsABlockedRead) {
  const auto blocked = [] {
    ::alarm(30);  // a hang fails the case rather than the run
    int ends[2];
    if (::pipe(ends) != 0) std::_Exit(2);
    RunOnWorker([&] {
      std::thread([] {
        ::usleep(50'000);
        ::kill(::getpid(), SIGTERM);
      }).detach();
      TFileStream in(ends[0], false);
      char buffer[100];
      const int32_t got = in.Read(buffer, sizeof buffer);
      std::fprintf(stderr, "%d bytes, %s\n", got, in.ReadFailed() ? "failed" : "not failed");
    });
    std::_Exit(0);
  };
  EXPECT_EXIT(blocked(), ::testing::KilledBySignal(SIGTERM), "0 bytes, failed");
}

// Within a command, an ending signal stops a long write between its calls, though none of them
// blocks long enough to be interrupted: each may take long on a slow disk (here a pipe read
// slowly), and the command must heed the signal within a second. Without that the write goes
// on, and the signal comes again after a second and ends the process before the command heeds.
TEST(FileStreamSignals, AnEndingSignalStopsALongWriteBetweenItsCalls) {
  const auto writing = [] {
    ::alarm(30);  // a hang fails the case rather than the run
    int ends[2];
    if (::pipe(ends) != 0) std::_Exit(2);
    RunOnWorker([&] {
      std::thread reader([&] {
        char piece[4096];
        bool told = false;
        while (::read(ends[0], piece, sizeof piece) > 0) {
          if (!told) ::kill(::getpid(), SIGTERM);
          told = true;
          ::usleep(1000);
        }
      });
      const std::string bytes(16 << 20, 'x');
      int32_t sent = 0;
      {
        TFileStream out(ends[1], true);
        sent = out.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
      }
      reader.join();
      std::fprintf(stderr, "%s after %d bytes\n", sent < (1 << 20) ? "stopped" : "went on", sent);
    });
    std::_Exit(0);
  };
  EXPECT_EXIT(writing(), ::testing::KilledBySignal(SIGTERM), "stopped after");
}

}  // namespace
}  // namespace mime64
