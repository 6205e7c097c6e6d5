// The entries of a folder as the system names them, in bytes: for a list of files, to show
// those that a list made from decoded names leaves out.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mime64 {

struct FolderEntry {
  enum class Kind { kFile, kFolder, kOther };  // kOther: a FIFO, socket, device or dead link
  std::string name;                            // its exact bytes
  Kind kind;
  int64_t size;
  int64_t modifiedMs;  // since the epoch
};

// The entries of `folder` whose names `wanted` takes, "." and ".." never, each as stat tells of
// it: through a symbolic link, or of the link itself where it leads nowhere. Empty where the
// folder cannot be read. Only the names taken are looked at beyond the listing.
std::vector<FolderEntry> FolderEntries(const std::string& folder,
                                       const std::function<bool(std::string_view)>& wanted);

}  // namespace mime64
