// OutputFile: what each kind of target becomes after a commit, and after none; the new file's
// failures (injected where only other file systems fail); the flush of a replaced file; what a
// replaced file keeps, and what it must not (a default ACL, set-id bits, a file capability);
// stale temporaries; long names and deep paths; names of descriptors, this process's and
// others'; shared folders and the links planted there; names without case.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/disk_flush.h"
#include "platform/exceptions.h"
#include "platform/file_stream.h"
#include "platform/output_file.h"
#include "platform/output_names.h"
#include "tests/test_support.h"

namespace mime64 {
namespace {

namespace fs = std::filesystem;
using Links = OutputFile::Links;

void WriteAndMaybeCommit(const std::string& name, Links links, bool commit) {
  OutputFile output(name, links);
  output.Stream().WriteBuffer("new", 3);
  if (commit) output.Commit();
}

struct TargetCase {
  const char* name;
  std::function<void()> make;  // makes "target" (and "other") in the working directory
  Links links;
  std::string committed;  // what "target" reads after a commit
  std::string dropped;    // and after none; "<missing>" when no file is there
  std::string other;      // what "other" reads after either, "" when it is not made
};

const auto kNoTarget = [] {};
const auto kFile = [] { WriteWholeFile("target", "old"); };
const auto kLink = [] {
  WriteWholeFile("other", "old");
  fs::create_symlink("other", "target");
};
const auto kDanglingLink = [] { fs::create_symlink("other", "target"); };

class OutputFileTargets : public ::testing::TestWithParam<TargetCase> {
  InTempDir workDir_;
};

std::string Contents(const std::string& name) {
  return fs::exists(name) ? ReadWholeFile(name) : "<missing>";
}

// The names in `folder`.
std::set<std::string> NamesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// While it lives, the process lacks `capability` (none for -1) in its effective set.
class EffectiveCapabilityDropped {
 public:
  explicit EffectiveCapabilityDropped(int capability) : capability_(capability) {
    if (capability_ >= 0) Change(false);
  }
  ~EffectiveCapabilityDropped() {
    if (capability_ >= 0) Change(true);
  }
  EffectiveCapabilityDropped(const EffectiveCapabilityDropped&) = delete;
  EffectiveCapabilityDropped& operator=(const EffectiveCapabilityDropped&) = delete;

 private:
  void Change(bool on) const {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
    const uint32_t bit = 1u << (capability_ % 32);
    uint32_t& effective = data[capability_ / 32].effective;
    effective = on ? effective | bit : effective & ~bit;
    ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
  }
  int capability_;
};

TEST_P(OutputFileTargets, CommitPutsTheFileInPlaceAndNoCommitLeavesAll) {
  const TargetCase& c = GetParam();
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "committed" : "dropped");
    c.make();
    const std::set<std::string> before = Names();
    WriteAndMaybeCommit("target", c.links, commit);
    EXPECT_EQ(Contents("target"), commit ? c.committed : c.dropped);
    if (!c.other.empty()) {
      EXPECT_EQ(Contents("other"), commit ? c.other : "old");
    }
    // No stray file, and no new name but the one committed.
    std::set<std::string> after = Names();
    after.insert("target");
    std::set<std::string> expected = before;
    expected.insert("target");
    if (c.links == Links::Follow && commit) expected.insert("other");
    EXPECT_EQ(after, expected);
    fs::remove("target");
    fs::remove("other");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OutputFileTargets,
    ::testing::Values(
        TargetCase{"NoFile", kNoTarget, Links::Replace, "new", "<missing>", ""},
        TargetCase{"File", kFile, Links::Replace, "new", "old", ""},
        TargetCase{"LinkReplaced", kLink, Links::Replace, "new", "old", "old"},
        TargetCase{"LinkFollowed", kLink, Links::Follow, "new", "old", "new"},
        TargetCase{"DanglingLinkReplaced", kDanglingLink, Links::Replace, "new", "<missing>", ""},
        TargetCase{"DanglingLinkFollowed", kDanglingLink, Links::Follow, "new", "<missing>", ""}),
    NameOfCase);

class OutputFileTest : public ::testing::Test {
  InTempDir workDir_;
};

TEST_F(OutputFileTest, HoldsTheFileItReplacesUntilItIsGone) {
  WriteWholeFile("target", "old");
  {
    OutputFile output("target", Links::Replace);
    EXPECT_THROW(TFileStream("target", TFileStream::OpenReadOnly), EFOpenError);
    EXPECT_THROW(OutputFile("target", Links::Follow), EFCreateError);
    output.Commit();
  }
  EXPECT_NO_THROW(TFileStream("target", TFileStream::OpenReadOnly));
}

// The replaced file is only read: opened for writing, an overlay would copy all of it up from
// its lower layer first. It is held all the same, exclusively also where the file system takes
// an exclusive lock only on a descriptor open for writing (NFS): a reader that gets only a
// shared lock there is kept out.
TEST_F(OutputFileTest, HoldsTheFileItReplacesOpenForReadingOnly) {
  WriteWholeFile("target", "old");
  struct stat target {};
  ASSERT_EQ(::stat("target", &target), 0);
  for (const bool nfs : {false, true}) {
    SCOPED_TRACE(nfs ? "exclusive locks need writing" : "plain");
    std::optional<InjectedFailure> refused;
    if (nfs) refused.emplace(FaultyCall::ExclusiveLock, EBADF, 1);
    OutputFile output("target", Links::Replace);
    if (!nfs) {
      for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename());
        struct stat info {};
        if (::fstat(fd, &info) == 0 && info.st_ino == target.st_ino &&
            info.st_dev == target.st_dev) {
          EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
        }
      }
    }
    refused.emplace(FaultyCall::ExclusiveLock, EBADF, 1);
    EXPECT_THROW(TFileStream("target", TFileStream::OpenReadOnly), EFOpenError);
  }
  EXPECT_EQ(ReadWholeFile("target"), "old");
}

