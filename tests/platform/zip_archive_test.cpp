// Guards secure ZIP unpacking: nothing outside the destination, only files and folders, damage fails.
#include "platform/zip_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/platform/support/zip_builder.h"
#include "tests/support/temp_dir.h"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using fixtures::buildZip;
using fixtures::ZipEntry;
using fixtures::ZipEntryKind;
using test::TempDir;

// The mask can only be read by setting it, so it is set to zero and put back at once. The mode
// checks need it because the system removes these bits from new files and folders.
mode_t currentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Gives each test its own temporary folder with out and outside side by side, so an entry under
// ../outside that escaped would land in a folder the tests can inspect.
class ZipArchiveTest : public ::testing::Test {
 protected:
  ZipArchiveTest() {
    fs::create_directories(destination);
    fs::create_directories(outside);
  }

  ZipUnpackStatus unpack(const std::vector<uint8_t>& zip, std::string* detail = nullptr) {
    fixtures::writeFile(dir / "archive.zip", zip);
    return unpackZipArchive(dir / "archive.zip", destination, detail);
  }

  // Declared first because the two paths below are built from it, and members are initialized in
  // declaration order.
  TempDir dir;
  const std::string destination = dir / "out";
  const std::string outside = dir / "outside";
};

TEST_F(ZipArchiveTest, UnpacksFilesAndFoldersWithUsableModes) {
  // The locked folder, with mode 0100, comes before its file, so unpacking has to keep it writable
  // to create a.txt. The other entries cover a ./ segment, a set-id bit, parents without entries
  // of their own and a UTF-8 name.
  const std::vector<ZipEntry> entries = {
      {"bank/", ZipEntryKind::kFolder, "", 0},
      {"bank/locked/", ZipEntryKind::kFolder, "", 0100},
      {"bank/locked/a.txt", ZipEntryKind::kFile, "alpha", 0},
      {"bank/./b.txt", ZipEntryKind::kFile, "beta", 04777},
      {"implicit/parent/c.txt", ZipEntryKind::kFile, "", 0},
      {"b\xC3\xA4nk.txt", ZipEntryKind::kFile, "utf-8 name", 0},
  };
  std::string detail;
  ASSERT_EQ(unpack(buildZip(entries), &detail), ZipUnpackStatus::kOk) << detail;
  EXPECT_EQ(fixtures::readFile(destination + "/bank/locked/a.txt"), fixtures::bytesOf("alpha"));
  EXPECT_EQ(fixtures::readFile(destination + "/bank/b.txt"), fixtures::bytesOf("beta"));
  EXPECT_TRUE(fs::is_regular_file(destination + "/implicit/parent/c.txt"));
  EXPECT_EQ(fixtures::readFile(destination + "/b\xC3\xA4nk.txt"), fixtures::bytesOf("utf-8 name"));

  struct stat info {};
  ASSERT_EQ(::stat((destination + "/bank/locked").c_str(), &info), 0);
  // The process mask still applies: with 022 the folder gets 0755, with 077 it gets 0700.
  EXPECT_EQ(info.st_mode & 07777, 0755u & ~currentUmask()) << "a folder the archive locks stays usable";
  ASSERT_EQ(::stat((destination + "/bank/b.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u & ~currentUmask()) << "no set-id or execute bits are carried over";
  std::error_code ec;
  fs::remove_all(destination, ec);
  EXPECT_FALSE(ec) << ec.message();
}

TEST_F(ZipArchiveTest, RefusesEntriesThatLeaveTheDestinationOrAreNotPlain) {
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
    const char* reason;
  };
  // The path a/b/../../../outside goes down two levels and up three, ending one above the
  // destination. The path a/.. only leads back to the destination itself, yet is refused as well.
  const std::vector<Case> cases = {
      {"a ../ path", {{"../outside/evil.txt", ZipEntryKind::kFile, "x"}}, "leaves the destination"},
      {"a .. segment deeper down",
       {{"a/b/../../../outside/evil.txt", ZipEntryKind::kFile, "x"}},
       "leaves the destination"},
      {"a trailing .. folder", {{"a/..", ZipEntryKind::kFolder, ""}}, "leaves the destination"},
      {"an absolute path", {{outside + "/evil.txt", ZipEntryKind::kFile, "x"}}, "leaves the destination"},
      {"a symlink out, then a file through it",
       {{"link", ZipEntryKind::kSymlink, outside}, {"link/evil.txt", ZipEntryKind::kFile, "x"}},
       "is a link"},
      {"a relative symlink out", {{"up", ZipEntryKind::kSymlink, "../outside"}}, "is a link"},
      {"a symlink to a file inside",
       {{"a.txt", ZipEntryKind::kFile, "a"}, {"b.txt", ZipEntryKind::kSymlink, "a.txt"}},
       "is a link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string detail;
    EXPECT_EQ(unpack(buildZip(c.entries), &detail), ZipUnpackStatus::kUnreadable);
    EXPECT_NE(detail.find(c.reason), std::string::npos) << detail;
    // The status alone would not show a file already written outside before the refusal.
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::is_symlink(destination + "/link"));
    EXPECT_FALSE(fs::is_symlink(destination + "/up"));
  }
}

TEST_F(ZipArchiveTest, RefusesWhatIsNotAWholeZip) {
  std::string content;
  for (int i = 0; i < 5000; ++i) {
    content += static_cast<char>((i * 131 + (i >> 3) * 17) & 0xFF);
  }
  const std::vector<uint8_t> zip = buildZip({{"a.txt", ZipEntryKind::kFile, content}});
  std::vector<uint8_t> damaged = zip;
  // A local file header has 30 fixed bytes, then the name and the extra field, whose lengths are
  // stored low byte first at offsets 26 and 28. With a.txt and no extra field the data would start
  // at 35.
  const size_t dataStart = 30 + (zip[26] | (zip[27] << 8)) + (zip[28] | (zip[29] << 8));
  damaged[dataStart + 100] ^= 0xFF;  // inside the compressed data of a.txt
  // Cutting the archive in half removes the central directory, which a ZIP keeps at its end.
  const std::pair<const char*, std::vector<uint8_t>> cases[] = {
      {"empty", {}},
      {"text", fixtures::bytesOf("PK but not really a zip archive at all")},
      {"cut in half", std::vector<uint8_t>(zip.begin(), zip.begin() + static_cast<long>(zip.size() / 2))},
      {"damaged data", damaged},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(unpack(bytes), ZipUnpackStatus::kUnreadable);
  }
}

TEST_F(ZipArchiveTest, ReportsAMissingArchiveOrDestination) {
  EXPECT_EQ(unpackZipArchive(dir / "missing.zip", destination), ZipUnpackStatus::kCannotOpen);
  // The archive is whole here, so the failure can only come from the missing folder, which must
  // not be created either.
  fixtures::writeFile(dir / "archive.zip", buildZip({{"a.txt", ZipEntryKind::kFile, "a"}}));
  EXPECT_EQ(unpackZipArchive(dir / "archive.zip", dir / "no-such-folder"), ZipUnpackStatus::kCannotOpen);
  EXPECT_FALSE(fs::exists(dir / "no-such-folder"));
  EXPECT_EQ(unpackZipArchiveFd(-1, destination), ZipUnpackStatus::kCannotOpen);
}

}  // namespace
}  // namespace quarn
