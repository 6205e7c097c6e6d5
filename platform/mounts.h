// What the file system under a descriptor is: its mount's type and options, as
// /proc/self/mountinfo tells them, and the facts the outputs depend on.
#pragma once

#include <string>
#include <string_view>

namespace mime64 {

struct MountFacts {
  std::string type;     // "ext4", "fuse.sshfs", "fuseblk", "nfs4"; "" where unknown
  std::string options;  // the file system's own options, comma-separated
};

// The mount that holds the file open as `fd`; empty facts when /proc tells nothing.
MountFacts MountOf(int fd);

// How far the hold of a file (flock) reaches.
enum class LockReach {
  EveryClient,  // every process that can open the file: a local disk, NFS with shared locks
  ThisClient,   // only this machine's: a FUSE network file system, NFS or SMB with local locks
};
LockReach LockReachOf(std::string_view type, std::string_view options);

// Whether the file system under `fd` gives a file one inode number, whatever name it is reached
// by. Not through FUSE, whose nodes are the names looked up (exfat-fuse numbers each spelling of
// a name apart), nor SMB mounted with noserverino, whose numbers this machine makes up.
bool InodesIdentifyFiles(int fd);

}  // namespace mime64
