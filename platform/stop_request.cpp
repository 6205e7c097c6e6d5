/*
 * A per-thread pointer names the request in force; nested scopes each save the outer one and put
 * it back.
 */
#include "platform/stop_request.h"

namespace mime64 {
namespace {

thread_local const StopRequest* heeded = nullptr;

}  // namespace

const StopRequest* StopRequestOfThisThread() { return heeded; }

HeedingStopRequest::HeedingStopRequest(const StopRequest& stop) : earlier_(heeded) {
  heeded = &stop;
}

HeedingStopRequest::~HeedingStopRequest() { heeded = earlier_; }

}  // namespace mime64
