#include "platform/temporary_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string_view>

#include "platform/descriptor.h"
#include "platform/injected_faults.h"

namespace mime64 {
namespace {

// A temporary name is the prefix, a number of at most kNumberDigits digits, then where the
// machine can be told, "-", its writer's machine (kMachineDigits hexadecimal digits) and "-" and
// its process id (at most kProcessDigits digits), and ".part". Names of the number alone are
// those of earlier versions, and of a machine that cannot be told.
constexpr size_t kNumberDigits = 10;
constexpr size_t kMachineDigits = 16;
constexpr size_t kProcessDigits = 7;  // Linux's largest pid, 2^22, has seven
constexpr char kTemporarySuffix[] = ".part";
constexpr size_t kLongestRest =
    kNumberDigits + 1 + kMachineDigits + 1 + kProcessDigits + sizeof kTemporarySuffix - 1;

bool AllDigits(std::string_view text, int base = 10) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [base](char c) {
    return (c >= '0' && c <= '9') || (base == 16 && c >= 'a' && c <= 'f');
  });
}

// This machine, as it runs now, in kMachineDigits hexadecimal digits: its boot, and the process
// ids this process sees (a container's are its own). Empty where either cannot be read.
const std::string& ThisMachine() {
  static const std::string machine = [] {
    std::string boot;
    std::ifstream("/proc/sys/kernel/random/boot_id") >> boot;
    char space[64] = {};
    const ssize_t length = ::readlink("/proc/self/ns/pid", space, sizeof space - 1);
    if (boot.empty() || length <= 0) return std::string();
    // FNV-1a, 64 bits.
    uint64_t hash = 14695981039346656037ULL;
    for (const char c : boot + space) {
      hash = (hash ^ static_cast<uint8_t>(c)) * 1099511628211ULL;
    }
    std::string digits(kMachineDigits, '0');
    for (size_t at = kMachineDigits; at-- > 0; hash >>= 4)
      digits[at] = "0123456789abcdef"[hash & 15];
    return digits;
  }();
  return machine;
}

// The parts of a temporary name after its prefix: its number, and where it tells them, its
// writer's machine and process id.
struct TemporaryParts {
  std::string_view number, machine, process;
};

// The parts of `entry`, a name in the folder, when it is a temporary name beginning with
// `prefix`.
std::optional<TemporaryParts> PartsOf(std::string_view entry, std::string_view prefix) {
  const std::string_view suffix = kTemporarySuffix;
  if (entry.size() <= prefix.size() + suffix.size() || !entry.starts_with(prefix) ||
      !entry.ends_with(suffix)) {
    return std::nullopt;
  }
  std::string_view rest = entry.substr(prefix.size(), entry.size() - prefix.size() - suffix.size());
  TemporaryParts parts;
  parts.number = rest.substr(0, rest.find('-'));
  if (parts.number.size() < rest.size()) {
    rest.remove_prefix(parts.number.size() + 1);
    parts.machine = rest.substr(0, rest.find('-'));
    if (parts.machine.size() + 1 >= rest.size()) return std::nullopt;
    parts.process = rest.substr(parts.machine.size() + 1);
    if (parts.machine.size() != kMachineDigits || !AllDigits(parts.machine, 16) ||
        !AllDigits(parts.process) || parts.process.size() > kProcessDigits) {
      return std::nullopt;
    }
  }
  if (!AllDigits(parts.number) || parts.number.size() > kNumberDigits) return std::nullopt;
  return parts;
}

// Whether the temporary of `parts` was written by a process of this machine that has ended.
bool WriterIsGone(const TemporaryParts& parts) {
  if (parts.machine.empty() || parts.machine != ThisMachine()) return false;
  const pid_t writer = std::stoi(std::string(parts.process));
  return writer > 0 && ::kill(writer, 0) != 0 && errno == ESRCH;
}

// Whether `name` in `folderFd` is the file open as `fd`.
bool SameFile(int fd, int folderFd, const std::string& name) {
  struct stat open {};
  struct stat named {};
  return ::fstat(fd, &open) == 0 &&
         ::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

int64_t LastChange(const struct stat& info) {
  return std::max(info.st_mtim.tv_sec, info.st_ctim.tv_sec);
}

}  // namespace

std::string TemporaryPrefix(int folderFd, const std::string& name) {
  const long folderMax = ::fpathconf(folderFd, _PC_NAME_MAX);
  const size_t nameMax =
      std::min<size_t>(folderMax > 0 ? static_cast<size_t>(folderMax) : 255, 255);
  const size_t room = nameMax - 2 - kLongestRest;
  std::string base = name;
  if (base.size() > room) {
    size_t cut = room;
    while (cut > 0 && (static_cast<uint8_t>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  return "." + base + ".";
}

std::string TemporaryName(const std::string& prefix) {
  static std::minstd_rand draw(std::random_device{}());
  std::string name = prefix + std::to_string(draw());
  if (!ThisMachine().empty()) name += "-" + ThisMachine() + "-" + std::to_string(::getpid());
  return name + kTemporarySuffix;
}

int MakeHiddenFile(int folderFd, const std::string& prefix, std::string& name) {
  for (int tries = 0; tries < 100; ++tries) {
    name = TemporaryName(prefix);
    OwnedDescriptor fd(MayFail(FaultyCall::Create, [&] {
      return ::openat(folderFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0666);
    }));
    if (fd.Get() < 0 && errno != EEXIST) break;
    if (fd.Get() < 0) continue;
    // Another process's cleaning may have taken it for a stale one before the hold.
    if (TakeHold(fd.Get()) && SameFile(fd.Get(), folderFd, name)) return fd.Release();
    // Not held (an interrupted lock on a network disk): ours all the same, and left by nobody.
    if (SameFile(fd.Get(), folderFd, name)) RemoveTemporary(folderFd, name);
  }
  name.clear();
  return -1;
}

void RemoveTemporary(int folderFd, const std::string& name) {
  while (::unlinkat(folderFd, name.c_str(), 0) != 0 && errno == EINTR) {
  }
}

bool IsProvablyStale(LockReach reach, bool writerIsGone, int64_t untouchedFor) {
  return reach == LockReach::EveryClient || writerIsGone || untouchedFor >= kUntouchedWhenDead;
}

void RemoveStaleTemporaries(int folderFd, const std::string& prefix) {
  const MountFacts mount = MountOf(folderFd);
  const LockReach reach = LockReachOf(mount.type, mount.options);
  // Ages by the disk's own clock, never this machine's, which may be a day off the server's:
  // the folder's last change is the rename the commit just made, stamped by the disk. Where
  // that cannot be read, nothing is old.
  struct stat folder {};
  const bool dated = ::fstat(folderFd, &folder) == 0;
  const Listing entries = ListingOf(folderFd);
  if (!entries) return;
  while (const dirent* entry = ::readdir(entries.get())) {
    const std::string name = entry->d_name;
    const std::optional<TemporaryParts> parts = PartsOf(name, prefix);
    if (!parts) continue;
    // For reading only: the hold needs no more.
    const OwnedDescriptor stale(::openat(
        folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (stale.Get() < 0) continue;
    struct stat info {};
    // Only the user's own, only when no process holds it, and only when provably dead.
    if (::fstat(stale.Get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
        IsProvablyStale(reach, WriterIsGone(*parts),
                        dated ? LastChange(folder) - LastChange(info) : -1) &&
        TakeHold(stale.Get()) && SameFile(stale.Get(), folderFd, name)) {
      RemoveTemporary(folderFd, name);
    }
  }
}

}  // namespace mime64
