// Where the editor's page lives: the folder "ui" in the Resources folder of the bundle whose
// shared object holds this code (<bundle>.vst3/Contents/<machine>-linux/<name>.so, so the bundle's
// Contents folder is the image path cut at its last "/" twice).
#pragma once

#include <string>
#include <string_view>

namespace quarn {

// [any thread] The UI root of the bundle whose shared object is at imagePath: the Contents folder
// (the path cut at its last "/" twice) with "/Resources/ui" appended, made absolute against the
// current folder and freed of "." and ".." segments, duplicate and trailing "/". Empty when the path
// has fewer than two "/" or the result is not an existing folder. Symbolic links are kept as they are:
// the resolver resolves the root itself.
std::string uiRootForImagePath(std::string_view imagePath);

// [any thread] The UI root of the bundle whose loaded image contains the code at address (found
// with dladdr); empty when the loader knows no image file for it or there is no UI root.
std::string uiRootForImageAddress(const void* address);

// [any thread] The UI root of this plug-in, found from the address of one of this library's own
// functions; empty when there is none.
std::string pluginUiRoot();

// [any thread] The editor helper program beside this plug-in's shared object (the image's folder
// with "/tavisk-editor" appended, made absolute); empty when the loader knows no image file.
// Whether the program is there is checked when it is started.
std::string pluginEditorHelper();

}  // namespace quarn

extern "C" {

// [any thread] The UI root of this plug-in as a NUL-terminated UTF-8 path, "" when there is none.
// Computed once per process, at the first call (thread-safe one-time initialisation) and never
// changed after: the text is owned by the plug-in and stays valid, and the same pointer is returned,
// until the plug-in is unloaded. Never null.
__attribute__((visibility("default"))) const char* quarnPluginUiRootForDiagnostics(void);

}  // extern "C"
