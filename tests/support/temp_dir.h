// A new empty folder under the system's temporary folder (made with mkdtemp),
// removed with everything in it when the object goes away, folders a test left
// without permissions included.
#pragma once

#include <filesystem>

namespace quarn::test {

class TempDir {
 public:
  // Throws std::runtime_error when no folder can be made.
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return folder; }
  // path() / name
  std::filesystem::path operator/(const std::filesystem::path& name) const { return folder / name; }

 private:
  std::filesystem::path folder;
};

}  // namespace quarn::test
