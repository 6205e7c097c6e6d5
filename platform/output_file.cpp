#include "platform/output_file.h"

#include <attr/libattr.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <random>

#include "platform/descriptor.h"
#include "platform/exceptions.h"
#include "platform/injected_faults.h"

namespace mime64 {
namespace {

// As the kernel follows links: at most this many in a row.
constexpr int kMaxLinks = 40;
// A temporary name is ".", the target's name (cut where it must be), ".", a number of at most
// this many digits and ".part".
constexpr size_t kNumberDigits = 10;
constexpr char kTemporarySuffix[] = ".part";
// How much of a replaced file is waited for between two reports of the flush.
constexpr int64_t kFlushStep = 8 << 20;
constexpr char kAccessAcl[] = "system.posix_acl_access";

std::string FolderOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

// `name` up to its last slash, "" when it has none.
std::string FolderPart(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? "" : name.substr(0, slash + 1);
}

std::string BaseOf(const std::string& name) { return name.substr(FolderPart(name).size()); }

template <class Iterator>
bool AllDigits(Iterator begin, Iterator end) {
  return std::all_of(begin, end, [](char c) { return c >= '0' && c <= '9'; });
}

// The name the symbolic link `name` leads to, or nothing where `name` is no link.
std::optional<std::string> LinkedName(const std::string& name) {
  char target[PATH_MAX];
  const ssize_t length = ::readlink(name.c_str(), target, sizeof target);
  if (length <= 0 || length == static_cast<ssize_t>(sizeof target)) return std::nullopt;
  const std::string link(target, static_cast<size_t>(length));
  return link.front() == '/' ? link : FolderPart(name) + link;
}

// The descriptor that `name` stands for, such as 1 for /dev/stdout's /proc/self/fd/1: a number
// in the process's own descriptor folder of /proc. -1 for any other name.
int NamedDescriptor(const std::string& name) {
  const std::string base = BaseOf(name);
  if (base.empty() || base.size() > 9 || !AllDigits(base.begin(), base.end())) {
    return -1;
  }
  const std::unique_ptr<char, decltype(&::free)> folder(::realpath(FolderOf(name).c_str(), nullptr),
                                                        &::free);
  const std::string own = "/proc/" + std::to_string(::getpid());
  if (folder == nullptr || (folder.get() != own + "/fd" &&
                            folder.get() != own + "/task/" + std::to_string(::gettid()) + "/fd")) {
    return -1;
  }
  return std::stoi(base);
}

// What a folder allows the user.
struct Folder {
  bool takesNewFiles = false;  // writable for the user, on a writable mount
  bool appendOnly = false;     // names may be added to it, but none removed or replaced
  bool sticky = false;         // only an entry's owner, or the folder's, may remove or replace it
  uid_t owner = 0;
};

Folder Inspect(const std::string& name) {
  Folder folder;
  struct stat info {};
  if (::stat(name.c_str(), &info) == 0) {
    folder.sticky = (info.st_mode & S_ISVTX) != 0;
    folder.owner = info.st_uid;
  }
  folder.takesNewFiles = ::faccessat(AT_FDCWD, name.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  int flags = 0;
  folder.appendOnly = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                      (flags & FS_APPEND_FL) != 0;
  if (fd >= 0) ::close(fd);
  return folder;
}

// Whether the entry `info` of `folder` is another user's in a folder with the sticky bit: never
// an output.
bool AnotherUsers(const Folder& folder, const struct stat& info) {
  return folder.sticky && info.st_uid != ::geteuid() && info.st_uid != folder.owner;
}

// The start of the hidden names beside `target`: its folder, ".", as much of its name as leaves
// room for the rest within the folder's longest name, cut at a character, and ".". Within 255
// bytes, a name is also within the 255 UTF-16 units that exFAT counts.
std::string TemporaryPrefix(const std::string& target) {
  const long folderMax = ::pathconf(FolderOf(target).c_str(), _PC_NAME_MAX);
  const size_t nameMax = std::min<size_t>(folderMax > 0 ? static_cast<size_t>(folderMax) : 255, 255);
  const size_t room = nameMax - 2 - kNumberDigits - (sizeof kTemporarySuffix - 1);
  std::string base = BaseOf(target);
  if (base.size() > room) {
    size_t cut = room;
    while (cut > 0 && (static_cast<uint8_t>(base[cut]) & 0xC0) == 0x80) --cut;
    base.resize(cut);
  }
  return FolderPart(target) + "." + base + ".";
}

// A fresh temporary name that begins with `prefix`, unlikely to be taken: a taken one is refused
// by the exclusive create or link that uses it, and another is drawn.
std::string TemporaryName(const std::string& prefix) {
  static std::minstd_rand draw(std::random_device{}());
  return prefix + std::to_string(draw()) + kTemporarySuffix;
}

// Whether `entry`, a name in the folder of the temporary names beginning with `prefix`, is one.
bool IsTemporaryName(const std::string& entry, const std::string& prefix) {
  const std::string start = BaseOf(prefix);
  const size_t suffix = sizeof kTemporarySuffix - 1;
  if (entry.size() <= start.size() + suffix || entry.compare(0, start.size(), start) != 0 ||
      entry.compare(entry.size() - suffix, suffix, kTemporarySuffix) != 0) {
    return false;
  }
  return AllDigits(entry.begin() + static_cast<ptrdiff_t>(start.size()),
                   entry.end() - static_cast<ptrdiff_t>(suffix));
}

// Whether `name` is the file open as `fd`.
bool SameFile(int fd, const std::string& name) {
  struct stat open {}, named {};
  return ::fstat(fd, &open) == 0 && ::lstat(name.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// The file system has no unnamed files, or not for this folder.
bool Unsupported(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// Every extended attribute but those /etc/xattr.conf says to skip: ACLs too, which it names
// among the ones that make the permissions.
int CopiedAttribute(const char* name, struct error_context* context) {
  return attr_copy_action(name, context) != ATTR_ACTION_SKIP;
}

bool HasAccessAcl(int fd) { return ::fgetxattr(fd, kAccessAcl, nullptr, 0) >= 0; }

}  // namespace

TOutputFile::TOutputFile(const std::string& fileName, Links links) : fileName_(fileName) {
  kind_ = Classify(links);
  switch (kind_) {
    case Kind::New:
    case Kind::Link:
    case Kind::Replaced:
      MakeNewFile();
      break;
    case Kind::InPlace:
      if (!Empty(held_.Get())) Fail();
      fd_ = held_.Release();
      break;
    case Kind::Device:
      fd_ = held_.Release();
      break;
    case Kind::Descriptor:
      // A descriptor of our own, sharing the named one's offset and flags (O_APPEND).
      fd_ = ::fcntl(NamedDescriptor(target_), F_DUPFD_CLOEXEC, 0);
      if (fd_ < 0) Fail();
      break;
  }
  stream_.emplace(fd_, true);
  if (kind_ == Kind::Replaced) stream_->StartWriteBackAsItGoes();
}

TOutputFile::Kind TOutputFile::Classify(Links links) {
  target_ = fileName_;
  if (links == Links::Follow) {
    for (int hop = 0; hop < kMaxLinks && NamedDescriptor(target_) < 0; ++hop) {
      const std::optional<std::string> next = LinkedName(target_);
      if (!next) break;
      target_ = *next;
    }
    if (const int named = NamedDescriptor(target_); named >= 0) {
      HoldDescriptor(named);
      return Kind::Descriptor;
    }
  }
  const Folder folder = Inspect(FolderOf(target_));
  appendOnlyFolder_ = folder.appendOnly;
  // O_NOFOLLOW: nothing is ever opened through a link here. O_NONBLOCK: a FIFO does not wait.
  const int fd = ::open(target_.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  const int openError = errno;
  held_.Reset(fd);
  if (fd < 0) {
    if (openError == ENOENT) return Kind::New;
    struct stat link {};
    const bool isLink = openError == ELOOP && links == Links::Replace &&
                        ::lstat(target_.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    if (!isLink || AnotherUsers(folder, link) || folder.appendOnly) Fail();
    return Kind::Link;
  }
  if (::fstat(held_.Get(), &replaced_) != 0 || !DropNonBlocking(held_.Get())) Fail();
  if (S_ISCHR(replaced_.st_mode)) return Kind::Device;
  if (!S_ISREG(replaced_.st_mode) || AnotherUsers(folder, replaced_) || !TakeHold(held_.Get())) {
    Fail();
  }
  if (!folder.takesNewFiles) return Kind::InPlace;
  if (folder.appendOnly) Fail();
  return Kind::Replaced;
}

void TOutputFile::HoldDescriptor(int named) {
  const int flags = ::fcntl(named, F_GETFL);
  struct stat info {};
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY || ::fstat(named, &info) != 0 ||
      S_ISBLK(info.st_mode)) {
    Fail();
  }
  if (!S_ISREG(info.st_mode)) return;  // a pipe, a socket, a terminal: everyone's
  // Held through a descriptor of its own: the named one is shared with others, the shell's.
  held_.Reset(::open(("/proc/self/fd/" + std::to_string(named)).c_str(),
                     O_WRONLY | O_CLOEXEC | O_NOCTTY));
  if (held_.Get() < 0 || !TakeHold(held_.Get())) Fail();
}

void TOutputFile::MakeNewFile() {
  temporaryPrefix_ = TemporaryPrefix(target_);
  fd_ = MayFail(FaultyCall::Create, [&] {
    return ::open(FolderOf(target_).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  });
  // Where a hidden name could never be renamed nor removed, none is made.
  if (fd_ < 0 && Unsupported(errno) && !appendOnlyFolder_) fd_ = MakeHiddenFile();
  // Anything else, a full disk, no inode left, a file system that refuses: the new file cannot
  // be had, and writing the old one in place could lose it.
  if (fd_ < 0) Fail();
  if (hiddenName_.empty()) TakeHold(fd_);  // an unnamed file is nobody else's
  if (kind_ == Kind::Replaced) KeepAttributes();
}

int TOutputFile::MakeHiddenFile() {
  for (int tries = 0; tries < 100; ++tries) {
    hiddenName_ = TemporaryName(temporaryPrefix_);
    const int fd = MayFail(FaultyCall::Create, [&] {
      return ::open(hiddenName_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    });
    if (fd < 0 && errno != EEXIST) break;
    if (fd < 0) continue;
    // Another process's cleaning may have taken it for a stale one before the hold.
    if (TakeHold(fd) && SameFile(fd, hiddenName_)) return fd;
    ::close(fd);
  }
  hiddenName_.clear();
  return -1;
}

void TOutputFile::KeepAttributes() const {
  // Best effort, as an editor does: root keeps the owner; others may keep the group.
  const bool ownerKept = ::fchown(fd_, replaced_.st_uid, replaced_.st_gid) == 0;
  const bool groupKept = ownerKept || ::fchown(fd_, static_cast<uid_t>(-1), replaced_.st_gid) == 0;
  // After the owner, whose change clears set-id bits; umask has no say here.
  ::fchmod(fd_, replaced_.st_mode & 07777);
  attr_copy_fd(target_.c_str(), held_.Get(), target_.c_str(), fd_, &CopiedAttribute, nullptr);
  // Never wider than before, for any whose access now comes from another class.
  struct stat now {};
  if (::fstat(fd_, &now) != 0) return;
  mode_t mode = now.st_mode & 07777;
  // Without its ACL, the group class would have the mask's bits.
  if (HasAccessAcl(held_.Get()) && !HasAccessAcl(fd_)) mode &= ~S_IRWXG;
  if (!ownerKept) {
    mode &= ~(S_ISUID | S_ISGID);
    if (::faccessat(AT_FDCWD, target_.c_str(), X_OK, AT_EACCESS) != 0) mode &= ~S_IXUSR;
  }
  // The group bits go to the user's group, whose members had no more than others had.
  if (!groupKept) mode &= ~S_IRWXG | ((mode & S_IRWXO) << 3);
  if (mode != (now.st_mode & 07777)) ::fchmod(fd_, mode);
}

TOutputFile::~TOutputFile() {
  // Removed while still held, so that no other process's cleaning takes it meanwhile.
  if (!hiddenName_.empty() && !committed_) ::unlink(hiddenName_.c_str());
  stream_.reset();
}

TOutputFile::Descriptor::~Descriptor() { Reset(-1); }

void TOutputFile::Descriptor::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool TOutputFile::InPlace() const {
  return kind_ == Kind::InPlace || kind_ == Kind::Device || kind_ == Kind::Descriptor;
}

void TOutputFile::Fail() const {
  throw EFCreateError("Unable to create file \"" + fileName_ + "\"");
}

bool TOutputFile::LinkUnnamed(const std::string& name) const {
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  // Without /proc; this way needs privilege.
  return errno == ENOENT && ::linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
}

void TOutputFile::LinkOver() const {
  std::string temporary = TemporaryName(temporaryPrefix_);
  while (!LinkUnnamed(temporary)) {
    if (errno != EEXIST) Fail();
    temporary = TemporaryName(temporaryPrefix_);
  }
  if (::rename(temporary.c_str(), target_.c_str()) != 0) {
    ::unlink(temporary.c_str());
    Fail();
  }
}

void TOutputFile::FlushToDisk(const FlushProgress& flushing) const {
  struct stat info {};
  const int64_t size = ::fstat(fd_, &info) == 0 ? info.st_size : 0;
  if (flushing) flushing(0, size);
  // All of it on its way at once, then waited for in steps, so that the steps can be told.
  ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
  for (int64_t done = 0; done < size;) {
    const int64_t step = std::min(kFlushStep, size - done);
    if (::sync_file_range(fd_, done, step, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                               SYNC_FILE_RANGE_WAIT_AFTER) != 0) {
      // A file system that cannot wait for a part of a file: fdatasync waits for all of it.
      if (errno == EINVAL || errno == ESPIPE || errno == ENOSYS || errno == EOPNOTSUPP) break;
      throw EWriteError(kWriteErrorMessage);
    }
    done += step;
    if (flushing) flushing(done, size);
  }
  if (MayFail(FaultyCall::SyncData, [&] { return ::fdatasync(fd_); }) != 0) {
    throw EWriteError(kWriteErrorMessage);
  }
}

void TOutputFile::PutInPlace() const {
  if (!hiddenName_.empty()) {
    if (::rename(hiddenName_.c_str(), target_.c_str()) != 0) Fail();
  } else if (kind_ != Kind::New || !LinkUnnamed(target_)) {
    // A file that appeared since the start is replaced as one that was there.
    if (kind_ == Kind::New && errno != EEXIST) Fail();
    LinkOver();
  }
}

void TOutputFile::Commit(const FlushProgress& flushing) {
  stream_->Flush();
  if (kind_ == Kind::Replaced) FlushToDisk(flushing);
  // Network file systems report a full disk as late as the close. The close of a second
  // descriptor tells it, and keeps the file open and held until it has its name.
  if (MayFail(FaultyCall::Close, [&] { return ::close(::dup(fd_)); }) != 0) {
    throw EWriteError(kWriteErrorMessage);
  }
  if (!InPlace()) {
    PutInPlace();
    RemoveStaleTemporaries();
  }
  committed_ = true;
}

void TOutputFile::RemoveStaleTemporaries() const {
  const std::string folder = FolderOf(target_);
  const auto close = [](DIR* dir) { ::closedir(dir); };
  const std::unique_ptr<DIR, decltype(close)> entries(::opendir(folder.c_str()), close);
  if (entries == nullptr) return;
  while (const dirent* entry = ::readdir(entries.get())) {
    if (!IsTemporaryName(entry->d_name, temporaryPrefix_)) continue;
    const std::string name = FolderPart(temporaryPrefix_) + entry->d_name;
    Descriptor stale;
    stale.Reset(::open(name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat info {};
    // Only the user's own, and only when no process holds it.
    if (stale.Get() >= 0 && ::fstat(stale.Get(), &info) == 0 && S_ISREG(info.st_mode) &&
        info.st_uid == ::geteuid() && TakeHold(stale.Get()) && SameFile(stale.Get(), name)) {
      ::unlink(name.c_str());
    }
  }
}

}  // namespace mime64
