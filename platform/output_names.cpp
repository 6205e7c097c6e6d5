#include "platform/output_names.h"

#include <dirent.h>
#include <limits.h>
#include <locale.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <memory>
#include <vector>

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

// `text` as wide characters of C.UTF-8, each without case; nothing when it is no UTF-8.
std::optional<std::wstring> Folded(const std::string& text) {
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  if (utf8 == nullptr) return std::nullopt;
  const locale_t previous = ::uselocale(utf8);
  std::wstring folded;
  mbstate_t state{};
  bool whole = true;
  for (size_t at = 0; at < text.size();) {
    wchar_t c = 0;
    const size_t length = ::mbrtowc(&c, text.data() + at, text.size() - at, &state);
    if (length == 0 || length > text.size() - at) {
      whole = false;
      break;
    }
    folded += static_cast<wchar_t>(::towlower_l(static_cast<wint_t>(c), utf8));
    at += length;
  }
  ::uselocale(previous);
  if (!whole) return std::nullopt;
  return folded;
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

bool OpenUnderAnotherSpelling(int folderFd, const std::string& name) {
  if (!FoldsCase(folderFd)) return false;
  struct stat folder {};
  const std::optional<std::string> folderPath =
      LinkText("/proc/self/fd/" + std::to_string(folderFd));
  if (::fstat(folderFd, &folder) != 0 || !folderPath) return false;
  const std::optional<std::wstring> wanted = Folded(*folderPath + "/" + name);
  const auto close = [](DIR* dir) { ::closedir(dir); };
  const std::unique_ptr<DIR, decltype(close)> open(::opendir("/proc/self/fd"), close);
  if (!wanted || open == nullptr) return false;
  while (const dirent* entry = ::readdir(open.get())) {
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    struct stat info {};
    if (::stat(link.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_dev != folder.st_dev) {
      continue;
    }
    const std::optional<std::string> path = LinkText(link);
    if (path && Folded(*path) == wanted) return true;
  }
  return false;
}

}  // namespace mime64
