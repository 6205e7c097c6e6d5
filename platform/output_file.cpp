#include "platform/output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "platform/descriptor.h"
#include "platform/exceptions.h"

namespace mime64 {
namespace {

// As the kernel follows links: at most this many in a row.
constexpr int kMaxLinks = 40;

// The name that `name` leads to through symbolic links, or `name` itself where it is no link
// (or names nothing). A loop ends on a link, which the open then refuses.
std::string FollowLinks(std::string name) {
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    char target[PATH_MAX];
    const ssize_t length = ::readlink(name.c_str(), target, sizeof target);
    if (length < 0 || length == static_cast<ssize_t>(sizeof target)) break;
    const std::string link(target, static_cast<size_t>(length));
    const size_t slash = name.rfind('/');
    name = link.front() == '/' || slash == std::string::npos ? link
                                                             : name.substr(0, slash + 1) + link;
  }
  return name;
}

std::string FolderOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

// A temporary name beside `name`, hidden, and unlikely to be taken: a taken one is refused by
// the exclusive create or link that uses it, and another is tried.
std::string HiddenNameBeside(const std::string& name) {
  static std::minstd_rand draw(std::random_device{}());
  const size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : name.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  return folder + "." + base + "." + std::to_string(draw()) + ".part";
}

// The file system has no unnamed files, or not for this folder.
bool Unsupported(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// No file may be made in the folder, though the folder is there.
bool FolderRefuses(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// Whether a rename may replace the file `replaced` in `folder`: in a folder with the sticky bit,
// such as /tmp, only the owner of the file or of the folder may, or a privileged user.
bool MayReplace(const std::string& folder, const struct stat& replaced) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || (info.st_mode & S_ISVTX) == 0) return true;
  const uid_t user = ::geteuid();
  return user == 0 || user == replaced.st_uid || user == info.st_uid;
}

}  // namespace

TOutputFile::TOutputFile(const std::string& fileName, Links links)
    : fileName_(fileName), target_(links == Links::Follow ? FollowLinks(fileName) : fileName) {
  // O_NOFOLLOW: nothing is ever opened through a link here. O_NONBLOCK: a FIFO does not wait.
  const int fd = ::open(target_.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  struct stat replaced {};
  if (fd < 0) {
    if (errno == ELOOP && links == Links::Replace) {
      targetExists_ = true;  // the link itself, which the new file replaces
    } else if (errno != ENOENT) {
      Fail();
    }
  } else {
    held_.Reset(fd);
    if (::fstat(fd, &replaced) != 0 || !DropNonBlocking(fd)) Fail();
    if (S_ISCHR(replaced.st_mode)) {
      stream_.emplace(held_.Release(), true);
      return;
    }
    if (!S_ISREG(replaced.st_mode) || !TakeHold(fd)) Fail();
    targetExists_ = true;
  }
  const bool replaceable = held_.Get() < 0 || MayReplace(FolderOf(target_), replaced);
  if (replaceable && MakeNewFile(held_.Get() >= 0 ? &replaced : nullptr)) {
    stream_.emplace(newFd_, true);
    return;
  }
  // A file we may write but not replace, or beside which nothing can be made, is written in
  // place, as it always was.
  if (held_.Get() < 0 || (replaceable && !FolderRefuses(errno)) || !Empty(held_.Get())) Fail();
  stream_.emplace(held_.Release(), true);
}

bool TOutputFile::MakeNewFile(const struct stat* replaced) {
  newFd_ = ::open(FolderOf(target_).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (newFd_ >= 0) {
    kind_ = Kind::Unnamed;
  } else if (Unsupported(errno)) {
    do {
      hiddenName_ = HiddenNameBeside(target_);
      newFd_ = ::open(hiddenName_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (newFd_ < 0 && errno == EEXIST);
    if (newFd_ < 0) return false;
    kind_ = Kind::Hidden;
  } else {
    return false;
  }
  if (replaced != nullptr) {
    // Best effort, as an editor does: root keeps the owner; others cannot change it.
    [[maybe_unused]] const int owned = ::fchown(newFd_, replaced->st_uid, replaced->st_gid);
    // After the owner, whose change clears set-id bits; umask has no say here.
    ::fchmod(newFd_, replaced->st_mode & 07777);
  }
  return true;
}

TOutputFile::~TOutputFile() {
  stream_.reset();
  if (kind_ == Kind::Hidden && !committed_) ::unlink(hiddenName_.c_str());
}

TOutputFile::Descriptor::~Descriptor() { Reset(-1); }

void TOutputFile::Descriptor::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

void TOutputFile::Fail() const {
  throw EFCreateError("Unable to create file \"" + fileName_ + "\"");
}

bool TOutputFile::LinkUnnamed(const std::string& name) const {
  const std::string self = "/proc/self/fd/" + std::to_string(newFd_);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  // Without /proc; this way needs privilege.
  return errno == ENOENT && ::linkat(newFd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
}

void TOutputFile::LinkOver() {
  std::string temporary = HiddenNameBeside(target_);
  while (!LinkUnnamed(temporary)) {
    if (errno != EEXIST) Fail();
    temporary = HiddenNameBeside(target_);
  }
  if (::rename(temporary.c_str(), target_.c_str()) != 0) {
    ::unlink(temporary.c_str());
    Fail();
  }
}

void TOutputFile::Commit() {
  stream_->Flush();
  switch (kind_) {
    case Kind::InPlace:
      break;
    case Kind::Hidden:
      if (::rename(hiddenName_.c_str(), target_.c_str()) != 0) Fail();
      break;
    case Kind::Unnamed:
      if (!targetExists_ && LinkUnnamed(target_)) break;
      // A file that appeared since the start is replaced as one that was there.
      if (!targetExists_ && errno != EEXIST) Fail();
      LinkOver();
      break;
  }
  committed_ = true;
}

}  // namespace mime64
