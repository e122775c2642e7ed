// Where the loaded module lives, recorded by ModuleEntry: the path of the bundle's shared object
// (<bundle>.vst3/Contents/<machine>-linux/<name>.so) and the bundle's Contents folder beside it.
// Internal to the bundle; read on the main thread, between the first ModuleEntry and the last
// ModuleExit.
#pragma once

#include <string>
#include <string_view>

namespace quarn {

// Room for the recorded library path, its terminator included; longer paths are cut.
inline constexpr size_t kModulePathCapacity = 2048;

// The shared object's path as the dynamic loader reports it, copied once at the first entry; empty
// before that or when the loader could not tell.
const char* moduleLibraryPath();

// The bundle's Contents folder (no trailing "/"): the library path cut at its last "/" twice.
// Empty while no path is recorded.
std::string moduleContentsFolder();

// The Contents folder of a library path: everything before the second "/" from the end. Empty when
// the path has fewer than two.
std::string contentsFolderOf(std::string_view libraryPath);

// The handle of the first ModuleEntry of the current entry span; null outside one.
void* moduleHandle();

// ModuleEntry calls not yet matched by ModuleExit, and the handles they passed, in order.
int moduleEntryCount();
size_t moduleRetainedHandleCount();
void* moduleRetainedHandle(size_t index);

}  // namespace quarn
