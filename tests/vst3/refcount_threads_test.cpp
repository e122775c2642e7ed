// Guards reference counts under concurrent addRef/release (ThreadSanitizer): no early free, no leak.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "vst3/hosting/host_application.h"
#include "vst3/sdk/edit_controller.h"
#include "vst3/sdk/plugin_factory.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr int kThreads = 8;
constexpr int kRounds = 20000;

// Runs the pairs on one shared object. The caller must hold a reference throughout: the count then
// moves between 1 and 9 (eight threads, one extra each) and cannot reach zero early. All threads
// are joined before returning, so the caller may read the count without a race.
void hammer(FUnknown* object) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([object] {
      for (int i = 0; i < kRounds; ++i) {
        object->addRef();
        object->release();
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
}

TEST(RefCountThreads, FObjectCountsStayExact) {
  // Compared as a difference, since other objects may already be alive in the process.
  const int32 before = quarn::liveFObjectCount();
  auto* controller = new EditControllerEx1();
  hammer(static_cast<IEditController*>(controller));
  EXPECT_EQ(controller->getRefCount(), 1);
  EXPECT_EQ(controller->release(), 0u);
  EXPECT_EQ(quarn::liveFObjectCount(), before);
}

TEST(RefCountThreads, HostObjectCountsStayExact) {
  const int32 before = quarn::hosting::liveHostObjectCount();
  auto* message = new HostMessage();
  hammer(message);
  EXPECT_EQ(message->refCount(), 1);
  EXPECT_EQ(message->release(), 0u);
  EXPECT_EQ(quarn::hosting::liveHostObjectCount(), before);
}

TEST(RefCountThreads, FactoryCountsStayExact) {
  auto* factory = new CPluginFactory(PFactoryInfo());
  hammer(factory);
  // The count is read through release's return value here: 1 goes to 2, and the next release must
  // report 1.
  factory->addRef();
  EXPECT_EQ(factory->release(), 1u);
  EXPECT_EQ(factory->release(), 0u);
}

}  // namespace
