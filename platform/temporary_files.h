// The hidden temporary names beside an output, the files made under them, and the cleaning of
// those a killed process left behind. Every name is relative to the folder's descriptor.
#pragma once

#include <cstdint>
#include <string>

#include "platform/mounts.h"

namespace mime64 {

// The start of the hidden names beside `name` in the folder `folderFd`: ".", as much of the
// name as leaves room for the rest within the folder's longest name, cut at a character, and
// ".". Within 255 bytes, a name is also within the 255 UTF-16 units that exFAT counts.
std::string TemporaryPrefix(int folderFd, const std::string& name);

// A fresh temporary name that begins with `prefix`, unlikely to be taken: a taken one is refused
// by the exclusive create or link that uses it, and another is drawn. It tells this machine and
// this process, for a later cleaning to tell a writer that has ended.
std::string TemporaryName(const std::string& prefix);

// Makes and holds a new file under a fresh name beginning with `prefix` in `folderFd`, and puts
// that name in `name`; -1 (errno set) when none can be made.
int MakeHiddenFile(int folderFd, const std::string& prefix, std::string& name);

// Removes the temporary `name` from `folderFd`. A signal's interrupts, which go on while a
// cancelled command unwinds, do not stop it: on a network or FUSE disk the removal is a request
// that an interrupt can end before it is sent.
void RemoveTemporary(int folderFd, const std::string& name);

// Whether a hidden temporary of the user's that no process of this machine holds is provably
// left by a dead one, and may be removed, `untouchedFor` seconds after it last changed: where
// the hold reaches every client, at once; where it reaches only this one, at once when its name
// tells that a process of this machine wrote it which has ended (`writerIsGone`: a command that
// an ending signal ended while its disk stalled); else another machine may still be writing
// it, and only a day without a change tells that it is not.
inline constexpr int64_t kUntouchedWhenDead = int64_t{24} * 60 * 60;
bool IsProvablyStale(LockReach reach, bool writerIsGone, int64_t untouchedFor);

// Removes the hidden files beginning with `prefix` in `folderFd` that are the user's, that no
// process holds and that are provably stale, their age told by the disk's clock: right after a
// commit's rename in that folder, whose time the folder then shows.
void RemoveStaleTemporaries(int folderFd, const std::string& prefix);

}  // namespace mime64
