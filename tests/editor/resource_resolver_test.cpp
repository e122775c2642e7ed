// Guards the "quarn-ui" resolver against serving anything but a regular file inside the UI root:
// double decoding, NUL bytes, dot segments, prefix-only containment, symbolic links out of the
// root, fifos that would hang the caller, folders; and the MIME table and encoding of what it serves.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "editor/resource_resolver.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using quarn::loadUiResource;
using quarn::UiResource;

// Decoding is a single pass: in %252e the %25 gives a percent sign and the 2e after it stays plain
// text, so the result is %2e. A second pass would turn that into a dot and bring back a dot
// segment.
TEST(PercentDecodeOnce, DecodesEachEscapeOnceAndRefusesNulAndBrokenEscapes) {
  struct Case {
    const char* name;
    std::string input;
    std::optional<std::string> expected;
  };
  // The raw NUL row needs its length of 4, or the string would end after /a. Either kind of NUL is
  // refused, since a C file call would stop there and open /index.html for /index.html%00.png.
  const Case cases[] = {
      {"plain", "/js/main.js", "/js/main.js"},
      {"escapes in either case", "/a%20b%2Fc%2f", "/a b/c/"},
      {"dots", "/%2e%2E/x", "/../x"},
      {"decoded once only", "/%252e%252e/x", "/%2e%2e/x"},
      {"high byte", "/%C3%A9.txt", "/\xC3\xA9.txt"},
      {"decoded NUL", "/index.html%00.png", std::nullopt},
      {"raw NUL", std::string("/a\0b", 4), std::nullopt},
      {"escape cut at the end", "/a%2", std::nullopt},
      {"lone percent", "/a%", std::nullopt},
      {"not hexadecimal", "/a%zz", std::nullopt},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quarn::percentDecodeOnce(c.input), c.expected);
  }
}

