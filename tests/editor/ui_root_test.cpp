// Guards UI root discovery: the Contents folder is the image path cut twice (not once, not at the
// wrong "/"), a relative image path is made absolute, a missing or non-folder ui gives no root.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "editor/ui_root.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Runs a block with the current folder changed, and changes it back.
class InFolder {
 public:
  explicit InFolder(const fs::path& folder) : previous(fs::current_path()) { fs::current_path(folder); }
  ~InFolder() { fs::current_path(previous); }

 private:
  fs::path previous;
};

TEST(UiRootForImagePath, IsResourcesUiBesideTheFolderOfTheImage) {
  quarn::test::TempDir dir;
  const fs::path contents = dir / "Tavisk.vst3" / "Contents";
  fs::create_directories(contents / "Resources" / "ui");
  fs::create_directories(contents / "x86_64-linux");
  const std::string expected = (contents / "Resources" / "ui").string();
  const std::string image = (contents / "x86_64-linux" / "Tavisk.so").string();

  struct Case {
    const char* name;
    std::string imagePath;
    std::string expected;
  };
  const Case cases[] = {
      {"bundle layout", image, expected},
      {"dot segments and doubled slashes",
       (contents / "x86_64-linux" / "." / "..//x86_64-linux/Tavisk.so").string(), expected},
      {"no slash", "Tavisk.so", ""},
      {"one slash only", "/Tavisk.so", ""},
      {"a bundle without ui", (dir / "Other.vst3" / "Contents" / "x86_64-linux" / "Other.so").string(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quarn::uiRootForImagePath(c.imagePath), c.expected);
  }

  // Loaders report an image opened by a relative path as given.
  const InFolder inside(dir.path());
  EXPECT_EQ(quarn::uiRootForImagePath("Tavisk.vst3/Contents/x86_64-linux/Tavisk.so"),
            fs::current_path().string() + "/Tavisk.vst3/Contents/Resources/ui");
}

TEST(UiRootForImagePath, AUiThatIsAFileIsNoRoot) {
  quarn::test::TempDir dir;
  fs::create_directories(dir / "B.vst3" / "Contents" / "Resources");
  std::ofstream(dir / "B.vst3" / "Contents" / "Resources" / "ui") << "not a folder";
  EXPECT_EQ(quarn::uiRootForImagePath((dir / "B.vst3" / "Contents" / "x86_64-linux" / "B.so").string()), "");
}

TEST(UiRootForImageAddress, AnAddressOutsideAnyImageGivesNoRoot) {
  int onTheStack = 0;
  EXPECT_EQ(quarn::uiRootForImageAddress(&onTheStack), "");
  EXPECT_EQ(quarn::uiRootForImageAddress(nullptr), "");
}

}  // namespace