TEST_F(OutputFileTest, AHeldFileIsRefusedAndLeft) {
  WriteWholeFile("target", "old");
  TFileStream holder("target", TFileStream::OpenReadOnly);
  EXPECT_EQ(MessageOf<EFCreateError>([] { OutputFile("target", Links::Replace); }),
            "Unable to create file \"target\"");
  EXPECT_EQ(ReadWholeFile("target"), "old");
}

TEST_F(OutputFileTest, WhatIsNoOutputIsRefused) {
  fs::create_directory("folder");
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  fs::create_symlink("loop", "loop");
  for (const std::string name : {"folder", "fifo", "loop", "missing/target"}) {
    SCOPED_TRACE(name);
    for (const Links links : {Links::Replace, Links::Follow}) {
      if (name == "loop" && links == Links::Replace) continue;  // a link is replaced
      EXPECT_EQ(MessageOf<EFCreateError>([&] { OutputFile(name, links); }),
                "Unable to create file \"" + name + "\"");
    }
  }
  EXPECT_EQ(Names(), (std::set<std::string>{"fifo", "folder", "loop"}));
}

// A device is written in place, and a commit tells when it refused the bytes.
TEST_F(OutputFileTest, CharacterDevicesAreWrittenInPlace) {
  {
    OutputFile output("/dev/null", Links::Follow);
    EXPECT_TRUE(output.InPlace());
    output.Stream().WriteBuffer("new", 3);
    EXPECT_NO_THROW(output.Commit());
  }
  OutputFile full("/dev/full", Links::Follow);
  full.Stream().WriteBuffer("new", 3);
  EXPECT_EQ(MessageOf<EWriteError>([&] { full.Commit(); }), "Stream write error");
}

// Unnamed files refused, as on exFAT or FUSE: the new file gets a hidden name.
InjectedFailure NoUnnamedFiles() { return InjectedFailure(FaultyCall::Create, EOPNOTSUPP, 1); }

// Every way to make the new file, each as the next test's scope: unnamed, then hidden.
struct NewFileWay {
  const char* name;
  bool hidden;
};
const NewFileWay kWays[] = {{"Unnamed", false}, {"Hidden", true}};

class OutputFileWays : public ::testing::TestWithParam<NewFileWay> {
 protected:
  // Runs `act` with the new file made the way of the case.
  void WithWay(const std::function<void()>& act) {
    if (!GetParam().hidden) return act();
    const InjectedFailure hidden = NoUnnamedFiles();
    act();
  }

 private:
  InTempDir workDir_;
};

