// Guards the entry bookkeeping: one init per span, one termination at its end, unbalanced exits refused.

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "module/module_paths.h"
#include "vst3/pluginterfaces/module_entry.h"
#include "vst3/sdk/module_init.h"

namespace {

int gInitCalls = 0;
int gDeinitCalls = 0;
// These run through the module's own init and exit, so the counters show how often a span really
// starts and ends.
const Steinberg::ModuleInitializer gCountInit([] { ++gInitCalls; });
const Steinberg::ModuleTerminator gCountDeinit([] { ++gDeinitCalls; });

// Gives an empty string when the path cannot be resolved.
std::string realPath(const char* path) {
  char resolved[PATH_MAX];
  return realpath(path, resolved) != nullptr ? std::string(resolved) : std::string();
}

TEST(ModuleEntry, InitialisesOncePerSpanAndTerminatesAtItsLastExit) {
  int hostA = 0;
  int hostB = 0;
  int hostC = 0;
  // The counters run for the whole process and other tests enter the module too, so only
  // differences from these starting values are compared.
  const int init0 = gInitCalls;
  const int deinit0 = gDeinitCalls;

  EXPECT_FALSE(ModuleEntry(nullptr));
  EXPECT_EQ(quarn::moduleEntryCount(), 0);
  EXPECT_EQ(gInitCalls, init0);
  EXPECT_EQ(quarn::moduleRetainedHandleCount(), 0u);

  ASSERT_TRUE(ModuleEntry(&hostA));
  ASSERT_TRUE(ModuleEntry(&hostB));
  // Two entries share one initialisation. The module handle stays that of the first host, while
  // both handles are retained in order of entry.
  EXPECT_EQ(gInitCalls, init0 + 1);
  EXPECT_EQ(quarn::moduleEntryCount(), 2);
  EXPECT_EQ(quarn::moduleHandle(), &hostA);
  ASSERT_EQ(quarn::moduleRetainedHandleCount(), 2u);
  EXPECT_EQ(quarn::moduleRetainedHandle(0), &hostA);
  EXPECT_EQ(quarn::moduleRetainedHandle(1), &hostB);

  EXPECT_TRUE(ModuleExit());
  // The first exit only lowers the count from 2 to 1. Termination and the release of both handles
  // wait for the second.
  EXPECT_EQ(gDeinitCalls, deinit0);
  EXPECT_EQ(quarn::moduleRetainedHandleCount(), 2u);
  EXPECT_TRUE(ModuleExit());
  EXPECT_EQ(gDeinitCalls, deinit0 + 1);
  EXPECT_EQ(quarn::moduleRetainedHandleCount(), 0u);
  EXPECT_EQ(quarn::moduleHandle(), nullptr);

  // An exit without an entry is refused and leaves the count at zero: the next entry starts a new span.
  EXPECT_FALSE(ModuleExit());
  EXPECT_EQ(quarn::moduleEntryCount(), 0);
  EXPECT_EQ(gDeinitCalls, deinit0 + 1);
  ASSERT_TRUE(ModuleEntry(&hostC));
  EXPECT_EQ(gInitCalls, init0 + 2);
  EXPECT_EQ(quarn::moduleHandle(), &hostC);
  EXPECT_TRUE(ModuleExit());
  EXPECT_EQ(gDeinitCalls, deinit0 + 2);
}

TEST(ModuleEntry, RecordsTheLibraryHoldingTheEntryPoints) {
  int host = 0;
  ASSERT_TRUE(ModuleEntry(&host));
  // Linked into this executable, the module's code lives in the executable itself.
  EXPECT_EQ(realPath(quarn::moduleLibraryPath()), realPath("/proc/self/exe"));
  EXPECT_EQ(quarn::moduleContentsFolder(), quarn::contentsFolderOf(quarn::moduleLibraryPath()));
  // Brings the count back to zero, which the span test expects at its start.
  EXPECT_TRUE(ModuleExit());
}

// One cut removes the file name and the next the architecture folder. With fewer than two folders
// nothing is left: x86_64-linux/Tavisk.so becomes x86_64-linux and then an empty string.
TEST(ModuleEntry, ContentsFolderIsTheLibraryPathCutTwice) {
  struct Case {
    const char* path;
    const char* contents;
  };
  const Case cases[] = {
      {"/usr/lib/vst3/Tavisk.vst3/Contents/x86_64-linux/Tavisk.so", "/usr/lib/vst3/Tavisk.vst3/Contents"},
      {"Tavisk.vst3/Contents/aarch64-linux/Tavisk.so", "Tavisk.vst3/Contents"},
      {"Contents/x86_64-linux/Tavisk.so", "Contents"},
      {"x86_64-linux/Tavisk.so", ""},
      {"Tavisk.so", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(quarn::contentsFolderOf(c.path), c.contents);
  }
}

}  // namespace
