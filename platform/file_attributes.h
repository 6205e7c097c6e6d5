// What a new file takes from the file it replaces: owner, permission bits, ACL and extended
// attributes. The one user of libattr and libacl.
#pragma once

#include <sys/stat.h>

namespace mime64 {

// Gives the new file `to` what the replaced file `from` (whose facts are `replaced`) had, as far
// as the user may, and never wider access than it had:
//  - the owner where permitted (root), else the group where permitted;
//  - its permission bits, the umask aside, with the set-user-ID and set-group-ID bits only where
//    writing the old file in place would keep them (the writer has CAP_FSETID), as the kernel
//    does; without the old owner, no execute bit the user did not have;
//  - exactly its access ACL, none where it had none, never the folder's default one;
//  - its extended attributes as /etc/xattr.conf says, but never a file capability
//    (security.capability), which belongs to the content it was given for.
// Best effort: a file system that takes less keeps less, and none of it throws.
void KeepAttributes(int from, int to, const struct stat& replaced);

}  // namespace mime64
