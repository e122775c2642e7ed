// Identity and hello blocks: what this plug-in is (identity), where it runs (host), which
// diagnostic services it offers, and its preset state, as the JSON blocks that end the editor's
// hello. The identity is fixed at build time except for the UI bundle facts, which come from the
// UI manifest (Contents/Resources/ui/manifest.json of the loaded bundle), read once per process.
//
// Threads: the writers append to a std::string and allocate: main thread only. readUiBundleFacts
// is safe on any thread (one-time initialization); the parsing helpers are pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "diagnostics/host_facts.h"
#include "diagnostics/preset_state.h"

namespace quarn {

// The kind of wrapper the shell was built as. Values outside the table are written as "offline".
enum class DiagnosticTarget : uint8_t {
  kVst3 = 0,
  kClap = 1,
  kAu = 2,
  kStandalone = 3,
  kOffline = 4,
};

// Largest UI manifest read (1 MiB); a longer one counts as no manifest.
inline constexpr size_t kUiManifestMaxBytes = 1048576;

// The UI manifest's top-level "buildTime", "sourceRevision" and "sha256" strings; empty when
// absent, nested, too long for their field, or cut off by the end of the text.
struct UiBundleFacts {
  char buildTime[64] = {};       // at most 63 characters
  char sourceRevision[64] = {};  // at most 63 characters
  char sha256[80] = {};          // at most 79 characters
};

// [any thread] The facts of a manifest text. A value is copied up to its closing quote and cut
// before a backslash.
UiBundleFacts parseUiBundleFacts(std::string_view manifest);
// [any thread] The facts of the manifest file at `path`: empty facts when it cannot be read or
// holds more than kUiManifestMaxBytes.
UiBundleFacts readUiBundleFactsFile(const char* path);
// [any thread] The manifest path of the bundle whose shared object is `libraryPath`: the path cut
// at its last "/" twice, then "/Resources/ui/manifest.json". Empty when it has fewer than two "/".
std::string uiManifestPathFor(std::string_view libraryPath);
// [any thread] The facts of the loaded image's own bundle, read on the first call and kept.
const UiBundleFacts& readUiBundleFacts();

// [any thread] "vst3", "clap", "au", "standalone" or "offline".
const char* diagnosticTargetName(DiagnosticTarget target);

// [main thread] Appends the identity object, with the UI facts of readUiBundleFacts or the given ones.
void writeDiagnosticIdentityJson(std::string& out, DiagnosticTarget target);
void writeDiagnosticIdentityJson(std::string& out, DiagnosticTarget target, const UiBundleFacts& ui);

// [main thread] Appends the preset state object; texts are read within their fields.
void writeDiagnosticPresetStateJson(std::string& out, const PresetStateFacts& presets);

// [main thread] Appends ,"identity":..., ,"host":... (only when the sample rate is known),
// ,"diagnostics":... and ,"presetState":... to a hello being built.
void appendDiagnosticHelloBlocks(std::string& out, DiagnosticTarget target, const HostFacts& host,
                                 const PresetStateFacts& presets);

}  // namespace quarn
