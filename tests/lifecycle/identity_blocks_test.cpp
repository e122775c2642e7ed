// Guards the hello's diagnostic blocks byte for byte: the identity with and without UI manifest
// facts, the manifest scanner's limits (size, nesting, length, escapes, an unterminated value), the
// preset state's optional members, and the host block that appears only once a rate is known.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "diagnostics/diagnostic_identity.h"
#include "tests/support/temp_dir.h"

namespace quarn {
namespace {

// Head and tail surround the place of the optional "ui" member. The head ends without a comma and
// the tail starts with one, so they join directly when there is no member, and a member brings its
// own leading comma.
constexpr const char* kIdentityHead =
    R"({"moduleId":"com.quarnmusic.tavisk","name":"Tavisk","vendor":"Quarn Music","version":"0.1.0",)"
    R"("hostClass":"effect","target":"vst3","sdkVersion":"0.0.0",)"
    R"("build":{"mode":"production","configuration":"Release"})";
constexpr const char* kIdentityTail =
    R"(,"ratePolicy":{"mode":"host-native"},"state":{"version":1,"maxBytes":65536},)"
    R"("ports":[{"id":"midi-in","kind":"midi","direction":"input","busRole":"main"}]})";

// The default target matches the "vst3" written in kIdentityHead.
std::string identity(const UiBundleFacts& ui, DiagnosticTarget target = DiagnosticTarget::kVst3) {
  std::string out;
  writeDiagnosticIdentityJson(out, target, ui);
  return out;
}

// Binary mode keeps the bytes on disk equal to the text's length, which the size limit test
// depends on. The stream closes on return, so the file is complete before it is read.
void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Only keys of the outermost object count. An escaped value is cut at its backslash, so ab\"cd
// gives ab, while an unterminated value is dropped.
TEST(IdentityBlock, UiMemberHoldsOnlyTheFactsTheManifestGives) {
  struct Case {
    const char* name;
    std::string manifest;
    const char* ui;  // the expected "ui" member, or "" for none
  };
  // Spaces between JSON members are harmless, so the last case can lose its sha256 only through
  // its size.
  const std::string padding(2 * 1024 * 1024, ' ');
  const Case cases[] = {
      {"no manifest", "", ""},
      {"all three", R"({"buildTime":"2024-05-01T10:00Z","sourceRevision":"abc123","sha256":"ff00"})",
       R"(,"ui":{"buildTime":"2024-05-01T10:00Z","sourceRevision":"abc123","sha256":"ff00"})"},
      {"only sha256", R"({"name":"ui","sha256" : "beef"})", R"(,"ui":{"sha256":"beef"})"},
      {"nested buildTime is not seen", R"({"meta":{"buildTime":"x"},"list":[{"sha256":"y"}]})", ""},
      {"a value that names a key is no key", R"({"a":"buildTime","b":["sha256"],"sha256":"c"})",
       R"(,"ui":{"sha256":"c"})"},
      {"a backslash cuts the value", R"({"buildTime":"ab\"cd","sourceRevision":"r"})",
       R"(,"ui":{"buildTime":"ab","sourceRevision":"r"})"},
      {"a value longer than its field",
       "{\"sourceRevision\":\"" + std::string(64, 'r') + "\",\"sha256\":\"" + std::string(79, 's') + "\"}",
       nullptr},
      {"a value that runs to the end", R"({"sha256":"ab)", ""},
      {"the first member of a name decides", R"({"sha256":"one","sha256":"two"})",
       R"(,"ui":{"sha256":"one"})"},
      {"2 MiB manifest", R"({"sha256":"beef")" + padding + "}", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::filesystem::path path = dir / "manifest.json";
    // An empty text means no file is created, so the first case reads a path that does not exist.
    if (!c.manifest.empty()) {
      writeFile(path, c.manifest);
    }
    const UiBundleFacts facts = readUiBundleFactsFile(path.c_str());
    // A null expectation marks the case with long values, whose text is built here. The 79
    // characters of sha256 fit whole, while the 64 of sourceRevision are too many and drop that
    // member entirely instead of cutting it.
    std::string ui = c.ui != nullptr ? c.ui : R"(,"ui":{"sha256":")" + std::string(79, 's') + "\"}";
    EXPECT_EQ(identity(facts), std::string(kIdentityHead) + ui + kIdentityTail);
  }
}

