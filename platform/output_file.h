// TOutputFile: the file a command writes, put in place under its name only once it is complete.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <utility>

#include "platform/file_stream.h"

namespace mime64 {

// The new content goes to an unnamed temporary file beside the target (O_TMPFILE; a hidden
// temporary name where the file system has none), which Commit puts in place under the
// target's name. Until then the target stays exactly as it was, and an output that is never
// committed (a failure, a cancel, the process killed) leaves nothing behind; only a hidden
// temporary name can outlive a process that is killed.
//
// What the target's name may be:
//  - nothing yet: the file appears on Commit, with the usual permissions;
//  - a regular file: it is opened (never truncated) and held as TFileStream holds its files,
//    from construction to destruction, and Commit replaces it, keeping its permission bits;
//  - a regular file in a folder where no file can be made, or that the user may not replace
//    (another user's file in a folder with the sticky bit, such as /tmp): it is written in
//    place, as TFileStream::CreateOrReplace would;
//  - a character device such as /dev/null or /dev/full: written in place;
//  - a symbolic link: with Links::Replace the link itself is replaced, so nothing is ever
//    written through it; with Links::Follow the file it points to is the target.
// A block device, a directory, a FIFO or a socket is never an output.
class TOutputFile {
 public:
  enum class Links {
    Replace,  // for the program's fixed names, which a planted link must not redirect
    Follow,   // for names the user chose, as an editor saves through a link
  };

  // Fails with EFCreateError "Unable to create file "<name>"" when the target cannot be had:
  // held by another stream, not writable, not a kind of file that can be an output, or in a
  // folder that is missing or where nothing can be created. Nothing is then changed.
  TOutputFile(const std::string& fileName, Links links);
  // Drops the output unless it was committed. Never throws.
  ~TOutputFile();
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;

  // Where the content is written.
  TFileStream& Stream() { return *stream_; }

  // Whether the content goes straight into the target, which then holds whatever was written
  // even when the command fails.
  bool InPlace() const { return kind_ == Kind::InPlace; }

  // Flushes the stream and puts the file in place under the target's name. Throws EWriteError
  // "Stream write error" when the file refused buffered bytes (see TFileStream::Flush), and
  // EFCreateError when the file cannot be put in place; the target is then as it was.
  void Commit();

 private:
  enum class Kind { InPlace, Unnamed, Hidden };

  [[noreturn]] void Fail() const;
  // Makes the new file in the target's folder, with the owner and permission bits of the file
  // it replaces when there is one; false (errno set) when no file can be made there.
  bool MakeNewFile(const struct stat* replaced);
  // Links the unnamed file under `name`; false (errno set) when that fails.
  bool LinkUnnamed(const std::string& name) const;
  // Links the unnamed file under a fresh hidden name and renames it over the target.
  void LinkOver();

  // A descriptor closed with its owner, also when the constructor fails.
  class Descriptor {
   public:
    Descriptor() = default;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();
    void Reset(int fd);
    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }

   private:
    int fd_ = -1;
  };

  std::string fileName_;  // as given, for messages
  std::string target_;    // the name the content is put under, links followed where asked
  Kind kind_ = Kind::InPlace;
  bool targetExists_ = false;  // a file or a link stands under target_
  Descriptor held_;            // the replaced file, held until the end
  int newFd_ = -1;             // the new file's descriptor, owned by stream_
  std::string hiddenName_;     // the new file's temporary name, for Kind::Hidden
  bool committed_ = false;
  std::optional<TFileStream> stream_;
};

}  // namespace mime64
