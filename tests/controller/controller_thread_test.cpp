// Guards the MIDI mapping against the host's audio thread: Ardour asks for assignments there while
// the main thread adopts new CC maps. Under ThreadSanitizer any unsynchronised access of the table
// (or freeing it under a reader) is a reported race; every answer must be one of the maps' answers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ccmap/cc_map.h"
#include "tests/controller/controller_support.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace quarn::test {
namespace {

CcMap mapFor(uint32_t param) {
  CcMap map;
  map.count = 1;
  map.bindings[0].cc = 74;
  map.bindings[0].param = param;
  return map;
}

TEST(ControllerThreads, AssignmentsAreReadWhileMapsAreAdopted) {
  ControllerRig rig;
  rig.controller->adoptCcMap(mapFor(1), false);
  std::atomic<bool> stop{false};  // main thread sets it (relaxed), the reader polls it
  std::atomic<int> wrong{0};
  std::atomic<int> answered{0};
  IMidiMapping* mapping = rig.controller.get();
  std::thread reader([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      ParamID id = 99;
      if (mapping->getMidiControllerAssignment(0, 0, 74, id) != kResultOk || (id != 1 && id != 2)) {
        wrong.fetch_add(1, std::memory_order_relaxed);
      }
      answered.fetch_add(1, std::memory_order_relaxed);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    rig.controller->adoptCcMap(mapFor(1 + static_cast<uint32_t>(i % 2)), false);
    if (i % 100 == 0) {
      rig.loop->fireTimers();  // the cadence tick also reclaims retired tables
    }
  }
  while (answered.load(std::memory_order_relaxed) < 1000) {
    std::this_thread::yield();
  }
  stop.store(true, std::memory_order_relaxed);
  reader.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace quarn::test