// No files are made here: the answers follow from the text of the paths, and symbolic links are
// left to the UiFolder tests. Containment goes by component, because /b/ui-evil/index.html begins
// with the characters of /b/ui yet lies outside it.
TEST(ResolveUiResourcePath, KeepsOnlyPathsInsideTheRootByWholeComponents) {
  struct Case {
    const char* name;
    const char* root;
    const char* path;
    std::optional<std::string> expected;
  };
  // Only the normalised result counts, so /../ui/index.html leaves the root and is still accepted
  // once it comes back to /b/ui/index.html. The root itself resolves here, although loading it is
  // refused later because it is a folder.
  const Case cases[] = {
      {"slash is the index", "/b/ui", "/", "/b/ui/index.html"},
      {"empty is the index", "/b/ui", "", "/b/ui/index.html"},
      {"a file", "/b/ui", "/js/main.js", "/b/ui/js/main.js"},
      {"no leading slash", "/b/ui", "js/main.js", "/b/ui/js/main.js"},
      {"dot segments inside", "/b/ui", "/js/./../styles.css", "/b/ui/styles.css"},
      {"root given untidy", "/b//ui/./", "/index.html", "/b/ui/index.html"},
      {"the root itself", "/b/ui", "/.", "/b/ui"},
      {"climbs out", "/b/ui", "/../secret.txt", std::nullopt},
      {"climbs out encoded", "/b/ui", "/%2e%2e/secret.txt", std::nullopt},
      {"climbs out through a subfolder", "/b/ui", "/js/../../secret.txt", std::nullopt},
      {"sibling sharing the prefix", "/b/ui", "/../ui-evil/index.html", std::nullopt},
      {"climbs above the file system root", "/b/ui", "/../../../../etc/passwd", std::nullopt},
      {"climbs out and back in", "/b/ui", "/../ui/index.html", "/b/ui/index.html"},
      {"decoded NUL", "/b/ui", "/index.html%00", std::nullopt},
      {"relative root", "b/ui", "/index.html", std::nullopt},
      {"empty root", "", "/index.html", std::nullopt},
      {"file system root", "/", "/etc/x", "/etc/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quarn::resolveUiResourcePath(c.root, c.path), c.expected);
  }
}

TEST(UiMimeType, FollowsTheTableByTheLowerCasedExtension) {
  struct Case {
    const char* name;
    const char* expected;
  };
  // The extension is what follows the last dot of the last component: a.tar.gz is looked up as gz,
  // and the dot in js.d/file does not count. A name whose only dot comes first, such as .js, has
  // no extension. Whatever the table lacks falls back to application/octet-stream.
  const Case cases[] = {
      {"a.css", "text/css"},
      {"a.gif", "image/gif"},
      {"a.htm", "text/html"},
      {"/x/index.html", "text/html"},
      {"a.ico", "image/x-icon"},
      {"a.jpeg", "image/jpeg"},
      {"a.jpg", "image/jpeg"},
      {"js/main.js", "text/javascript"},
      {"APP.JS", "text/javascript"},
      {"a.json", "application/json"},
      {"a.map", "application/json"},
      {"a.mjs", "text/javascript"},
      {"a.PNG", "image/png"},
      {"a.svg", "image/svg+xml"},
      {"a.ttf", "font/ttf"},
      {"a.txt", "text/plain"},
      {"a.wasm", "application/wasm"},
      {"a.woff", "font/woff"},
      {"a.woff2", "font/woff2"},
      {"a.bin", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {"a.tar.gz", "application/octet-stream"},
      {".js", "application/octet-stream"},
      {"js.d/file", "application/octet-stream"},
      {"a.", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(quarn::uiMimeType(c.name), c.expected);
  }
}

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // The temporary stream is closed at the end of this statement, so the text is on file before a
  // test reads it.
  std::ofstream(path, std::ios::binary) << text;
}

// <temp>/bundle/ui (the root), its sibling ui-evil, a file beside them, and inside the root files,
// a folder, a fifo and symbolic links that stay inside or lead out.
class UiFolder : public testing::Test {
 protected:
  void SetUp() override {
    writeFile(root / "index.html", "<!doctype html>");
    writeFile(root / "js" / "APP.JS", "export {};");
    // The length is given because the first byte is a NUL. The byte 0xFF is never valid in UTF-8,
    // so this file also shows that data is served unchanged.
    writeFile(root / "data.bin", std::string("\0\x01\xff", 3));
    writeFile(root / "empty.txt", "");
    fs::create_directories(root / "folder");
    // Opening a fifo to read blocks until a writer comes, and none does here. The assertion
    // matters because without the fifo its row would pass merely as a missing file.
    ASSERT_EQ(mkfifo((root / "pipe.txt").c_str(), 0600), 0);
    writeFile(bundle / "ui-evil" / "index.html", "evil");
    writeFile(bundle / "secret.txt", "secret");
    fs::create_symlink(bundle / "secret.txt", root / "out.txt");
    // A relative target is read from the folder of the link, not the current one, so this leads to
    // bundle/ui-evil.
    fs::create_symlink("../ui-evil", root / "evil-folder");
    fs::create_symlink("js/APP.JS", root / "alias.js");
    fs::create_symlink(root, dir / "root-link");
  }

  // The data served for path from root, or empty when it is refused.
  std::optional<std::string> serve(const fs::path& from, const std::string& path) {
    UiResource resource;
    if (!loadUiResource(from.string(), path, resource)) {
      return std::nullopt;
    }
    // An empty file gives an optional holding an empty string, which the tests tell apart from a
    // refusal.
    return resource.data;
  }

  // The order of these members matters: bundle is initialised from dir, and root from bundle.
  quarn::test::TempDir dir;
  fs::path bundle = dir / "bundle";
  fs::path root = bundle / "ui";
};

TEST_F(UiFolder, ServesRegularFilesInsideTheRootAndRefusesEverythingElse) {
  struct Case {
    const char* name;
    const char* path;
    std::optional<std::string> expected;
  };
  // The rows that lead out of the root name files that SetUp has made, so an empty answer there
  // means a refusal and not a missing file. The double-encoded row decodes to a folder literally
  // named %2e%2e, which does not exist.
  const Case cases[] = {
      {"index for slash", "/", "<!doctype html>"},
      {"a file", "/js/APP.JS", "export {};"},
      {"binary bytes whole", "/data.bin", std::string("\0\x01\xff", 3)},
      {"an empty file", "/empty.txt", ""},
      {"a link that stays inside", "/alias.js", "export {};"},
      {"a missing file", "/missing.html", std::nullopt},
      {"a folder", "/folder", std::nullopt},
      {"the root itself", "/.", std::nullopt},
      {"a fifo, without hanging", "/pipe.txt", std::nullopt},
      {"dot dot to an existing file", "/../secret.txt", std::nullopt},
      {"encoded dot dot to an existing file", "/%2e%2e/secret.txt", std::nullopt},
      {"double-encoded dot dot", "/%252e%252e/secret.txt", std::nullopt},
      {"the sibling ui-evil", "/../ui-evil/index.html", std::nullopt},
      {"a link to a file outside", "/out.txt", std::nullopt},
      {"through a linked folder outside", "/evil-folder/index.html", std::nullopt},
      {"a decoded NUL", "/index.html%00", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(serve(root, c.path), c.expected);
  }
}

// The real path of the script is under bundle/ui, not under root-link, so containment has to be
// judged against the root with its own link resolved. The last path names an existing file: as
// text, root-link/../bundle/secret.txt is bundle/secret.txt.
TEST_F(UiFolder, ARootReachedThroughALinkServesItsOwnFilesOnly) {
  EXPECT_EQ(serve(dir / "root-link", "/js/APP.JS"), "export {};");
  EXPECT_EQ(serve(dir / "root-link", "/out.txt"), std::nullopt);
  EXPECT_EQ(serve(dir / "root-link", "/../bundle/secret.txt"), std::nullopt);
}

TEST_F(UiFolder, ARootThatIsMissingOrAFileServesNothing) {
  EXPECT_EQ(serve(bundle / "none", "/index.html"), std::nullopt);
  EXPECT_EQ(serve(bundle / "secret.txt", "/"), std::nullopt);
}

// Both loads fill the same object, so the second must replace the type left by the first. The
// encoding is given as utf-8 even for binary data.
TEST_F(UiFolder, AResponseNamesTheTypeOfTheRequestedNameAndUtf8) {
  UiResource resource;
  ASSERT_TRUE(loadUiResource(root.string(), "/js/APP.JS", resource));
  EXPECT_EQ(resource.path, (root / "js" / "APP.JS").string());
  EXPECT_STREQ(resource.mimeType, "text/javascript");
  EXPECT_STREQ(resource.textEncodingName, "utf-8");
  ASSERT_TRUE(loadUiResource(root.string(), "/data.bin", resource));
  EXPECT_STREQ(resource.mimeType, "application/octet-stream");
  EXPECT_STREQ(resource.textEncodingName, "utf-8");
}

}  // namespace
