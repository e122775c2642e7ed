// Guards the loader's file helpers: path joining, the containment test, whole-file reads, names.
#include "banks/bank_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "banks/runtime_bank.h"
#include "tests/platform/support/zip_builder.h"
#include "tests/support/temp_dir.h"

namespace quarn {
namespace {

// The rows trace the rules in turn: an empty relative part returns the base without an added
// slash, an absolute one drops the base, an empty base adds no leading slash (so "a.wav" stays
// relative), a base that ends in a slash gets no second one, and otherwise one slash goes between.
TEST(BankFiles, JoinPathFollowsItsFiveRules) {
  struct Case {
    const char* base;
    const char* relative;
    const char* joined;
  };
  const Case cases[] = {
      {"/packs/demo", "", "/packs/demo"},
      {"/packs/demo", "/abs/a.wav", "/abs/a.wav"},
      {"", "a.wav", "a.wav"},
      {"/packs/demo/", "a.wav", "/packs/demo/a.wav"},
      {"/packs/demo", "s/a.wav", "/packs/demo/s/a.wav"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.relative);
    EXPECT_EQ(joinPath(c.base, c.relative), c.joined);
  }
}

// Only a whole ".." segment counts as an escape, so "..a/b" and "s/..." pass. "s/../a.wav" is
// refused even though it would resolve to a place inside the folder, and so is a path with a
// backslash.
TEST(BankFiles, PathIsContainedRefusesOnlyEscapes) {
  struct Case {
    const char* path;
    bool contained;
  };
  const Case cases[] = {
      {"a.wav", true},       {"./a.wav", true}, {"s//a.wav", true},  {"s/./a.wav", true},
      {"..a/b", true},       {"a../b", true},   {"s/...", true},     {"s/", true},
      {"", false},           {"/a.wav", false}, {"..", false},       {"../a.wav", false},
      {"s/../a.wav", false}, {"s/..", false},   {"s\\a.wav", false}, {"..\\a.wav", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(pathIsContained(c.path), c.contained);
  }
}

TEST(BankFiles, ReadWholeFileReadsRegularFilesOnly) {
  test::TempDir dir;
  fixtures::writeFile(dir / "bytes.bin", std::vector<uint8_t>{0, 1, 2, 255});
  fixtures::writeFile(dir / "empty.bin", std::vector<uint8_t>{});
  // Opening a FIFO for reading normally blocks until a writer appears, so a plain blocking open
  // would hang here instead of failing.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  // The old content shows that a read replaces the vector and does not append to it.
  std::vector<uint8_t> bytes{9, 9};
  EXPECT_TRUE(readWholeFile(dir / "bytes.bin", bytes));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 1, 2, 255}));
  EXPECT_TRUE(readWholeFile(dir / "empty.bin", bytes));
  EXPECT_TRUE(bytes.empty());

  // The last path holds a NUL after "bytes.bin". A C call would stop there and open the file that
  // does exist, so the whole string has to be refused.
  for (const std::string& path :
       {(dir / "missing.bin").string(), dir.path().string(), (dir / "fifo").string(),
        (dir / std::string("bytes.bin\0x", 11)).string()}) {
    SCOPED_TRACE(path);
    // Refilled for each path, so that the emptiness check below proves the failed call did the
    // clearing.
    bytes = {9};
    EXPECT_FALSE(readWholeFile(path, bytes));
    EXPECT_TRUE(bytes.empty());
  }
}

TEST(BankFiles, Sha256HexIsLowerCaseHex) {
  const std::string abc = "abc";
  EXPECT_EQ(sha256Hex(reinterpret_cast<const uint8_t*>(abc.data()), abc.size()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A null pointer is accepted when the length is zero.
  EXPECT_EQ(sha256Hex(nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(BankFiles, OutcomeNamesAndTriggerCodes) {
  // Values 7 and 255 lie past the last distinct name and fall back to the text of value 1.
  const std::pair<int, const char*> names[] = {
      {0, "ok"},
      {1, "bank-missing"},
      {2, "bank-hash-mismatch"},
      {3, "bank-malformed"},
      {4, "bank-unsupported-codec"},
      {5, "bank-too-large"},
      {6, "bank-instrument-unknown"},
      {7, "bank-missing"},
      {255, "bank-missing"},
  };
  for (const auto& [value, name] : names) {
    SCOPED_TRACE(value);
    EXPECT_STREQ(runtimeBankOutcomeName(static_cast<RuntimeBankOutcome>(value)), name);
  }
  // Matching is exact and case-sensitive; an unknown word gets 0, the same code as "attack".
  EXPECT_EQ(triggerCode("release"), 1u);
  EXPECT_EQ(triggerCode("legato"), 2u);
  EXPECT_EQ(triggerCode("attack"), 0u);
  EXPECT_EQ(triggerCode("Release"), 0u);
  EXPECT_EQ(triggerCode(""), 0u);
}

}  // namespace
}  // namespace quarn
