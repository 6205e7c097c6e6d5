/*
 * Keeps one pending failure per kind of call in a static table; arming overwrites the entry and
 * taking counts it down.
 */
#include "platform/injected_faults.h"

#include <errno.h>

namespace mime64 {
namespace {

struct Injected {
  int error = 0;
  int times = 0;
};
// Indexed by the value of FaultyCall, so a fifth enumerator needs a larger array.
Injected injected[4];

}  // namespace

void InjectFailure(FaultyCall call, int error, int times) {
  injected[static_cast<int>(call)] = {error, error == 0 ? 0 : times};
}

bool TakeInjectedFailure(FaultyCall call) {
  Injected& fault = injected[static_cast<int>(call)];
  if (fault.error == 0 || fault.times == 0) return false;
  if (fault.times > 0) --fault.times;
  errno = fault.error;
  return true;
}

}  // namespace mime64
