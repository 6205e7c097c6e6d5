#include "platform/output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/descriptor.h"
#include "platform/exceptions.h"
#include "platform/file_attributes.h"
#include "platform/injected_faults.h"
#include "platform/output_names.h"
#include "platform/stop_request.h"
#include "platform/temporary_files.h"

namespace mime64 {
namespace {

// What a folder allows the user.
struct FolderRules {
  bool takesNewFiles = false;  // writable for the user, on a writable mount
  bool appendOnly = false;     // names may be added to it, but none removed or replaced
  bool sticky = false;         // only an entry's owner, or the folder's, may remove or replace it
  uid_t owner = 0;
};

FolderRules RulesOf(int folderFd) {
  FolderRules folder;
  struct stat info {};
  if (::fstat(folderFd, &info) == 0) {
    folder.sticky = (info.st_mode & S_ISVTX) != 0;
    folder.owner = info.st_uid;
  }
  folder.takesNewFiles = ::faccessat(folderFd, ".", W_OK | X_OK, AT_EACCESS) == 0;
  const int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  int flags = 0;
  folder.appendOnly =
      fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
  if (fd >= 0) ::close(fd);
  return folder;
}

// Whether the entry `info` of `folder` is another user's in a folder with the sticky bit: never
// an output.
bool OthersInStickyFolder(const FolderRules& folder, const struct stat& info) {
  return folder.sticky && info.st_uid != ::geteuid() && info.st_uid != folder.owner;
}

// The file system has no unnamed files, or not for this folder.
bool NoUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

}  // namespace

TOutputFile::TOutputFile(const std::string& fileName, Links links) : fileName_(fileName) {
  kind_ = Classify(links);
  switch (kind_) {
    case Kind::New:
    case Kind::Link:
    case Kind::Replaced: MakeNewFile(); break;
    case Kind::InPlace:
      if (!Empty(held_.Get())) Fail();
      fd_ = held_.Release();
      break;
    case Kind::Device: fd_ = held_.Release(); break;
    case Kind::Descriptor:
      // A descriptor of our own, sharing the named one's offset and flags (O_APPEND).
      fd_ = ::fcntl(OwnDescriptorNamed(target_), F_DUPFD_CLOEXEC, 0);
      if (fd_ < 0) Fail();
      break;
  }
  stream_.emplace(fd_, true, fileName_);
  if (kind_ == Kind::Replaced) stream_->StartWriteBackAsItGoes();
}

TOutputFile::Kind TOutputFile::Classify(Links links) {
  target_ = fileName_;
  if (links == Links::Follow) {
    const std::optional<std::string> followed = FollowLinks(fileName_);
    if (!followed) Fail(0);
    target_ = *followed;
    if (const int named = OwnDescriptorNamed(target_); named >= 0) {
      HoldDescriptor(named);
      return Kind::Descriptor;
    }
  }
  name_ = LastName(target_);
  if (name_.empty()) Fail(EISDIR);
  folder_.Reset(::open(ParentFolder(target_).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder_.Get() < 0) Fail();
  if (OpenUnderAnotherSpelling(folder_.Get(), name_)) Fail(EBUSY);
  const FolderRules folder = RulesOf(folder_.Get());
  appendOnlyFolder_ = folder.appendOnly;
  // O_NOFOLLOW: nothing is ever opened through a link here. O_NONBLOCK: a FIFO does not wait.
  const int fd = ::openat(folder_.Get(), name_.c_str(),
                          O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  const int openError = errno;
  held_.Reset(fd);
  if (fd < 0) {
    if (openError == ENOENT) return Kind::New;
    struct stat link {};
    const bool isLink = openError == ELOOP && links == Links::Replace &&
                        ::fstatat(folder_.Get(), name_.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISLNK(link.st_mode);
    if (!isLink) Fail(openError);
    if (OthersInStickyFolder(folder, link)) Fail(EACCES);
    if (folder.appendOnly) Fail(EPERM);
    return Kind::Link;
  }
  if (::fstat(held_.Get(), &replaced_) != 0 || !DropNonBlocking(held_.Get())) Fail();
  if (S_ISCHR(replaced_.st_mode)) return Kind::Device;
  if (!S_ISREG(replaced_.st_mode)) Fail(0);
  if (OthersInStickyFolder(folder, replaced_)) Fail(EACCES);
  if (!TakeHold(held_.Get())) Fail(errno == EWOULDBLOCK ? EBUSY : errno);
  if (!folder.takesNewFiles) return Kind::InPlace;
  if (folder.appendOnly) Fail(EPERM);
  return Kind::Replaced;
}

void TOutputFile::HoldDescriptor(int named) {
  const int flags = ::fcntl(named, F_GETFL);
  struct stat info {};
  if (flags < 0 || ::fstat(named, &info) != 0) Fail();
  if ((flags & O_ACCMODE) == O_RDONLY) Fail(EBADF);
  if (S_ISBLK(info.st_mode)) Fail(0);
  if (!S_ISREG(info.st_mode)) return;  // a pipe, a socket, a terminal: everyone's
  // Held through a descriptor of its own: the named one is shared with others, the shell's.
  held_.Reset(
      ::open(("/proc/self/fd/" + std::to_string(named)).c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
  if (held_.Get() < 0 || !TakeHold(held_.Get())) Fail();
}

void TOutputFile::MakeNewFile() {
  temporaryPrefix_ = TemporaryPrefix(folder_.Get(), name_);
  fd_ = MayFail(FaultyCall::Create,
                [&] { return ::openat(folder_.Get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666); });
  // Where a hidden name could never be renamed nor removed, none is made.
  if (fd_ < 0 && NoUnnamedFiles(errno) && !appendOnlyFolder_) {
    fd_ = MakeHiddenFile(folder_.Get(), temporaryPrefix_, hiddenName_);
  }
  // Anything else, a full disk, no inode left, a file system that refuses: the new file cannot
  // be had, and writing the old one in place could lose it.
  if (fd_ < 0) Fail();
  if (hiddenName_.empty()) {
    TakeHold(fd_);  // an unnamed file is nobody else's
  } else {
    removedOnAForcedEnd_.emplace(folder_.Get(), hiddenName_);
  }
  if (kind_ == Kind::Replaced) KeepAttributes(held_.Get(), fd_, replaced_);
}

TOutputFile::~TOutputFile() {
  // Removed while still held, so that no other process's cleaning takes it meanwhile.
  if (!hiddenName_.empty() && !committed_) RemoveTemporary(folder_.Get(), hiddenName_);
  removedOnAForcedEnd_.reset();
  if (stream_ && !committed_) stream_->DropPendingWrites();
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

void TOutputFile::Fail(int error) const { throw UnableToCreate(fileName_, error); }

bool TOutputFile::NameUnnamed(const std::string& name) const {
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  if (::linkat(AT_FDCWD, self.c_str(), folder_.Get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return true;
  }
  // Without /proc; this way needs privilege.
  return errno == ENOENT && ::linkat(fd_, "", folder_.Get(), name.c_str(), AT_EMPTY_PATH) == 0;
}

void TOutputFile::ReplaceUnderHiddenName() const {
  std::string temporary = TemporaryName(temporaryPrefix_);
  while (!NameUnnamed(temporary)) {
    if (errno != EEXIST) Fail();
    temporary = TemporaryName(temporaryPrefix_);
  }
  if (::renameat(folder_.Get(), temporary.c_str(), folder_.Get(), name_.c_str()) != 0) {
    RemoveTemporary(folder_.Get(), temporary);
    Fail();
  }
}

void TOutputFile::PutInPlace() const {
  if (!hiddenName_.empty()) {
    if (::renameat(folder_.Get(), hiddenName_.c_str(), folder_.Get(), name_.c_str()) != 0) Fail();
  } else if (kind_ != Kind::New || !NameUnnamed(name_)) {
    // A file that appeared since the start is replaced as one that was there.
    if (kind_ == Kind::New && errno != EEXIST) Fail();
    ReplaceUnderHiddenName();
  }
}

void TOutputFile::Commit(const FlushProgress& flushing) {
  stream_->Flush();
  // See disk_flush.h for what is flushed and why; its last report, with all on the disk, is the
  // caller's last chance to stop, so that a cancel (or a signal) that came during the flush
  // still leaves the old content under the name.
  if (kind_ == Kind::Replaced) FlushToDisk(fd_, stream_->WrittenBack(), flushing);
  // Network file systems report a full disk as late as the close. The close of a second
  // descriptor tells it, and keeps the file open and held until it has its name.
  if (MayFail(FaultyCall::Close, [&] { return ::close(::dup(fd_)); }) != 0) {
    throw EWriteError(kWriteErrorMessage, SystemReason(fileName_, errno));
  }
  if (!InPlace()) {
    if (StopRequested() || EndingSignals::OneOnItsWay()) throw ECancelled();
    PutInPlace();
    removedOnAForcedEnd_.reset();
    RemoveStaleTemporaries(folder_.Get(), temporaryPrefix_);
  }
  committed_ = true;
}

}  // namespace mime64
