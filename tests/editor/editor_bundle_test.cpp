// Guards the built bundle's editor page: every file of ui/ packaged byte for byte and nothing
// stale beside them, a manifest whose sha256 is that of the packaged files, and the exported
// diagnostic UI root pointing at that folder.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "platform/sha256.h"

#ifndef TAVISK_BUNDLE_LIBRARY
#error "TAVISK_BUNDLE_LIBRARY names the bundle's shared object"
#endif

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string sha256Hex(const std::string& bytes) {
  const quarn::Sha256Digest digest =
      quarn::sha256Digest(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return quarn::lowerHex(digest.data(), digest.size());
}

// Every regular file below folder, by its path relative to it, with its bytes.
std::map<std::string, std::string> filesBelow(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), folder).generic_string()] = readFile(entry.path());
    }
  }
  return files;
}

// The string member `name` of the manifest's one flat object.
std::string manifestMember(const std::string& manifest, const std::string& name) {
  std::smatch match;
  const std::regex member("\"" + name + "\":\"([^\"\\\\]*)\"");
  return std::regex_search(manifest, match, member) ? match[1].str() : "<missing>";
}

const fs::path kUiFolder = fs::path(TAVISK_BUNDLE_PATH) / "Contents" / "Resources" / "ui";

TEST(BundledPage, HoldsExactlyThePageFilesAndTheManifest) {
  std::map<std::string, std::string> packaged = filesBelow(kUiFolder);
  ASSERT_EQ(packaged.count("manifest.json"), 1u);
  packaged.erase("manifest.json");
  const std::map<std::string, std::string> source = filesBelow(TAVISK_UI_SOURCE);
  ASSERT_TRUE(source.count("index.html"));
  EXPECT_EQ(packaged, source);
}

TEST(BundledPage, ManifestSha256CoversTheSortedPathsAndDigestsOfThePageFiles) {
  const std::string manifest = readFile(kUiFolder / "manifest.json");
  std::map<std::string, std::string> files = filesBelow(kUiFolder);
  files.erase("manifest.json");
  // The listing sha256sum prints: "<digest>  <path>\n" per file, sorted by path (std::map's order
  // is bytewise for these ASCII names).
  std::string listing;
  for (const auto& [path, bytes] : files) {
    listing += sha256Hex(bytes) + "  " + path + "\n";
  }
  EXPECT_EQ(manifestMember(manifest, "sha256"), sha256Hex(listing)) << manifest;
  EXPECT_TRUE(std::regex_match(manifestMember(manifest, "buildTime"),
                               std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z")))
      << manifest;
  EXPECT_TRUE(std::regex_match(manifestMember(manifest, "sourceRevision"), std::regex("([0-9a-f]{40,64})?")))
      << manifest;
}

TEST(BundledPage, TheExportedUiRootIsTheBundlesUiFolder) {
  void* library = dlopen(TAVISK_BUNDLE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  using UiRootFunction = const char* (*)();
  const auto uiRoot = reinterpret_cast<UiRootFunction>(dlsym(library, "quarnPluginUiRootForDiagnostics"));
  ASSERT_NE(uiRoot, nullptr);
  const char* first = uiRoot();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(fs::path(first), fs::absolute(kUiFolder).lexically_normal());
  EXPECT_EQ(uiRoot(), first);
  dlclose(library);
}

}  // namespace
