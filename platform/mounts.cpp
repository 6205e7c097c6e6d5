#include "platform/mounts.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace mime64 {
namespace {

// f_type of FUSE and of SMB's clients (linux/magic.h lacks some).
constexpr long kFuseType = 0x65735546;
constexpr long kSmbTypes[] = {0x517B, 0xFF534D42, 0xFE534D42};

bool HasOption(std::string_view options, std::string_view option) {
  const std::string list = "," + std::string(options) + ",";
  return list.find("," + std::string(option) + ",") != std::string::npos;
}

}  // namespace

MountFacts MountOf(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return {};
  const std::string device =
      std::to_string(major(info.st_dev)) + ":" + std::to_string(minor(info.st_dev));
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    // id parent major:minor root point options [optional fields...] - type source options
    std::istringstream fields(line);
    std::string id, parent, numbers, field;
    fields >> id >> parent >> numbers;
    if (numbers != device) continue;
    while (fields >> field && field != "-") {
    }
    MountFacts facts;
    std::string source;
    fields >> facts.type >> source >> facts.options;
    return facts;
  }
  return {};
}

LockReach LockReachOf(std::string_view type, std::string_view options) {
  // A FUSE file system of a block device (exFAT, NTFS) is this machine's own disk; any other
  // may be a network's, whose locks FUSE keeps in this kernel.
  const bool fuse = type == "fuse" || type.starts_with("fuse.");
  const bool nfsLocal =
      (type == "nfs" || type == "nfs4") &&
      (HasOption(options, "local_lock=flock") || HasOption(options, "local_lock=all"));
  const bool smb = type == "cifs" || type == "smb3" || type == "9p";
  return fuse || nfsLocal || smb ? LockReach::ThisClient : LockReach::EveryClient;
}

bool InodesIdentifyFiles(int fd) {
  struct statfs system {};
  if (::fstatfs(fd, &system) != 0) return false;
  const long type = static_cast<long>(system.f_type);
  if (type == kFuseType) return false;
  for (const long smb : kSmbTypes) {
    if (type == smb) return !HasOption(MountOf(fd).options, "noserverino");
  }
  return true;
}

}  // namespace mime64
