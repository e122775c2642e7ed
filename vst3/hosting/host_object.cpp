/*
 * Keeps one process-wide tally that HostObject's constructor raises and its destructor lowers;
 * relaxed ordering is enough because it guards no other data.
 */
#include "vst3/hosting/host_object.h"

namespace quarn::hosting {
namespace {
std::atomic<Steinberg::int32> gLiveHostObjects{0};
}

Steinberg::int32 liveHostObjectCount() {
  return gLiveHostObjects.load(std::memory_order_relaxed);
}

namespace detail {
void countHostObject(Steinberg::int32 delta) {
  gLiveHostObjects.fetch_add(delta, std::memory_order_relaxed);
}
}  // namespace detail

}  // namespace quarn::hosting
