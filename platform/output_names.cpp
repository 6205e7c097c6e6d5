#include "platform/output_names.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <locale.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/descriptor.h"
#include "platform/mounts.h"

namespace mime64 {
namespace {

// As the kernel follows links: at most this many in a row.
constexpr int kMaxLinks = 40;
constexpr long kProcType = 0x9fa0;

// The text of the link `name`, or nothing where it cannot be read.
std::optional<std::string> LinkText(const std::string& name) {
  char text[PATH_MAX];
  const ssize_t length = ::readlink(name.c_str(), text, sizeof text);
  if (length <= 0 || length == static_cast<ssize_t>(sizeof text)) return std::nullopt;
  return std::string(text, static_cast<size_t>(length));
}

// Whether the link `name` (facts `link`) is one nobody should follow for the user.
bool PlantedLink(const std::string& name, const struct stat& link) {
  struct stat folder {};
  return ::stat(ParentFolder(name).c_str(), &folder) != 0 || StrangersInSharedFolder(folder, link);
}

// Whether `name`, a link whose text is `text`, is a descriptor's link in /proc that names no
// file there: what it stands for is a deleted file, a pipe, a socket or an anonymous inode,
// and its text would only make a new file of that name.
bool NamesNoFile(const std::string& name, const std::string& text) {
  struct statfs system {};
  if (::statfs(ParentFolder(name).c_str(), &system) != 0 ||
      static_cast<long>(system.f_type) != kProcType) {
    return false;
  }
  struct stat meant {};
  struct stat named {};
  return text.front() != '/' || ::stat(name.c_str(), &meant) != 0 ||
         ::stat(text.c_str(), &named) != 0 || meant.st_dev != named.st_dev ||
         meant.st_ino != named.st_ino;
}

// The characters of `text` without case: each character of UTF-8 folded as loosely as any disk
// folds it (to upper case and back, which takes ς and Σ to σ), each other byte kept apart from
// every character. Empty when C.UTF-8 is missing: every name is then one to SameIgnoringCase.
std::vector<uint32_t> Folded(const std::string& text) {
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  constexpr uint32_t kLoneByte = 0x110000;  // past every character
  std::vector<uint32_t> folded;
  if (utf8 == nullptr) return folded;
  const locale_t previous = ::uselocale(utf8);
  mbstate_t state{};
  for (size_t at = 0; at < text.size();) {
    wchar_t c = 0;
    const size_t length = ::mbrtowc(&c, text.data() + at, text.size() - at, &state);
    if (length == 0 || length > text.size() - at) {
      folded.push_back(kLoneByte + static_cast<uint8_t>(text[at]));
      state = mbstate_t{};
      ++at;
      continue;
    }
    const wint_t upper = ::towupper_l(static_cast<wint_t>(c), utf8);
    folded.push_back(static_cast<uint32_t>(::towlower_l(upper, utf8)));
    at += length;
  }
  ::uselocale(previous);
  return folded;
}

// What the file system says of `name` in `dirFd` (of `dirFd` itself for "" with AT_EMPTY_PATH),
// asked anew: FUSE and network disks may otherwise answer from what they said earlier.
bool FreshFacts(int dirFd, const char* name, int flags, struct statx& facts) {
  return ::statx(dirFd, name, flags | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &facts) == 0;
}

bool SameDevice(const struct statx& a, const struct statx& b) {
  return a.stx_dev_major == b.stx_dev_major && a.stx_dev_minor == b.stx_dev_minor;
}

bool SameInode(const struct statx& a, const struct statx& b) {
  return SameDevice(a, b) && a.stx_ino == b.stx_ino;
}

bool SameTime(const struct statx_timestamp& a, const struct statx_timestamp& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether `a` and `b` show what two names of one file show.
bool SameFacts(const struct statx& a, const struct statx& b) {
  return a.stx_mode == b.stx_mode && a.stx_nlink == b.stx_nlink && a.stx_uid == b.stx_uid &&
         a.stx_gid == b.stx_gid && a.stx_size == b.stx_size && SameTime(a.stx_mtime, b.stx_mtime) &&
         SameTime(a.stx_ctime, b.stx_ctime);
}

struct OpenFile {
  int fd = -1;
  struct statx facts {};
};

// The regular files that the process has open for reading on the device of `on`; nothing where
// its descriptors cannot be listed.
std::optional<std::vector<OpenFile>> ReadersOn(const struct statx& on) {
  const Listing open(::opendir("/proc/self/fd"));
  if (open == nullptr) return std::nullopt;
  std::vector<OpenFile> readers;
  while (const dirent* entry = ::readdir(open.get())) {
    char* end = nullptr;
    OpenFile file;
    file.fd = static_cast<int>(std::strtol(entry->d_name, &end, 10));
    if (end == entry->d_name || *end != '\0' || file.fd == ::dirfd(open.get())) continue;
    const int flags = ::fcntl(file.fd, F_GETFL);
    if (flags >= 0 && (flags & O_PATH) == 0 && (flags & O_ACCMODE) != O_WRONLY &&
        FreshFacts(file.fd, "", AT_EMPTY_PATH, file.facts) && S_ISREG(file.facts.stx_mode) &&
        SameDevice(file.facts, on)) {
      readers.push_back(file);
    }
  }
  return readers;
}

// The names the folder `folderFd` lists; nothing where it cannot be read.
std::optional<std::vector<std::string>> Listed(int folderFd) {
  const Listing entries = ListingOf(folderFd);
  if (!entries) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(entries.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  return names;
}

// Whether the path of the open file `fd` is that of `name` in the folder `folderFd` to a disk
// that ignores case, as /proc tells both paths; true where either cannot be read (one past
// PATH_MAX).
bool SamePathIgnoringCase(int fd, int folderFd, const std::string& name) {
  const std::optional<std::string> file = LinkText("/proc/self/fd/" + std::to_string(fd));
  const std::optional<std::string> folder = LinkText("/proc/self/fd/" + std::to_string(folderFd));
  if (!file || !folder) return true;
  return SameIgnoringCase(*file, (*folder == "/" ? "" : *folder) + "/" + name);
}

// Through FUSE each spelling of a name is a node of its own, numbered apart: whether `name`
// (facts `target`) is one of the `alike` readers, which show the same facts, under another
// spelling. The folder's list tells. A reader under a listed name other than `name` is that
// entry; `name` is another entry where it is a listed name itself, else the entry whose
// spelling the disk took it for: one of the listed entries that show the same facts, the reader
// or another, told apart by folding where they are several. A reader under no listed name was
// opened elsewhere or under a spelling of its own, and only the paths tell, folded.
bool AnotherSpellingOf(int folderFd, const std::string& name, const struct statx& target,
                       const std::vector<OpenFile>& alike) {
  const std::optional<std::vector<std::string>> listed = Listed(folderFd);
  if (!listed) return true;
  const bool listedAsIs = std::find(listed->begin(), listed->end(), name) != listed->end();
  struct Entry {
    struct statx facts;
    bool folds;  // its name is `name` without case
  };
  std::vector<Entry> others;  // the other listed entries that show the target's facts
  size_t folding = 0;
  for (const std::string& entry : *listed) {
    Entry other{};
    if (entry != name && FreshFacts(folderFd, entry.c_str(), AT_SYMLINK_NOFOLLOW, other.facts) &&
        SameFacts(other.facts, target)) {
      other.folds = SameIgnoringCase(entry, name);
      folding += other.folds ? 1 : 0;
      others.push_back(other);
    }
  }
  for (const OpenFile& reader : alike) {
    const auto entry = std::find_if(others.begin(), others.end(), [&](const Entry& other) {
      return SameInode(other.facts, reader.facts);
    });
    if (entry == others.end()) {
      if (SamePathIgnoringCase(reader.fd, folderFd, name)) return true;
    } else if (!listedAsIs && (others.size() == 1 || entry->folds || folding != 1)) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string ParentFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string LeadingFolders(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string LastName(const std::string& path) { return path.substr(LeadingFolders(path).size()); }

int OwnDescriptorNamed(const std::string& name) {
  const std::string base = LastName(name);
  if (base.empty() || base.size() > 9 ||
      !std::all_of(base.begin(), base.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return -1;
  }
  const std::unique_ptr<char, decltype(&::free)> folder(
      ::realpath(ParentFolder(name).c_str(), nullptr), &::free);
  const std::string own = "/proc/" + std::to_string(::getpid());
  if (folder == nullptr || (folder.get() != own + "/fd" &&
                            folder.get() != own + "/task/" + std::to_string(::gettid()) + "/fd")) {
    return -1;
  }
  return std::stoi(base);
}

std::optional<std::string> FollowLinks(const std::string& name) {
  std::string at = name;
  for (int hop = 0; OwnDescriptorNamed(at) < 0; ++hop) {
    struct stat link {};
    if (::lstat(at.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
    if (hop == kMaxLinks || PlantedLink(at, link)) return std::nullopt;
    const std::optional<std::string> text = LinkText(at);
    if (!text || NamesNoFile(at, *text)) return std::nullopt;
    at = text->front() == '/' ? *text : LeadingFolders(at) + *text;
  }
  return at;
}

bool StrangersInSharedFolder(const struct stat& folder, const struct stat& entry) {
  const bool shared =
      (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  return shared && entry.st_uid != ::geteuid() && entry.st_uid != folder.st_uid;
}

bool OpenForReading(int folderFd, const std::string& name) {
  struct statx target {};
  // Nothing of that name under any spelling; or no way to tell, as the open that follows fails.
  if (!FreshFacts(folderFd, name.c_str(), AT_SYMLINK_NOFOLLOW, target)) return errno != ENOENT;
  if (!S_ISREG(target.stx_mode)) return false;
  const bool inodesTell = InodesIdentifyFiles(folderFd);
  const std::optional<std::vector<OpenFile>> readers = ReadersOn(target);
  // Where the inode tells, the hold finds a held input under any spelling anyway.
  if (!readers) return !inodesTell;
  std::vector<OpenFile> alike;
  for (const OpenFile& reader : *readers) {
    if (SameInode(reader.facts, target)) return true;
    if (SameFacts(reader.facts, target)) alike.push_back(reader);
  }
  return !inodesTell && !alike.empty() && AnotherSpellingOf(folderFd, name, target, alike);
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return a == b || Folded(a) == Folded(b);
}

}  // namespace mime64
