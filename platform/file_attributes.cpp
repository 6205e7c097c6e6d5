#include "platform/file_attributes.h"

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/acl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace mime64 {
namespace {

constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr char kDefaultAcl[] = "system.posix_acl_default";
constexpr char kCapability[] = "security.capability";

// Every extended attribute but those /etc/xattr.conf says to skip, the ACLs (set apart, exactly)
// and a file capability.
int CopiedAttribute(const char* name, struct error_context* context) {
  if (std::strcmp(name, kAccessAcl) == 0 || std::strcmp(name, kDefaultAcl) == 0 ||
      std::strcmp(name, kCapability) == 0) {
    return 0;
  }
  return attr_copy_action(name, context) != ATTR_ACTION_SKIP;
}

bool HasAccessAcl(int fd) { return ::fgetxattr(fd, kAccessAcl, nullptr, 0) >= 0; }

// Whether the process may keep set-id bits on a file it writes: CAP_FSETID in its effective
// set, read with the system call itself (no libcap).
bool MayKeepSetIdBits() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_FSETID / 32].effective & (1u << (CAP_FSETID % 32))) != 0;
}

// Gives `to` the access ACL of `from`, or the plain one of `mode` where `from` has none, which
// removes any that `to` inherited from its folder's default ACL.
void KeepAccessAcl(int from, int to, mode_t mode) {
  acl_t acl = acl_extended_fd(from) == 1 ? acl_get_fd(from) : acl_from_mode(mode);
  if (acl == nullptr) return;
  if (acl_set_fd(to, acl) != 0) ::fremovexattr(to, kAccessAcl);
  acl_free(acl);
}

}  // namespace

void KeepAttributes(int from, int to, const struct stat& replaced) {
  // Best effort, as an editor does: root keeps the owner; others may keep the group.
  const bool ownerKept = ::fchown(to, replaced.st_uid, replaced.st_gid) == 0;
  const bool groupKept = ownerKept || ::fchown(to, static_cast<uid_t>(-1), replaced.st_gid) == 0;
  mode_t mode = replaced.st_mode & 07777;
  if (!ownerKept) {
    mode &= ~(S_ISUID | S_ISGID);
  } else if (!MayKeepSetIdBits()) {
    // As a write in place clears them: set-group-ID only where it means execution as the group
    // (without the group's execute bit, it marks mandatory locking).
    mode &= ~S_ISUID;
    if ((mode & S_IXGRP) != 0) mode &= ~S_ISGID;
  }
  attr_copy_fd("", from, "", to, &CopiedAttribute, nullptr);
  KeepAccessAcl(from, to, mode);
  // After the owner, whose change clears set-id bits, and the ACL, whose mask is the group's
  // bits; umask has no say here.
  ::fchmod(to, mode);
  // Never wider than before, for any whose access now comes from another class.
  struct stat now {};
  if (::fstat(to, &now) != 0) return;
  mode = now.st_mode & 07777;
  // Without its ACL, the group class would have the mask's bits.
  if (HasAccessAcl(from) && !HasAccessAcl(to)) mode &= ~S_IRWXG;
  if (!ownerKept) {
    const std::string old = "/proc/self/fd/" + std::to_string(from);
    if (::faccessat(AT_FDCWD, old.c_str(), X_OK, AT_EACCESS) != 0) mode &= ~S_IXUSR;
  }
  // The group bits go to the user's group, whose members had no more than others had.
  if (!groupKept) mode &= ~S_IRWXG | ((mode & S_IRWXO) << 3);
  if (mode != (now.st_mode & 07777)) ::fchmod(to, mode);
}

}  // namespace mime64
