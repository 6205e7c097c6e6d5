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
  struct stat facts {};        // its mode and owner, for StrangersInSharedFolder
};

FolderRules RulesOf(int folderFd) {
  FolderRules folder;
  ::fstat(folderFd, &folder.facts);
  folder.takesNewFiles = ::faccessat(folderFd, ".", W_OK | X_OK, AT_EACCESS) == 0;
  const OwnedDescriptor fd(
      ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
  int flags = 0;
  folder.appendOnly = fd.Get() >= 0 && ::ioctl(fd.Get(), FS_IOC_GETFLAGS, &flags) == 0 &&
                      (flags & FS_APPEND_FL) != 0;
  return folder;
}

// The file system has no unnamed files, or not for this folder.
bool NoUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

}  // namespace

OutputFile::OutputFile(const std::string& fileName, Links links) : fileName_(fileName) {
  kind_ = Classify(links);
  switch (kind_) {
    case Kind::New:
    case Kind::Link:
    case Kind::Replaced: MakeNewFile(); break;
    case Kind::InPlace: {
      // held_ keeps the hold meanwhile.
      OwnedDescriptor writable(OpenAgainForWriting());
      if (writable.Get() < 0 || !Empty(writable.Get())) Fail();
      fd_ = writable.Release();
      break;
    }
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

OutputFile::Kind OutputFile::Classify(Links links) {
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
  if (OpenForReading(folder_.Get(), name_)) Fail(EBUSY);
  const FolderRules folder = RulesOf(folder_.Get());
  appendOnlyFolder_ = folder.appendOnly;
  // A file is opened for reading only, to hold it and read what it has: opening it for writing
  // would first copy all of it up from an overlay's lower layer, for nothing. Anything else (a
  // device) is opened as it is written. O_NOFOLLOW: nothing is ever opened through a link
  // here. O_NONBLOCK: a FIFO does not wait.
  struct stat named {};
  const bool plainFile =
      ::fstatat(folder_.Get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(named.st_mode);
  const int fd =
      ::openat(folder_.Get(), name_.c_str(),
               (plainFile ? O_RDONLY : O_RDWR) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  const int openError = errno;
  held_.Reset(fd);
  if (fd < 0) {
    if (openError == ENOENT) return Kind::New;
    struct stat link {};
    const bool isLink = openError == ELOOP && links == Links::Replace &&
                        ::fstatat(folder_.Get(), name_.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
                        S_ISLNK(link.st_mode);
    if (!isLink) Fail(openError);
    if (StrangersInSharedFolder(folder.facts, link)) Fail(EACCES);
    if (folder.appendOnly) Fail(EPERM);
    return Kind::Link;
  }
  if (::fstat(held_.Get(), &replaced_) != 0 || !DropNonBlocking(held_.Get())) Fail();
  if (S_ISCHR(replaced_.st_mode)) {
    if (plainFile) Fail(0);  // a file a moment ago, opened for reading only
    return Kind::Device;
  }
  if (!S_ISREG(replaced_.st_mode)) Fail(0);
  // Writable, as a file written over must be, though opened for reading only.
  if (::faccessat(held_.Get(), "", W_OK, AT_EACCESS | AT_EMPTY_PATH) != 0) Fail();
  if (StrangersInSharedFolder(folder.facts, replaced_)) Fail(EACCES);
  if (!HoldReplaced()) Fail(errno == EWOULDBLOCK ? EBUSY : errno);
  if (!folder.takesNewFiles) return Kind::InPlace;
  if (folder.appendOnly) Fail(EPERM);
  return Kind::Replaced;
}

bool OutputFile::HoldReplaced() {
  if (TakeExclusiveHold(held_.Get())) return true;
  if (errno != EBADF) return false;
  const int writable = OpenAgainForWriting();
  if (writable < 0) return false;
  held_.Reset(writable);
  return TakeExclusiveHold(writable);
}

int OutputFile::OpenAgainForWriting() const {
  OwnedDescriptor fd(::openat(folder_.Get(), name_.c_str(),
                              O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat info {};
  const bool same = fd.Get() >= 0 && ::fstat(fd.Get(), &info) == 0 &&
                    info.st_dev == replaced_.st_dev && info.st_ino == replaced_.st_ino &&
                    DropNonBlocking(fd.Get());
  return same ? fd.Release() : -1;
}

void OutputFile::HoldDescriptor(int named) {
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

void OutputFile::MakeNewFile() {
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

OutputFile::~OutputFile() {
  // Removed while still held, so that no other process's cleaning takes it meanwhile.
  if (!hiddenName_.empty() && !committed_) RemoveTemporary(folder_.Get(), hiddenName_);
  removedOnAForcedEnd_.reset();
  if (stream_ && !committed_) stream_->DropPendingWrites();
  stream_.reset();
}

bool OutputFile::InPlace() const {
  return kind_ == Kind::InPlace || kind_ == Kind::Device || kind_ == Kind::Descriptor;
}

void OutputFile::Fail(int error) const { throw UnableToCreate(fileName_, error); }

bool OutputFile::NameUnnamed(const std::string& name) const {
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  if (::linkat(AT_FDCWD, self.c_str(), folder_.Get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return true;
  }
  // Without /proc; this way needs privilege.
  return errno == ENOENT && ::linkat(fd_, "", folder_.Get(), name.c_str(), AT_EMPTY_PATH) == 0;
}

void OutputFile::ReplaceUnderHiddenName() const {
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

void OutputFile::PutInPlace() {
  // The replaced file is let go before its name changes, the new file holding the name from
  // then on: FUSE (sshfs, exfat-fuse) first moves a name still open aside to a hidden name, as
  // NFS does, and where the rename then fails, that hidden file goes with the last close, and
  // the name with it.
  held_.Reset(-1);
  if (!hiddenName_.empty()) {
    if (::renameat(folder_.Get(), hiddenName_.c_str(), folder_.Get(), name_.c_str()) != 0) Fail();
  } else if (kind_ != Kind::New || !NameUnnamed(name_)) {
    // A file that appeared since the start is replaced as one that was there.
    if (kind_ == Kind::New && errno != EEXIST) Fail();
    ReplaceUnderHiddenName();
  }
}

void OutputFile::Commit(const FlushProgress& flushing) {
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
    if (StopRequested() || EndingSignals::OneOnItsWay()) throw Cancelled();
    PutInPlace();
    removedOnAForcedEnd_.reset();
    RemoveStaleTemporaries(folder_.Get(), temporaryPrefix_);
  }
  committed_ = true;
}

}  // namespace mime64
