// The Linux entry pair of the module. Hosts call ModuleEntry with their dlopen handle right after
// loading and ModuleExit before unloading; calls may repeat and nest. The first entry of a span runs
// the module initialisation and the last exit its termination.
#include <dlfcn.h>

#include <cstring>
#include <new>
#include <vector>

#include "module/module_paths.h"
#include "vst3/pluginterfaces/module_entry.h"
#include "vst3/sdk/module_init.h"

namespace quarn {
namespace {

// Main thread only; the host never calls the entry pair concurrently.
int gEntryCount = 0;
std::vector<void*> gRetainedHandles;
void* gModuleHandle = nullptr;
char gLibraryPath[kModulePathCapacity] = {};
bool gPathRecorded = false;

void recordLibraryPathOnce() {
  if (gPathRecorded) {
    return;
  }
  gPathRecorded = true;
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&recordLibraryPathOnce), &info) == 0 ||
      info.dli_fname == nullptr) {
    return;
  }
  std::strncpy(gLibraryPath, info.dli_fname, kModulePathCapacity - 1);
  gLibraryPath[kModulePathCapacity - 1] = '\0';
}

}  // namespace

const char* moduleLibraryPath() {
  return gLibraryPath;
}

std::string contentsFolderOf(std::string_view libraryPath) {
  const size_t last = libraryPath.rfind('/');
  if (last == std::string_view::npos || last == 0) {
    return {};
  }
  const size_t secondLast = libraryPath.rfind('/', last - 1);
  if (secondLast == std::string_view::npos) {
    return {};
  }
  return std::string(libraryPath.substr(0, secondLast));
}

std::string moduleContentsFolder() {
  return contentsFolderOf(gLibraryPath);
}

void* moduleHandle() {
  return gModuleHandle;
}

int moduleEntryCount() {
  return gEntryCount;
}

size_t moduleRetainedHandleCount() {
  return gRetainedHandles.size();
}

void* moduleRetainedHandle(size_t index) {
  return index < gRetainedHandles.size() ? gRetainedHandles[index] : nullptr;
}

}  // namespace quarn

using quarn::gEntryCount;
using quarn::gModuleHandle;
using quarn::gRetainedHandles;

// [main thread] Null is refused. Otherwise counts the entry and keeps the handle; the first entry
// of a span also records the module handle and the library path and answers the module
// initialisation's result.
bool ModuleEntry(void* sharedLibraryHandle) {
  if (sharedLibraryHandle == nullptr) {
    return false;
  }
  try {
    gRetainedHandles.push_back(sharedLibraryHandle);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (++gEntryCount != 1) {
    return true;
  }
  gModuleHandle = sharedLibraryHandle;
  quarn::recordLibraryPathOnce();
  return InitModule();
}

// [main thread] Ends one entry. The last one runs the module termination and lets go of every kept
// handle. An exit without a matching entry answers false and leaves the count at zero, so a later
// entry still starts a fresh span.
bool ModuleExit(void) {
  if (gEntryCount <= 0) {
    return false;
  }
  if (--gEntryCount > 0) {
    return true;
  }
  DeinitModule();
  gRetainedHandles.clear();
  gModuleHandle = nullptr;
  return true;
}
