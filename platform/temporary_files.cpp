#include "platform/temporary_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <random>

#include "platform/descriptor.h"
#include "platform/injected_faults.h"

namespace mime64 {
namespace {

// A temporary name is the prefix, a number of at most this many digits and ".part".
constexpr size_t kNumberDigits = 10;
constexpr char kTemporarySuffix[] = ".part";

bool AllDigits(std::string::const_iterator begin, std::string::const_iterator end) {
  return std::all_of(begin, end, [](char c) { return c >= '0' && c <= '9'; });
}

// Whether `entry`, a name in the folder, is a temporary name beginning with `prefix`.
bool IsTemporaryName(const std::string& entry, const std::string& prefix) {
  const size_t suffix = sizeof kTemporarySuffix - 1;
  if (entry.size() <= prefix.size() + suffix || entry.compare(0, prefix.size(), prefix) != 0 ||
      entry.compare(entry.size() - suffix, suffix, kTemporarySuffix) != 0) {
    return false;
  }
  return AllDigits(entry.begin() + static_cast<ptrdiff_t>(prefix.size()),
                   entry.end() - static_cast<ptrdiff_t>(suffix));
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
  const size_t room = nameMax - 2 - kNumberDigits - (sizeof kTemporarySuffix - 1);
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
  return prefix + std::to_string(draw()) + kTemporarySuffix;
}

int MakeHiddenFile(int folderFd, const std::string& prefix, std::string& name) {
  for (int tries = 0; tries < 100; ++tries) {
    name = TemporaryName(prefix);
    const int fd = MayFail(FaultyCall::Create, [&] {
      return ::openat(folderFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0666);
    });
    if (fd < 0 && errno != EEXIST) break;
    if (fd < 0) continue;
    // Another process's cleaning may have taken it for a stale one before the hold.
    if (TakeHold(fd) && SameFile(fd, folderFd, name)) return fd;
    // Not held (an interrupted lock on a network disk): ours all the same, and left by nobody.
    if (SameFile(fd, folderFd, name)) RemoveTemporary(folderFd, name);
    ::close(fd);
  }
  name.clear();
  return -1;
}

void RemoveTemporary(int folderFd, const std::string& name) {
  while (::unlinkat(folderFd, name.c_str(), 0) != 0 && errno == EINTR) {
  }
}

bool IsProvablyStale(LockReach reach, int64_t untouchedFor) {
  return reach == LockReach::EveryClient || untouchedFor >= kUntouchedWhenDead;
}

void RemoveStaleTemporaries(int folderFd, const std::string& prefix) {
  const MountFacts mount = MountOf(folderFd);
  const LockReach reach = LockReachOf(mount.type, mount.options);
  // Ages by the disk's own clock, never this machine's, which may be a day off the server's:
  // the folder's last change is the rename the commit just made, stamped by the disk. Where
  // that cannot be read, nothing is old.
  struct stat folder {};
  const bool dated = ::fstat(folderFd, &folder) == 0;
  const int listed = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return;
  const auto close = [](DIR* dir) { ::closedir(dir); };
  const std::unique_ptr<DIR, decltype(close)> entries(::fdopendir(listed), close);
  if (entries == nullptr) {
    ::close(listed);
    return;
  }
  while (const dirent* entry = ::readdir(entries.get())) {
    const std::string name = entry->d_name;
    if (!IsTemporaryName(name, prefix)) continue;
    // For reading only: the hold needs no more.
    const int stale =
        ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (stale < 0) continue;
    struct stat info {};
    // Only the user's own, only when no process holds it, and only when provably dead.
    if (::fstat(stale, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
        IsProvablyStale(reach, dated ? LastChange(folder) - LastChange(info) : -1) &&
        TakeHold(stale) && SameFile(stale, folderFd, name)) {
      RemoveTemporary(folderFd, name);
    }
    ::close(stale);
  }
}

}  // namespace mime64
