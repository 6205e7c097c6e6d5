// A seam for the tests: makes the system calls that only some file systems fail (a network disk
// that reports a full disk at close, NFS refusing an exclusive lock on a read-only descriptor,
// FUSE refusing a new file) fail on the local disk, so that what the program does then can be
// tested. Nothing in the program injects a failure.
#pragma once

namespace mime64 {

enum class FaultyCall {
  Create,         // the open that makes an output's new file
  SyncData,       // fdatasync of a file that replaces another
  Close,          // the close that ends an output's writing
  ExclusiveLock,  // flock(LOCK_EX) of a file being held
};

// Makes the next `times` calls of `call` fail with `error` (`times` < 0: every one, until
// cleared). An `error` of 0 clears it.
void InjectFailure(FaultyCall call, int error, int times = -1);

// Whether a failure of `call` is injected now; errno is then set to its error.
bool TakeInjectedFailure(FaultyCall call);

// For platform/: the system call `perform`, or -1 with errno set when a failure of `call` is
// injected.
template <class Perform>
auto MayFail(FaultyCall call, Perform&& perform) -> decltype(perform()) {
  if (TakeInjectedFailure(call)) return -1;
  return perform();
}

}  // namespace mime64
