// The stale cleaner's decision, without a mount: how far a file system's holds reach, from its
// mount's type and options, and when a hidden temporary that no process here holds is provably
// dead.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/mounts.h"
#include "platform/temporary_files.h"
#include "tests/test_support.h"

namespace mime64 {
namespace {

struct ReachCase {
  const char* name;
  const char* type;
  const char* options;
  LockReach reach;
};

class LockReaches : public ::testing::TestWithParam<ReachCase> {};

TEST_P(LockReaches, FromTheMount) {
  const ReachCase& c = GetParam();
  EXPECT_EQ(LockReachOf(c.type, c.options), c.reach);
}

constexpr auto kEvery = LockReach::EveryClient;
constexpr auto kThis = LockReach::ThisClient;

INSTANTIATE_TEST_SUITE_P(
    Mounts, LockReaches,
    ::testing::Values(
        ReachCase{"Ext4", "ext4", "rw,relatime", kEvery},
        ReachCase{"Tmpfs", "tmpfs", "rw,size=2048k", kEvery}, ReachCase{"Unknown", "", "", kEvery},
        // A FUSE file system of this machine's block device: its holds are all there are.
        ReachCase{"ExfatThroughFuse", "fuseblk", "rw,user_id=0,group_id=0", kEvery},
        ReachCase{"Sshfs", "fuse.sshfs", "rw,user_id=0,group_id=0", kThis},
        ReachCase{"PlainFuse", "fuse", "rw", kThis},
        ReachCase{"NfsSharedLocks", "nfs4", "rw,vers=4.2,local_lock=none,addr=10.0.0.1", kEvery},
        ReachCase{"NfsLocalFlock", "nfs", "rw,vers=3,local_lock=flock", kThis},
        ReachCase{"NfsNoLock", "nfs", "rw,vers=3,nolock,local_lock=all", kThis},
        // An option that only begins like the one meant is not it.
        ReachCase{"NfsOtherOption", "nfs", "rw,local_lock=allx", kEvery},
        ReachCase{"Smb", "cifs", "rw,vers=3.1.1", kThis}, ReachCase{"Smb3", "smb3", "rw", kThis},
        ReachCase{"NinePee", "9p", "rw,trans=virtio", kThis}),
    NameOfCase);

struct StaleCase {
  const char* name;
  LockReach reach;
  bool writerIsGone;
  int64_t untouchedFor;
  bool stale;
};

class StaleTemporaries : public ::testing::TestWithParam<StaleCase> {};

// Where the hold reaches every client, an unheld temporary is a dead process's at once; where
// it reaches only this machine, another may be writing it, until a day without a change, unless
// its name tells of a writer of this machine that has ended.
TEST_P(StaleTemporaries, AreRemovedOnlyWhenProvablyDead) {
  const StaleCase& c = GetParam();
  EXPECT_EQ(IsProvablyStale(c.reach, c.writerIsGone, c.untouchedFor), c.stale);
}

INSTANTIATE_TEST_SUITE_P(
    Ages, StaleTemporaries,
    ::testing::Values(StaleCase{"SharedHoldFresh", kEvery, false, 0, true},
                      StaleCase{"SharedHoldOld", kEvery, false, 2 * kUntouchedWhenDead, true},
                      StaleCase{"LocalHoldFresh", kThis, false, 0, false},
                      StaleCase{"LocalHoldAnHour", kThis, false, 3600, false},
                      StaleCase{"LocalHoldJustUnderADay", kThis, false, kUntouchedWhenDead - 1,
                                false},
                      StaleCase{"LocalHoldADay", kThis, false, kUntouchedWhenDead, true},
                      // A clock behind the server's: a change in the future is no age.
                      StaleCase{"LocalHoldFuture", kThis, false, -3600, false},
                      StaleCase{"LocalHoldFreshWriterGone", kThis, true, 0, true}),
    NameOfCase);

// A temporary's name tells this machine and this process: a later cleaning on this machine
// tells a writer that has ended from one that runs, whatever the hold reaches.
TEST(TemporaryNames, TellTheMachineAndTheProcess) {
  const std::string prefix = ".OutFile.bbb.";
  const std::string suffix = "-" + std::to_string(::getpid()) + ".part";
  const std::string name = TemporaryName(prefix);
  ASSERT_TRUE(name.starts_with(prefix) && name.ends_with(suffix)) << name;
  // The number, then the machine in 16 hexadecimal digits.
  const std::string rest = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  const size_t dash = rest.find('-');
  ASSERT_NE(dash, std::string::npos) << name;
  EXPECT_TRUE(dash >= 1 && dash <= 10 && rest.find_first_not_of("0123456789") == dash) << name;
  EXPECT_EQ(rest.size() - dash - 1, 16u) << name;
  EXPECT_EQ(rest.find_first_not_of("0123456789abcdef", dash + 1), std::string::npos) << name;
}

}  // namespace
}  // namespace mime64
