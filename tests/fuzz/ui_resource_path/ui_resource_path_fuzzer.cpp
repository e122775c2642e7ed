// Any request path, decoded once and resolved against a fixture root, either is refused or names a
// clean path inside the root, and what is served is always a file from inside the root: never the
// sibling "ui-evil", a file beside the root, a link's target outside it, a folder or a fifo.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "editor/resource_resolver.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Files inside the root hold "inside ..."; everything the root must not reach holds "outside ...".
struct Fixture {
  quarn::test::TempDir dir;
  fs::path root = dir / "b" / "ui";

  Fixture() {
    writeFile(root / "index.html", "inside index");
    writeFile(root / "js" / "main.js", "inside main");
    writeFile(root / "%2e%2e", "inside literal");
    writeFile(dir / "b" / "ui-evil" / "index.html", "outside evil");
    writeFile(dir / "b" / "secret.txt", "outside secret");
    writeFile(dir / "secret.txt", "outside top");
    fs::create_directories(root / "folder");
    mkfifo((root / "pipe").c_str(), 0600);
    fs::create_symlink("../secret.txt", root / "out");
    fs::create_symlink("../ui-evil", root / "evil");
    fs::create_symlink("js", root / "code");
  }
};

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Fixture fixture;
  const std::string root = fixture.root.string();
  const std::string_view path(reinterpret_cast<const char*>(data), size);

  const std::optional<std::string> candidate = quarn::resolveUiResourcePath(root, path);
  if (candidate) {
    require(quarn::pathIsInside(root, *candidate));
    require(candidate->find('\0') == std::string::npos);
    require(quarn::standardizePath(*candidate) == *candidate);
  }

  quarn::UiResource resource;
  if (quarn::loadUiResource(root, path, resource)) {
    require(candidate && resource.path == *candidate);
    require(resource.data.rfind("inside ", 0) == 0);
    require(std::string_view(resource.textEncodingName) == "utf-8");
  }
  return 0;
}
