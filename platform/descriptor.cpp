/*
 * Opens, locks and empties descriptors through direct system calls, reporting failure as an empty
 * owner, null or false.
 */
#include "platform/descriptor.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/injected_faults.h"

namespace mime64 {

void OwnedDescriptor::Reset(int fd) {
  // On a self-move, Release has already set fd_ to -1, so nothing is closed here and the
  // descriptor is put back.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::pair<OwnedDescriptor, OwnedDescriptor> NonBlockingPipe() {
  int ends[2] = {-1, -1};
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return {};
  return {OwnedDescriptor(ends[0]), OwnedDescriptor(ends[1])};
}

Listing ListingOf(int folderFd) {
  // A dup would share folderFd's read position; opening "." starts at the first entry.
  OwnedDescriptor listed(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (listed.Get() < 0) return nullptr;
  Listing listing(::fdopendir(listed.Get()));
  // The listing owns the descriptor once it has one.
  if (listing) listed.Release();
  return listing;
}

bool DropNonBlocking(int fd) {
  return ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0;
}

bool TakeExclusiveHold(int fd) {
  return MayFail(FaultyCall::ExclusiveLock, [&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0;
}

bool TakeHold(int fd) {
  // A lock held elsewhere gives EWOULDBLOCK, not EBADF, so it never falls through to the shared
  // lock.
  return TakeExclusiveHold(fd) || (errno == EBADF && ::flock(fd, LOCK_SH | LOCK_NB) == 0);
}

bool Empty(int fd) {
  struct stat info {};
  // If fstat fails, the truncation is tried anyway and decides the result.
  return (::fstat(fd, &info) == 0 && info.st_size == 0) || ::ftruncate(fd, 0) == 0;
}

}  // namespace mime64