// A failure of the system at create, flush or close fails the command, leaves the old file (or
// none) and no stray; a failure that comes only at the commit raises EWriteError.
TEST_P(OutputFileWays, LateFailuresLeaveTheOldFile) {
  const struct {
    const char* what;
    FaultyCall call;
    int error;
    bool atCommit;
  } cases[] = {
      {"no room for the new file", FaultyCall::Create, ENOSPC, false},
      {"over quota", FaultyCall::Create, EDQUOT, false},
      {"FUSE says no", FaultyCall::Create, EPERM, false},
      {"flush to the disk fails", FaultyCall::SyncData, EIO, true},
      {"a network disk full at close", FaultyCall::Close, ENOSPC, true},
  };
  for (const auto& c : cases) {
    for (const bool earlier : {true, false}) {
      // A new file is not flushed: nothing fails it there. A hidden name's create failing
      // (after the unnamed one's) is a case of the fault suite, on a real file system.
      if ((c.call == FaultyCall::SyncData && !earlier) ||
          (c.call == FaultyCall::Create && GetParam().hidden)) {
        continue;
      }
      SCOPED_TRACE(std::string(c.what) + (earlier ? ", over an earlier file" : ", no file yet"));
      if (earlier) WriteWholeFile("target", "old");
      const std::set<std::string> before = Names();
      WithWay([&] {
        const InjectedFailure failure(c.call, c.error);
        if (!c.atCommit) {
          EXPECT_THROW(OutputFile("target", Links::Replace), EFCreateError);
          return;
        }
        OutputFile output("target", Links::Replace);
        output.Stream().WriteBuffer("new", 3);
        EXPECT_EQ(MessageOf<EWriteError>([&] { output.Commit(); }), "Stream write error");
      });
      EXPECT_EQ(Names(), before);
      if (earlier) {
        EXPECT_EQ(ReadWholeFile("target"), "old");
      }
      fs::remove("target");
    }
  }
}

// What a flush's callback throws to stop it.
struct Stop {};

// A replaced file is written to the disk before it takes the name, and the flush is told from
// what is there already to all of the file; a stop there leaves the old file. A new file is not
// flushed.
TEST_P(OutputFileWays, FlushOfAReplacedFileIsTold) {
  // More than the write-back's first steps: told at least twice.
  const std::string content = RandomBytes(9 << 20, 4);
  for (const bool earlier : {true, false}) {
    for (const bool stop : {false, true}) {
      if (stop && !earlier) continue;
      SCOPED_TRACE(std::string(earlier ? "replaced" : "new") + (stop ? ", stopped" : ""));
      if (earlier) WriteWholeFile("target", "old");
      const std::set<std::string> before = Names();
      std::vector<std::pair<int64_t, int64_t>> told;
      WithWay([&] {
        OutputFile output("target", Links::Replace);
        output.Stream().WriteBuffer(content.data(), static_cast<int32_t>(content.size()));
        const auto tell = [&](int64_t done, int64_t total) {
          told.emplace_back(done, total);
          if (stop && told.size() == 2) throw Stop();
        };
        if (stop) {
          EXPECT_THROW(output.Commit(tell), Stop);
        } else {
          output.Commit(tell);
        }
      });
      if (!earlier) {
        EXPECT_TRUE(told.empty());
      } else {
        ASSERT_GE(told.size(), 2u);
        const int64_t size = static_cast<int64_t>(content.size());
        EXPECT_LT(told.front().first, size);
        EXPECT_EQ(told.front().second, size);
        for (size_t i = 1; i < told.size(); ++i) EXPECT_GT(told[i].first, told[i - 1].first);
        if (!stop) {
          EXPECT_EQ(told.back(), std::make_pair(size, size));
        }
      }
      if (stop && earlier) {
        EXPECT_EQ(Names(), before);
        EXPECT_EQ(ReadWholeFile("target"), "old");
      } else {
        EXPECT_TRUE(ReadWholeFile("target") == content);
      }
      fs::remove("target");
    }
  }
}

// A temporary name that no process holds was left by a killed one, and the next commit to the
// same target removes it; a held one, another user's and names of another pattern stay.
TEST_P(OutputFileWays, StaleTemporariesOfTheTargetAreRemoved) {
  const std::set<std::string> kept = {".target.12a.part", ".other.1.part", ".target.1.part.x",
                                      ".target..part",    "target.1.part", ".target.77.part"};
  for (const std::string& name : kept) WriteWholeFile(name, "someone's");
  WriteWholeFile(".target.1234.part", "stale");
  WriteWholeFile(".target.99.part", "stale");
  // A running peer's temporary, held as outputs are.
  const int peer = ::open(".target.77.part", O_RDONLY);
  ASSERT_EQ(::flock(peer, LOCK_EX), 0);
  std::set<std::string> expected = kept;
  if (::geteuid() == 0) {
    WriteWholeFile(".target.5.part", "another user's");
    ASSERT_EQ(::chown(".target.5.part", 65534, 65534), 0);
    expected.insert(".target.5.part");
  }
  WithWay([] { WriteAndMaybeCommit("target", Links::Replace, true); });
  ::close(peer);
  expected.insert("target");
  EXPECT_EQ(Names(), expected);
}

