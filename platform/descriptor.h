// The owner of a descriptor, and what TFileStream and OutputFile do alike to a descriptor they
// open: platform/ only.
#pragma once

#include <dirent.h>

#include <memory>
#include <utility>

namespace mime64 {

// A descriptor, closed with its owner.
class OwnedDescriptor {
 public:
  OwnedDescriptor() = default;
  explicit OwnedDescriptor(int fd) : fd_(fd) {}
  OwnedDescriptor(OwnedDescriptor&& other) noexcept : fd_(other.Release()) {}
  OwnedDescriptor& operator=(OwnedDescriptor&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  ~OwnedDescriptor() { Reset(); }

  int Get() const { return fd_; }
  // Closes the descriptor held, if any, and holds `fd`.
  void Reset(int fd = -1);
  // Gives the descriptor up, unclosed.
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// The reading and the writing end of a new pipe that never blocks; both -1 when none can be had.
std::pair<OwnedDescriptor, OwnedDescriptor> NonBlockingPipe();

// A folder's listing, closed with its owner.
struct ListingCloser {
  void operator()(DIR* listing) const { ::closedir(listing); }
};
using Listing = std::unique_ptr<DIR, ListingCloser>;

// The listing of the folder `folderFd` from its start, through a descriptor of its own; null
// where the folder cannot be read.
Listing ListingOf(int folderFd);

// Files are opened with O_NONBLOCK, so that the open of a FIFO does not wait for a peer (the
// FIFO is then refused); this clears it for the reads and writes that follow. False on failure.
bool DropNonBlocking(int fd);

// Takes the exclusive hold on a regular file: while it lasts, no other stream of this or any
// other process that also holds its files can have it. False when someone holds it already, or
// (errno EBADF) where the file system takes an exclusive lock only on a descriptor open for
// writing (NFS does). flock needs no writing otherwise.
bool TakeExclusiveHold(int fd);

// TakeExclusiveHold, but a descriptor open for reading only, where the file system refuses it
// the exclusive lock, takes a shared one: writers are still kept out.
bool TakeHold(int fd);

// Empties the file. Done only under the hold, so that no file another stream holds is ever
// emptied. An empty file is not truncated again: ext4 takes a truncation to 0 for a file being
// replaced and starts writing the new content out on close (auto_da_alloc). False on failure.
bool Empty(int fd);

}  // namespace mime64
