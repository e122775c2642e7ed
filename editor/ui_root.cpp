// UI root discovery from the loaded image's path, and its exported diagnostic copy.
#include "editor/ui_root.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "editor/resource_resolver.h"

namespace quarn {
namespace {

// The current folder, or empty when it cannot be read.
std::string currentFolder() {
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE || buffer.size() > (1u << 20)) {
      return {};
    }
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

// `path` made absolute against the current folder (the loader reports an image opened by a relative
// path as it was given) and standardized; empty when the current folder cannot be read.
std::string absolutePath(std::string path) {
  if (path.empty() || path.front() != '/') {
    const std::string folder = currentFolder();
    if (folder.empty()) {
      return {};
    }
    path.insert(0, folder + "/");
  }
  return standardizePath(path);
}

// The file of the loaded image that holds the code at address, as the loader knows it; null when
// it knows none.
const char* imageFileOf(const void* address) {
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0) {
    return nullptr;
  }
  return info.dli_fname;
}

}  // namespace

std::string uiRootForImagePath(std::string_view imagePath) {
  const size_t last = imagePath.rfind('/');
  if (last == std::string_view::npos || last == 0) {
    return {};
  }
  const size_t secondLast = imagePath.rfind('/', last - 1);
  if (secondLast == std::string_view::npos) {
    return {};
  }
  const std::string root = absolutePath(std::string(imagePath.substr(0, secondLast)) + "/Resources/ui");
  struct stat info {};
  if (root.empty() || stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return {};
  }
  return root;
}

std::string uiRootForImageAddress(const void* address) {
  const char* image = imageFileOf(address);
  return image != nullptr ? uiRootForImagePath(image) : std::string();
}

std::string pluginUiRoot() {
  return uiRootForImageAddress(reinterpret_cast<const void*>(&pluginUiRoot));
}

std::string pluginEditorHelper() {
  const char* file = imageFileOf(reinterpret_cast<const void*>(&pluginEditorHelper));
  if (file == nullptr) {
    return {};
  }
  const std::string_view image(file);
  const size_t last = image.rfind('/');
  // The program sits in the image's own folder (the current one for a bare file name).
  std::string path(last == std::string_view::npos ? std::string_view() : image.substr(0, last + 1));
  path.append("tavisk-editor");
  return absolutePath(std::move(path));
}

}  // namespace quarn

extern "C" const char* quarnPluginUiRootForDiagnostics(void) {
  // A function-local static is initialised once, by the first caller, with every other caller
  // waiting; it is never assigned again, so a pointer a caller kept stays valid.
  static const std::string root = quarn::pluginUiRoot();
  return root.c_str();
}
