// What an output's name stands for: its folder and last name, the process's own descriptors,
// the symbolic links it leads through, the strangers' entries of a shared folder, and the other
// spellings of a name where case is folded.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

namespace mime64 {

// The folder that holds `path`: "." when it names none, "/" at the root.
std::string ParentFolder(const std::string& path);
// `path` up to and with its last slash, "" when it has none.
std::string LeadingFolders(const std::string& path);
// `path` after its last slash.
std::string LastName(const std::string& path);

// The descriptor that `name` stands for, such as 1 for /dev/stdout's /proc/self/fd/1: a number
// in the process's own descriptor folder of /proc. -1 for any other name.
int OwnDescriptorNamed(const std::string& name);

// Whether `entry`, a file or link in the folder `folder`, is a stranger's in a shared folder: one
// with the sticky bit that others than its owner may write (world- or group-writable, as /tmp
// or a team's folder of mode 1770), where the entry is neither the user's nor the folder
// owner's. Writing such a file would hand the content to its owner, and following such a link
// would let that owner redirect the output (the kernel's protected_regular and
// protected_symlinks rules, the former as its setting 2 has it).
bool StrangersInSharedFolder(const struct stat& folder, const struct stat& entry);

// Follows the symbolic links from `name`, as the kernel would, to the name they end at (one
// that is no link, or one of the process's own descriptors). Nothing when a link must not be
// followed:
//  - a stranger's link in a shared folder (see StrangersInSharedFolder), at any step: the
//    kernel's own rule never sees links followed here;
//  - a descriptor's link in /proc whose text names no file that is there: a deleted file
//    ("… (deleted)"), a pipe, a socket or an anonymous inode;
//  - a chain of more than 40 links, or a link that cannot be read.
std::optional<std::string> FollowLinks(const std::string& name);

// Whether `name` in the folder `folderFd`, on a file system that folds case (exFAT, vfat,
// NTFS, SMB, a case-folded ext4 folder), is a file the process has open under another spelling:
// there each spelling can be a separate file to the hold, although it is the same file.
bool OpenUnderAnotherSpelling(int folderFd, const std::string& name);

}  // namespace mime64
