/*
 * Lists a folder in one pass: each name is filtered first, and only then looked up, relative to
 * the open listing's own descriptor.
 */
#include "platform/folder_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

#include "platform/descriptor.h"

namespace mime64 {

std::vector<FolderEntry> FolderEntries(const std::string& folder,
                                       const std::function<bool(std::string_view)>& wanted) {
  std::vector<FolderEntry> entries;
  const Listing listing(::opendir(folder.c_str()));
  if (listing == nullptr) return entries;
  const int folderFd = ::dirfd(listing.get());
  // Null means the end or a read error alike, so a failure midway returns the entries gathered so
  // far.
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || !wanted(name)) continue;
    struct stat facts {};
    // The second lookup serves a dead link, which then counts as kOther.
    if (::fstatat(folderFd, entry->d_name, &facts, 0) != 0 &&
        ::fstatat(folderFd, entry->d_name, &facts, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;  // gone since it was listed
    }
    const FolderEntry::Kind kind = S_ISDIR(facts.st_mode)   ? FolderEntry::Kind::kFolder
                                   : S_ISREG(facts.st_mode) ? FolderEntry::Kind::kFile
                                                            : FolderEntry::Kind::kOther;
    // The name is copied, as the next readdir may overwrite it; 5 s and 250999999 ns give 5250 ms.
    entries.push_back({std::string(name), kind, static_cast<int64_t>(facts.st_size),
                       int64_t{facts.st_mtim.tv_sec} * 1000 + facts.st_mtim.tv_nsec / 1000000});
  }
  return entries;
}

}  // namespace mime64
