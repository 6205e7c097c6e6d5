// The write-back as a file is written: its steps follow the disk's pace, so that what is on its
// way to the disk, which a cancel or a close waits for, is a moment's worth on a slow disk too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>

#include "platform/disk_flush.h"
#include "temp_dir.h"

namespace mime64 {
namespace {

constexpr int64_t kMiB = 1 << 20;

TEST(PacedStep, IsWhatTheDiskWritesInAQuarterSecondWithinItsBounds) {
  struct Case {
    int64_t bytes, tookMs, step;
  };
  const Case cases[] = {
      {8 * kMiB, 0, 8 * kMiB},     // the step was on the disk already
      {8 * kMiB, 4, 8 * kMiB},     // a fast disk: no more than the most
      {8 * kMiB, 400, 5 * kMiB},   // 20 MiB/s
      {8 * kMiB, 850, 2 * kMiB},   // a USB 2 stick, about 9.4 MiB/s
      {2 * kMiB, 222, 2 * kMiB},   // the same, in its own steps: the step stays
      {1 * kMiB, 5000, 1 * kMiB},  // 200 KiB/s: no less than the least
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes << " bytes in " << c.tookMs << " ms");
    EXPECT_EQ(PacedStep(c.bytes, c.tookMs), c.step);
  }
}

// A test's clock, on which every wait for the disk takes `waitMs`: it is read before and after
// each.
int64_t waitMs = 0;
int64_t WaitsTake() {
  static int64_t now = 0;
  return now += waitMs;
}

// On a disk whose every wait takes two seconds, the steps fall to the least: no more than three
// of them are on their way; on a fast disk they stay at the most.
TEST(WriteBack, KeepsAMomentOfTheDisksPaceOnItsWay) {
  TempDir dir;
  const int fd = ::open(dir.Path("file").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const int64_t size = 64 * kMiB;
  ASSERT_EQ(::ftruncate(fd, size), 0);
  for (const int64_t took : {int64_t{2000}, int64_t{1}}) {
    SCOPED_TRACE(testing::Message() << "each wait takes " << took << " ms");
    waitMs = took;
    WriteBack writeBack(WaitsTake);
    for (int64_t end = kMiB / 4; end <= size; end += kMiB / 4) writeBack.Reached(fd, end);
    const int64_t inFlight = took > 1 ? 3 * kLeastWriteBackStep : 3 * kWriteBackStep;
    EXPECT_GE(writeBack.WrittenBack(), size - inFlight);
    EXPECT_LE(writeBack.WrittenBack(), size - 2 * kLeastWriteBackStep);
  }
  ::close(fd);
}

}  // namespace
}  // namespace mime64
