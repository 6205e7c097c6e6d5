// OutputFile: the file a command writes, put in place under its name only once it is complete.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/descriptor.h"
#include "platform/disk_flush.h"
#include "platform/file_stream.h"
#include "platform/signals.h"

namespace mime64 {

// The new content goes to a new file beside the target, unnamed (O_TMPFILE) or, where the file
// system has no unnamed files, under a hidden temporary name; Commit puts it in place under the
// target's name. Until then the target stays exactly as it was, and an output that is never
// committed (a failure, a cancel) leaves nothing behind. New files are held as outputs are, so
// that a hidden one that a killed process left behind is told from one a running process
// writes: the next commit to the same target removes the former (where the hold reaches only
// this machine, as on a network file system through FUSE, only once it is a day old: another
// machine may be writing it).
//
// What the target's name may be, one Kind each:
//  - New: nothing yet. The file appears on Commit, with the usual permissions.
//  - Link: a symbolic link, with Links::Replace. The link itself is replaced, so that nothing is
//    ever written through it; with Links::Follow the name it leads to is the target.
//  - Replaced: a regular file. It is opened for reading only (never written, nor copied up from
//    an overlay's lower layer) and held as TFileStream holds its files, from construction until
//    the new file takes its name, which the new file then holds. Commit writes the new file to
//    the disk first, so that after a crash the name holds the old content or the new one, whole;
//    the new file keeps the old one's owner where permitted, its permission bits (never wider),
//    its extended attributes and ACLs. Other hard links to the old file keep the old content.
//  - InPlace: a regular file in a folder that can take no new file from this user (not writable
//    for the user, or on a read-only mount): held, emptied and written in place.
//  - Device: a character device such as /dev/null or /dev/full: written in place.
//  - Descriptor: the name of one of the process's open descriptors (/dev/stdout, /dev/fd/N,
//    /proc/self/fd/N): written in place through that descriptor, as a shell's redirection is.
// Never an output: a block device, a directory, a FIFO or a socket; a file held by another
// stream, or one this process reads, under that spelling or another that the disk takes for it
// (see OpenForReading); a stranger's file or link in a shared folder with the sticky bit such as
// /tmp or a team's (see StrangersInSharedFolder); a name reached through a link that must not
// be followed (see FollowLinks: a stranger's in such a folder, a descriptor's link to a deleted
// file or a pipe); a file or link in an append-only folder, which nothing may replace.
class OutputFile {
 public:
  enum class Links {
    Replace,  // for the program's fixed names, which a planted link must not redirect
    Follow,   // for names the user chose, as an editor saves through a link
  };

  // Fails with EFCreateError "Unable to create file "<name>"" when the target cannot be had:
  // held by another stream, not writable, not a kind of file that can be an output, or in a
  // folder that is missing or that refuses the new file (no room, no inode left, a file system
  // that says no). Nothing is then changed.
  OutputFile(const std::string& fileName, Links links);
  // Drops the output unless it was committed, with what the stream still buffers. Never throws.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Where the content is written.
  TFileStream& Stream() { return *stream_; }

  // Whether the content goes straight into the target, which then holds whatever was written
  // even when the command fails.
  bool InPlace() const;

  // Told while a replaced file is written to the disk: `done` of the new file's `total` bytes
  // are there, from what the write-back as it went has put there already; told once more when
  // all is there, right before the name changes. It may throw to stop the commit (a cancel, a
  // signal that came meanwhile); the target then stays as it was.
  using FlushProgress = mime64::FlushProgress;

  // Writes the stream's buffer, then the new file to the disk where it replaces a file (telling
  // `flushing` from the start of that on), closes it and puts it in place under the target's
  // name. Throws EWriteError "Stream write error" when the file refused bytes, at the writing or
  // as late as the close (a network disk, see TFileStream::Flush), EFCreateError when the file
  // cannot be put in place, and Cancelled when the work was asked to stop or an ending signal
  // is on its way right before the name changes; the target is then as it was and the new file
  // gone.
  void Commit(const FlushProgress& flushing = {});

 private:
  enum class Kind { New, Link, Replaced, InPlace, Device, Descriptor };

  // What the target's name is, following links where asked; opens its folder and holds what
  // must be held, and fails with EFCreateError for what is never an output.
  Kind Classify(Links links);
  // Holds the file behind the open descriptor `named`, when it is one; fails for a descriptor
  // that is no output.
  void HoldDescriptor(int named);
  // Holds the replaced file exclusively through held_, open for reading only; where the file
  // system takes an exclusive lock only on a descriptor open for writing (NFS), through one.
  bool HoldReplaced();
  // The replaced file opened again, for writing; -1 when that fails or when its name now stands
  // for another file.
  int OpenAgainForWriting() const;
  // Fails with EFCreateError for `error`, the system's reason (0: none to tell).
  [[noreturn]] void Fail(int error = errno) const;
  // Makes the new file in the target's folder (fails with EFCreateError when none can be made)
  // and holds it; a replacing one takes what the replaced file had.
  void MakeNewFile();
  // Gives the unnamed file the name `name` in the folder; false (errno set) when that fails.
  bool NameUnnamed(const std::string& name) const;
  // Gives the unnamed file a fresh hidden name, then renames it over the target.
  void ReplaceUnderHiddenName() const;
  void PutInPlace();

  std::string fileName_;  // as given, for messages
  std::string target_;    // the name the content is put under, links followed where asked
  Kind kind_ = Kind::New;
  // The target's folder, opened once: every later step is relative to it, so that a name that
  // can be made can be replaced at any depth, and the folder cannot be swapped under the
  // command between its checks and its commit.
  OwnedDescriptor folder_;
  std::string name_;               // the target's last name, in folder_
  OwnedDescriptor held_;           // the file under the target's name, held until it is replaced
  struct stat replaced_ {};        // what the replaced file was
  bool appendOnlyFolder_ = false;  // the target's folder: names may be added, none removed
  std::string temporaryPrefix_;    // the hidden names in folder_ begin with it
  int fd_ = -1;                    // the descriptor written, owned by stream_
  std::string hiddenName_;         // the new file's temporary name in folder_, where it has one
  std::optional<RemovedOnAForcedEnd> removedOnAForcedEnd_;  // hiddenName_, while it is there
  bool committed_ = false;
  std::optional<TFileStream> stream_;
};

}  // namespace mime64