// The head is 16 bytes and the closing brace 1, so padding of the limit minus 17 gives a file of
// exactly the limit, which is still accepted.
TEST(IdentityBlock, ManifestSizeLimitIsOneMebibyte) {
  test::TempDir dir;
  const std::string head = R"({"sha256":"beef")";
  const std::filesystem::path path = dir / "manifest.json";
  writeFile(path, head + std::string(kUiManifestMaxBytes - head.size() - 1, ' ') + "}");
  EXPECT_STREQ(readUiBundleFactsFile(path.c_str()).sha256, "beef");
  // One more space makes the file a single byte too large, and its facts stay empty.
  writeFile(path, head + std::string(kUiManifestMaxBytes - head.size(), ' ') + "}");
  EXPECT_STREQ(readUiBundleFactsFile(path.c_str()).sha256, "");
}

// The file name and its folder are removed, leaving /p/Tavisk.vst3/Contents, to which
// Resources/ui/manifest.json is added. A path with too few folders gives an empty string.
TEST(IdentityBlock, ManifestPathIsTwoFoldersUpFromTheLibrary) {
  EXPECT_EQ(uiManifestPathFor("/p/Tavisk.vst3/Contents/x86_64-linux/Tavisk.so"),
            "/p/Tavisk.vst3/Contents/Resources/ui/manifest.json");
  EXPECT_EQ(uiManifestPathFor("a/b"), "");
  EXPECT_EQ(uiManifestPathFor("Tavisk.so"), "");
}

// The value 9 has no name of its own and falls back to "offline", the same text as 4.
TEST(IdentityBlock, TargetNames) {
  const UiBundleFacts none;
  const std::pair<uint8_t, const char*> targets[] = {{0, "vst3"},       {1, "clap"},    {2, "au"},
                                                     {3, "standalone"}, {4, "offline"}, {9, "offline"}};
  for (const auto& [value, name] : targets) {
    EXPECT_NE(
        identity(none, static_cast<DiagnosticTarget>(value)).find(std::string(R"("target":")") + name + "\""),
        std::string::npos)
        << name;
  }
}

TEST(PresetStateBlock, OptionalMembersOnlyWhenKnown) {
  PresetStateFacts presets;
  std::string out;
  writeDiagnosticPresetStateJson(out, presets);
  EXPECT_EQ(out, R"({"factoryCount":0,"dirty":false,"userPresetsSupported":false})");

  std::strcpy(presets.currentId, "warm");
  std::strcpy(presets.currentName, "Warm \"Kit\"");
  // Zero is a known size and is written, so the unset state has to be a different value.
  presets.lastStateBytes = 0;
  out.clear();
  writeDiagnosticPresetStateJson(out, presets);
  EXPECT_EQ(out, R"({"factoryCount":0,"currentId":"warm","currentName":"Warm \"Kit\"","dirty":false,)"
                 R"("userPresetsSupported":false,"lastStateBytes":0})");

  // A text that fills its whole field is read within it.
  std::memset(presets.currentId, 'x', sizeof presets.currentId);
  presets.lastStateBytes = 9007199254740993;  // beyond a double's exact integers
  out.clear();
  writeDiagnosticPresetStateJson(out, presets);
  // No NUL is left in the field, so the writer must stop by length. The closing quote right after
  // the last x shows that it reads nothing beyond.
  EXPECT_NE(out.find("\"currentId\":\"" + std::string(kPresetStateTextSize, 'x') + "\""), std::string::npos);
  // The integer must not pass through a double on its way out, which would round it to
  // 9007199254740992.
  EXPECT_NE(out.find(R"("lastStateBytes":9007199254740993})"), std::string::npos);
}

// The blocks start with a comma because they continue an object that is already open. The host
// block goes between identity and diagnostics.
TEST(HelloBlocks, HostBlockOnlyOnceTheRateIsKnown) {
  HostFacts host;
  const PresetStateFacts presets;
  std::string out;
  appendDiagnosticHelloBlocks(out, DiagnosticTarget::kVst3, host, presets);
  std::string identityText;
  // The expected text comes from the same writer, so this test checks which blocks appear and in
  // what order; the identity's own content is checked above.
  writeDiagnosticIdentityJson(identityText, DiagnosticTarget::kVst3);
  const std::string tail = R"(,"diagnostics":{"feeds":[],"commands":[],"maxFeedHz":0},)"
                           R"("presetState":{"factoryCount":0,"dirty":false,"userPresetsSupported":false})";
  EXPECT_EQ(out, ",\"identity\":" + identityText + tail);

  // The rate is the one thing changed from the first call, so it alone makes the host block
  // appear.
  host.sampleRate = 44100;
  std::string hostText;
  writeDiagnosticHostJson(hostText, host);
  out.clear();
  appendDiagnosticHelloBlocks(out, DiagnosticTarget::kVst3, host, presets);
  EXPECT_EQ(out, ",\"identity\":" + identityText + ",\"host\":" + hostText + tail);
}

}  // namespace
}  // namespace quarn