// Names up to the longest the file system takes, in one-byte and two-byte characters, are
// replaced: the temporary name is cut to fit, never inside a character.
TEST_P(OutputFileWays, LongestNamesCanBeReplaced) {
  for (const size_t length : {238, 250, 254, 255}) {
    for (const std::string letter : {"x", "ж"}) {
      std::string name;
      while (name.size() + letter.size() <= length) name += letter;
      SCOPED_TRACE(std::to_string(name.size()) + " bytes of " + letter);
      WriteWholeFile(name, "old");
      WithWay([&] {
        OutputFile output(name, Links::Follow);
        for (const std::string& entry : Names()) {
          if (entry == name) continue;
          // ".", the name cut at a character, ".", a number, ".part".
          EXPECT_LE(entry.size(), 255u);
          const std::string base = entry.substr(1, entry.rfind('.', entry.size() - 6) - 1);
          EXPECT_EQ(name.compare(0, base.size(), base), 0) << entry;
          EXPECT_NE(static_cast<uint8_t>(name[base.size()]) & 0xC0, 0x80) << entry;
        }
        output.Stream().WriteBuffer("new", 3);
        output.Commit();
      });
      EXPECT_EQ(ReadWholeFile(name), "new");
      EXPECT_EQ(Names(), std::set<std::string>{name});
      fs::remove(name);
    }
  }
}

// The replaced file's extended attributes, ACL and permission bits stay, and the ACL's mask
// does not become the group's bits.
TEST_P(OutputFileWays, ReplacedFileKeepsItsAttributesAndAcl) {
  WriteWholeFile("target", "old");
  if (::setxattr("target", "user.origin", "camera", 6, 0) != 0) {
    GTEST_SKIP() << "no user extended attributes on this file system";
  }
  ::chmod("target", 0640);
  if (std::system("setfacl -m u:65534:rw,m::rw target 2>/dev/null") != 0) {
    GTEST_SKIP() << "setfacl is missing (package acl) or ACLs are off here";
  }
  RunShell("getfacl -cp target > acl.before");
  WithWay([] { WriteAndMaybeCommit("target", Links::Replace, true); });
  EXPECT_EQ(ReadWholeFile("target"), "new");
  char value[16] = {};
  EXPECT_EQ(::getxattr("target", "user.origin", value, sizeof value), 6);
  EXPECT_STREQ(value, "camera");
  RunShell("getfacl -cp target > acl.after");
  EXPECT_EQ(ReadWholeFile("acl.after"), ReadWholeFile("acl.before"));
}

