// What an output's name stands for: its folder and last name, the process's own descriptors,
// the symbolic links it leads through, the strangers' entries of a shared folder, and the other
// spellings of a name on a disk that ignores case.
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

// Whether `name` in the folder `folderFd` is a file that the process has open for reading, under
// that spelling or another that the disk takes for it (a disk that ignores case: exFAT, FAT,
// SMB, NTFS mounted so, a case-folded ext4 folder). What the disk says decides: the file's
// identity where its inode numbers tell one, else (through FUSE, where each spelling is a node
// of its own) the names the folder lists and the facts each spelling shows. True also where it
// cannot tell, for writing over an input loses it (and exfat-fuse ends when a file open under
// one spelling is replaced or removed under another).
bool OpenForReading(int folderFd, const std::string& name);

// Whether `a` and `b` are one name to any disk that ignores case: equal once each character of
// UTF-8 is folded (ς and Σ with σ, as exFAT's table folds them), other bytes compared as they
// are. Looser than any disk, so that it never takes one file for two.
bool SameIgnoringCase(const std::string& a, const std::string& b);

}  // namespace mime64
