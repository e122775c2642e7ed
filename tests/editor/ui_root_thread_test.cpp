// Guards the exported diagnostic UI root: once computed it stays the same text at the same address,
// also for callers that race for the first call.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "editor/ui_root.h"

namespace {

// This test binary is no bundle, so the text is empty; what matters is that every caller, the
// first ones racing each other, gets one and the same lasting text.
TEST(PluginUiRootForDiagnostics, EveryCallerGetsTheSamePointerToTheSameText) {
  std::vector<const char*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = quarnPluginUiRootForDiagnostics(); });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  const char* first = quarnPluginUiRootForDiagnostics();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::string(first), quarn::pluginUiRoot());
  EXPECT_EQ(std::set<const char*>(seen.begin(), seen.end()), std::set<const char*>{first});
}

}  // namespace