// A folder's default ACL is for new files: a replaced file without an ACL gets none, so that
// the user the default names gains nothing; a new file gets it.
TEST_P(OutputFileWays, ReplacedFileGetsNoDefaultAcl) {
  fs::create_directory("shared");
  if (std::system("setfacl -d -m u:65534:rw shared 2>/dev/null") != 0) {
    GTEST_SKIP() << "setfacl is missing (package acl) or ACLs are off here";
  }
  WriteWholeFile("shared/target", "old");
  ::chmod("shared/target", 0640);
  RunShell("setfacl -b shared/target");
  WithWay([] {
    WriteAndMaybeCommit("shared/target", Links::Replace, true);
    WriteAndMaybeCommit("shared/fresh", Links::Replace, true);
  });
  EXPECT_EQ(ReadWholeFile("shared/target"), "new");
  EXPECT_LT(::getxattr("shared/target", "system.posix_acl_access", nullptr, 0), 0);
  struct stat info {};
  ASSERT_EQ(::stat("shared/target", &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_GT(::getxattr("shared/fresh", "system.posix_acl_access", nullptr, 0), 0);
}

// A path just within PATH_MAX, whose hidden names beside it would not be: made and replaced
// all the same.
TEST_P(OutputFileWays, ADeepPathCanBeReplaced) {
  std::string deep;
  for (int depth = 0; depth < 20; ++depth) deep += std::string(199, 'd') + "/";
  fs::create_directories(deep);
  const std::string name(4090 - deep.size(), 'f');
  deep += name;
  WithWay([&] {
    WriteAndMaybeCommit(deep, Links::Replace, true);
    WriteWholeFile(deep, "old");
    WriteAndMaybeCommit(deep, Links::Replace, true);
  });
  EXPECT_EQ(ReadWholeFile(deep), "new");
  EXPECT_EQ(NamesIn(fs::path(deep).parent_path()), std::set<std::string>{name});
}

INSTANTIATE_TEST_SUITE_P(Ways, OutputFileWays, ::testing::ValuesIn(kWays), NameOfCase);

// The names of the process's descriptors are written in place through them, as a shell's
// redirection is: appended where it appends, the file never replaced.
TEST_F(OutputFileTest, NamesOfDescriptorsAreWrittenThroughThem) {
  WriteWholeFile("log", "earlier lines\n");
  struct stat before {};
  ASSERT_EQ(::stat("log", &before), 0);
  const int appending = ::open("log", O_WRONLY | O_APPEND);
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  for (const std::string& name :
       {"/proc/self/fd/" + std::to_string(appending), "/dev/fd/" + std::to_string(appending)}) {
    SCOPED_TRACE(name);
    OutputFile output(name, Links::Follow);
    EXPECT_TRUE(output.InPlace());
    output.Stream().WriteBuffer("new\n", 4);
    output.Commit();
  }
  struct stat after {};
  ASSERT_EQ(::stat("log", &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(ReadWholeFile("log"), "earlier lines\nnew\nnew\n");
  {
    OutputFile output("/dev/fd/" + std::to_string(pipeEnds[1]), Links::Follow);
    output.Stream().WriteBuffer("piped", 5);
    output.Commit();
  }
  char got[8] = {};
  EXPECT_EQ(::read(pipeEnds[0], got, sizeof got), 5);
  EXPECT_STREQ(got, "piped");
  // Not committed, it writes nothing more: a reader that stopped must not hold its end.
  {
    OutputFile output("/dev/fd/" + std::to_string(pipeEnds[1]), Links::Follow);
    output.Stream().WriteBuffer("dropped", 7);
  }
  int queued = -1;
  ASSERT_EQ(::ioctl(pipeEnds[0], FIONREAD, &queued), 0);
  EXPECT_EQ(queued, 0);
  // Held as any output: a file another stream holds is refused; so is a descriptor for reading.
  {
    TFileStream holder("log", TFileStream::OpenReadOnly);
    EXPECT_THROW(OutputFile("/dev/fd/" + std::to_string(appending), Links::Follow), EFCreateError);
  }
  EXPECT_THROW(OutputFile("/dev/fd/" + std::to_string(pipeEnds[0]), Links::Follow), EFCreateError);
  ::close(appending);
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
  EXPECT_EQ(Names(), std::set<std::string>{"log"});
}

// Another process's descriptor in /proc is followed to its file while that file has a name; a
// deleted file's ("… (deleted)") or a pipe's link text is no name, and never becomes a file.
TEST_F(OutputFileTest, OtherProcessesDescriptorsOfNoNamedFileAreRefused) {
  WriteWholeFile("live", "old");
  WriteWholeFile("gone", "old");
  int ready[2], done[2], piped[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  ASSERT_EQ(::pipe(piped), 0);
  const pid_t peer = ::fork();
  ASSERT_GE(peer, 0);
  if (peer == 0) {
    // Holds the three as descriptors 10, 11 and 12 until told to end.
    if (::dup2(::open("live", O_RDWR), 10) < 0 || ::dup2(::open("gone", O_RDWR), 11) < 0 ||
        ::dup2(piped[1], 12) < 0 || ::unlink("gone") != 0 || ::write(ready[1], "r", 1) != 1) {
      ::_exit(1);
    }
    char end;
    ::_exit(::read(done[0], &end, 1) == 1 ? 0 : 1);
  }
  char got;
  ASSERT_EQ(::read(ready[0], &got, 1), 1);
  const std::string fds = "/proc/" + std::to_string(peer) + "/fd/";
  EXPECT_THROW(OutputFile(fds + "11", Links::Follow), EFCreateError);
  EXPECT_THROW(OutputFile(fds + "12", Links::Follow), EFCreateError);
  WriteAndMaybeCommit(fds + "10", Links::Follow, true);
  ASSERT_EQ(::write(done[1], "d", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(peer, &status, 0), peer);
  EXPECT_EQ(status, 0);
  for (const int fd : {ready[0], ready[1], done[0], done[1], piped[0], piped[1]}) ::close(fd);
  EXPECT_EQ(ReadWholeFile("live"), "new");
  EXPECT_EQ(Names(), std::set<std::string>{"live"});
}

// In a shared folder with the sticky bit, world- or group-writable (a team's), another user's
// file or link is never an output, fixed name or chosen; the folder owner's is.
struct FolderCase {
  const char* name;
  mode_t mode;
};

class SharedFolder : public ::testing::TestWithParam<FolderCase> {
  InTempDir workDir_;
};

TEST_P(SharedFolder, AnotherUsersFileOrLinkIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of another user need root";
  fs::create_directory("shared");
  ASSERT_EQ(::chmod("shared", GetParam().mode), 0);
  WriteWholeFile("shared/planted", "");
  ::chmod("shared/planted", 0666);
  fs::create_symlink("elsewhere", "shared/link");
  for (const char* name : {"shared/planted", "shared/link"}) {
    ASSERT_EQ(::lchown(name, 65534, 65534), 0);
  }
  for (const Links links : {Links::Replace, Links::Follow}) {
    EXPECT_THROW(OutputFile("shared/planted", links), EFCreateError);
  }
  EXPECT_THROW(OutputFile("shared/link", Links::Replace), EFCreateError);
  EXPECT_EQ(ReadWholeFile("shared/planted"), "");
  // Another user's link there is never followed, live or dangling, at any step of a chain;
  // the user's own is.
  WriteWholeFile("notes", "notes");
  fs::create_symlink("../notes", "shared/to-notes");
  fs::create_symlink("to-notes", "shared/chain");
  fs::create_symlink("../mine", "shared/own");
  ASSERT_EQ(::lchown("shared/to-notes", 65534, 65534), 0);
  for (const char* name : {"shared/link", "shared/to-notes", "shared/chain"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(OutputFile(name, Links::Follow), EFCreateError);
  }
  EXPECT_EQ(ReadWholeFile("notes"), "notes");
  EXPECT_FALSE(fs::exists("elsewhere"));
  WriteAndMaybeCommit("shared/own", Links::Follow, true);
  EXPECT_EQ(ReadWholeFile("mine"), "new");
  // The folder's owner's file is no stranger's.
  ASSERT_EQ(::chown("shared", 65534, 65534), 0);
  WriteAndMaybeCommit("shared/planted", Links::Replace, true);
  EXPECT_EQ(ReadWholeFile("shared/planted"), "new");
}

INSTANTIATE_TEST_SUITE_P(Modes, SharedFolder,
                         ::testing::Values(FolderCase{"WorldWritable", 01777},
                                           FolderCase{"GroupWritable", 01770},
                                           FolderCase{"GroupMayOnlyWrite", 01730}),
                         NameOfCase);

// A name is the same as another to a disk that ignores case where any disk's folding makes them
// equal, and only there: looser than every disk, never stricter.
struct SpellingCase {
  const char* name;
  std::string a, b;
  bool same;
};

class Spellings : public ::testing::TestWithParam<SpellingCase> {};

TEST_P(Spellings, AreOneWithoutCase) {
  EXPECT_EQ(SameIgnoringCase(GetParam().a, GetParam().b), GetParam().same);
  EXPECT_EQ(SameIgnoringCase(GetParam().b, GetParam().a), GetParam().same);
}

INSTANTIATE_TEST_SUITE_P(
    Names, Spellings,
    ::testing::Values(SpellingCase{"Latin", "OutFile.bbb", "outfile.BBB", true},
                      SpellingCase{"Cyrillic", "Отчёт.bin", "ОТЧЁТ.BIN", true},
                      // exFAT folds ς with Σ, as σ: lowering alone leaves ς apart.
                      SpellingCase{"FinalSigma", "ΛΟΓΟΣ.bin", "λογος.bin", true},
                      SpellingCase{"KelvinSign", "\u212A.bin", "k.bin", true},
                      SpellingCase{"OtherLetters", "report.bin", "rep0rt.bin", false},
                      // Bytes that are no UTF-8 (KOI8-R) are themselves, case or not.
                      SpellingCase{"SameBytes", "/mnt/\xf0\xd2\xcf\xc2\xc1/OutFile.bbb",
                                   "/mnt/\xf0\xd2\xcf\xc2\xc1/outfile.bbb", true},
                      SpellingCase{"OtherBytes", "\xf0\xd2.bin", "\xd0\xf2.bin", false},
                      SpellingCase{"ByteAndLetter", "\xc1.bin", "A.bin", false}),
    NameOfCase);

// The flush of a large replaced file starts from what the write-back as it went put on the
// disk already, and never goes back: with the write-back a step behind, little is left.
TEST_F(OutputFileTest, FlushStartsFromWhatIsOnTheDisk) {
  WriteWholeFile("target", "old");
  const std::string block = RandomBytes(1 << 20, 7);
  std::vector<std::pair<int64_t, int64_t>> told;
  {
    OutputFile output("target", Links::Replace);
    for (int i = 0; i < 40; ++i) {
      output.Stream().WriteBuffer(block.data(), static_cast<int32_t>(block.size()));
    }
    output.Commit([&](int64_t done, int64_t total) { told.emplace_back(done, total); });
  }
  const int64_t size = 40 << 20;
  ASSERT_FALSE(told.empty());
  EXPECT_GE(told.front().first, size - 3 * kWriteBackStep);
  for (size_t i = 1; i < told.size(); ++i) EXPECT_GE(told[i].first, told[i - 1].first);
  EXPECT_EQ(told.back(), std::make_pair(size, size));
}

// Set-id bits stay only for a writer with CAP_FSETID, as a write in place would keep them; a
// file capability never stays, even on an empty new content.
TEST_F(OutputFileTest, PrivilegesOfTheOldContentStayOnlyWhereTheyMay) {
  if (::geteuid() != 0) GTEST_SKIP() << "set-id files of root and capabilities need root";
  for (const bool fsetid : {true, false}) {
    SCOPED_TRACE(fsetid ? "with CAP_FSETID" : "without CAP_FSETID");
    WriteWholeFile("program", "old");
    ASSERT_EQ(::chmod("program", 04755), 0);
    {
      const EffectiveCapabilityDropped dropped(fsetid ? -1 : CAP_FSETID);
      OutputFile output("program", Links::Replace);
      output.Commit();
    }
    struct stat info {};
    ASSERT_EQ(::stat("program", &info), 0);
    EXPECT_EQ(info.st_mode & 07777, fsetid ? 04755u : 0755u);
  }
  WriteWholeFile("tool", "old");
  if (std::system("setcap cap_net_raw=ep tool 2>/dev/null") != 0) {
    GTEST_SKIP() << "setcap is missing (package libcap2-bin) or takes no capability here";
  }
  OutputFile("tool", Links::Replace).Commit();
  EXPECT_LT(::getxattr("tool", "security.capability", nullptr, 0), 0);
}

// In an append-only folder nothing can be replaced, and a hidden name could not be renamed or
// removed: both fail before any work. An unnamed new file can still be linked there.
TEST_F(OutputFileTest, AppendOnlyFolderFailsBeforeTheWork) {
  fs::create_directory("log");
  WriteWholeFile("log/old", "old");
  const int folder = ::open("log", O_RDONLY | O_DIRECTORY);
  int flags = 0;
  if (::ioctl(folder, FS_IOC_GETFLAGS, &flags) != 0) {
    ::close(folder);
    GTEST_SKIP() << "no file flags on this file system";
  }
  flags |= FS_APPEND_FL;
  if (::ioctl(folder, FS_IOC_SETFLAGS, &flags) != 0) {
    ::close(folder);
    GTEST_SKIP() << "making a folder append-only needs root";
  }
  EXPECT_THROW(OutputFile("log/old", Links::Replace), EFCreateError);
  {
    const InjectedFailure hidden = NoUnnamedFiles();
    EXPECT_THROW(OutputFile("log/new", Links::Replace), EFCreateError);
  }
  WriteAndMaybeCommit("log/new", Links::Replace, true);
  EXPECT_EQ(ReadWholeFile("log/new"), "new");
  EXPECT_EQ(ReadWholeFile("log/old"), "old");
  flags &= ~FS_APPEND_FL;
  ::ioctl(folder, FS_IOC_SETFLAGS, &flags);
  ::close(folder);
  EXPECT_EQ(std::set<std::string>({"new", "old"}), [] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator("log")) names.insert(entry.path().filename());
    return names;
  }());
}

}  // namespace
}  // namespace mime64
