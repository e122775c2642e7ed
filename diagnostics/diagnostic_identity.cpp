/*
 * Writes the JSON blocks that describe the plug-in, its host and its presets, and gathers the UI
 * build facts that go into them. Those facts come from a manifest found relative to the loaded
 * library: the path is derived, the file read under a size limit, and the text scanned for three
 * top-level strings. The result is cached for the life of the process. Failures on that route
 * yield facts without values, which the identity writer leaves out. The writers append to the
 * caller's string, so their order of calls is the order of the output.
 */
#include "diagnostics/diagnostic_identity.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "json/json_primitives.h"

#ifndef QUARN_BUNDLE_ID
#error "QUARN_BUNDLE_ID names the bundle identifier"
#endif

namespace quarn {
namespace {

constexpr size_t kManifestReadBlock = 4096;

// Ties a manifest key to the caller's buffer that receives its value; size counts the terminating
// NUL.
struct FactField {
  std::string_view key;
  char* value;
  size_t size;
};

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// From the opening quote at `pos`, past the closing quote (or to the end); the string's raw
// contents in [contentStart, contentEnd). False when the text ends inside the string.
bool scanString(std::string_view text, size_t& pos, size_t& contentStart, size_t& contentEnd) {
  contentStart = ++pos;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '"') {
      contentEnd = pos++;
      return true;
    }
    // A backslash takes the next character with it, so an escaped quote does not end the string.
    // This step can pass the end of the text, which is why pos is set back to the size below.
    pos += c == '\\' ? 2 : 1;
  }
  pos = text.size();
  return false;
}

// Copies the string value at `pos` into the field, up to a backslash; an empty fact when it is too
// long or runs to the end of the text.
void takeValue(std::string_view text, size_t& pos, const FactField& field) {
  size_t start = 0;
  size_t end = 0;
  const bool closed = scanString(text, pos, start, end);
  if (!closed) {
    return;
  }
  std::string_view value = text.substr(start, end - start);
  const size_t backslash = value.find('\\');
  if (backslash != std::string_view::npos) {
    value = value.substr(0, backslash);
  }
  // The length is checked after the cut at the backslash, and one byte is kept for the NUL: a
  // 65-byte field takes at most 64 characters.
  if (value.size() + 1 > field.size) {
    return;
  }
  std::memcpy(field.value, value.data(), value.size());
  field.value[value.size()] = '\0';
}

// The first fact with a value opens the "ui" object and later ones add a comma. With only sha256
// set the result is ,"ui":{"sha256":"..."}; with none set nothing is written, so no empty object
// appears.
void appendUiFacts(std::string& out, const UiBundleFacts& ui) {
  const std::pair<const char*, const char*> facts[] = {
      {"buildTime", ui.buildTime}, {"sourceRevision", ui.sourceRevision}, {"sha256", ui.sha256}};
  bool any = false;
  for (const auto& [key, value] : facts) {
    if (value[0] == '\0') {
      continue;
    }
    out += any ? "," : ",\"ui\":{";
    any = true;
    jsonAppendQuoted(out, key);
    out += ":";
    jsonAppendQuoted(out, value);
  }
  if (any) {
    out += "}";
  }
}

// A field of a plain record as text: up to its NUL or its end.
std::string fieldText(const char* field, size_t size) {
  // The bounded length keeps the read inside the field even when it holds no NUL.
  return std::string(field, strnlen(field, size));
}

}  // namespace

// A single forward scan that tracks nesting depth instead of building a tree. Strings are consumed
// whole, so brackets inside them do not change the depth. In {"a":{"sha256":"x"},"sha256":"y"} the
// first sha256 is met at depth 2 and skipped, and the second, at depth 1, gives "y".
UiBundleFacts parseUiBundleFacts(std::string_view text) {
  UiBundleFacts facts;
  const FactField fields[] = {
      {"buildTime", facts.buildTime, sizeof facts.buildTime},
      {"sourceRevision", facts.sourceRevision, sizeof facts.sourceRevision},
      {"sha256", facts.sha256, sizeof facts.sha256},
  };
  bool seen[3] = {};
  int depth = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '{' || c == '[') {
      ++depth;
      ++pos;
      continue;
    }
    if (c == '}' || c == ']') {
      --depth;
      ++pos;
      continue;
    }
    if (c != '"') {
      ++pos;
      continue;
    }
    size_t start = 0;
    size_t end = 0;
    if (!scanString(text, pos, start, end)) {
      break;
    }
    if (depth != 1) {
      continue;
    }
    const std::string_view key = text.substr(start, end - start);
    for (size_t i = 0; i < 3; ++i) {
      if (seen[i] || key != fields[i].key) {
        continue;
      }
      size_t at = pos;
      while (at < text.size() && isSpace(text[at])) {
        ++at;
      }
      // Without a colon the string was a value or an array element, not a key. Leaving here keeps
      // the field unseen and the scan goes on after the string.
      if (at >= text.size() || text[at] != ':') {
        break;
      }
      ++at;
      while (at < text.size() && isSpace(text[at])) {
        ++at;
      }
      // A value that is not a string does not mark the field as seen, so a later member with the
      // same key can still fill it.
      if (at >= text.size() || text[at] != '"') {
        break;
      }
      // The first member of that name decides, whatever its value gives.
      seen[i] = true;
      takeValue(text, at, fields[i]);
      // Resuming after the value keeps its text from being taken for a key.
      pos = at;
      break;
    }
  }
  return facts;
}

UiBundleFacts readUiBundleFactsFile(const char* path) {
  if (path == nullptr || path[0] == '\0') {
    return {};
  }
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "rb"), &std::fclose);
  if (!file) {
    return {};
  }
  std::string text;
  char block[kManifestReadBlock];
  for (;;) {
    const size_t got = std::fread(block, 1, sizeof block, file.get());
    text.append(block, got);
    // Checked after each block, so memory use stays within one block of the limit. A file of
    // exactly the limit is accepted.
    if (text.size() > kUiManifestMaxBytes) {
      return {};
    }
    if (got < sizeof block) {
      break;
    }
  }
  // A short read means either end of file or an error; after an error the partial text is dropped
  // rather than parsed.
  if (std::ferror(file.get()) != 0) {
    return {};
  }
  return parseUiBundleFacts(text);
}

// Drops the file name and its folder, then appends the fixed manifest location:
// "/p/Contents/x/q.so" gives "/p/Contents/Resources/ui/manifest.json". A path without two slashes
// gives an empty string. A last slash at 0 is refused first, since last - 1 would wrap around.
std::string uiManifestPathFor(std::string_view libraryPath) {
  const size_t last = libraryPath.rfind('/');
  if (last == std::string_view::npos || last == 0) {
    return {};
  }
  const size_t second = libraryPath.rfind('/', last - 1);
  if (second == std::string_view::npos) {
    return {};
  }
  return std::string(libraryPath.substr(0, second)) + "/Resources/ui/manifest.json";
}

const UiBundleFacts& readUiBundleFacts() {
  // Initialised once, even with concurrent first callers; an empty result is kept too and not
  // retried.
  static const UiBundleFacts facts = [] {
    Dl_info info{};
    // Looking up the address of a function in this code yields the path of the module that
    // contains it, not that of the host program.
    if (dladdr(reinterpret_cast<const void*>(&readUiBundleFactsFile), &info) == 0 ||
        info.dli_fname == nullptr) {
      return UiBundleFacts{};
    }
    const std::string path = uiManifestPathFor(info.dli_fname);
    return path.empty() ? UiBundleFacts{} : readUiBundleFactsFile(path.c_str());
  }();
  return facts;
}

const char* diagnosticTargetName(DiagnosticTarget target) {
  switch (target) {
    case DiagnosticTarget::kVst3:
      return "vst3";
    case DiagnosticTarget::kClap:
      return "clap";
    case DiagnosticTarget::kAu:
      return "au";
    case DiagnosticTarget::kStandalone:
      return "standalone";
    default:
      return "offline";
  }
}

void writeDiagnosticIdentityJson(std::string& out, DiagnosticTarget target) {
  writeDiagnosticIdentityJson(out, target, readUiBundleFacts());
}

void writeDiagnosticIdentityJson(std::string& out, DiagnosticTarget target, const UiBundleFacts& ui) {
  out += "{\"moduleId\":";
  jsonAppendQuoted(out, QUARN_BUNDLE_ID);
  out += ",\"name\":";
  jsonAppendQuoted(out, QUARN_PRODUCT_NAME);
  out += ",\"vendor\":";
  jsonAppendQuoted(out, QUARN_VENDOR);
  out += ",\"version\":";
  jsonAppendQuoted(out, QUARN_VERSION_TEXT);
  out += ",\"hostClass\":\"effect\",\"target\":";
  jsonAppendQuoted(out, diagnosticTargetName(target));
  out += ",\"sdkVersion\":\"0.0.0\",\"build\":{\"mode\":\"production\",\"configuration\":\"Release\"}";
  appendUiFacts(out, ui);
  out += ",\"ratePolicy\":{\"mode\":\"host-native\"}";
  out += ",\"state\":{\"version\":1,\"maxBytes\":65536}";
  out += ",\"ports\":[{\"id\":\"midi-in\",\"kind\":\"midi\",\"direction\":\"input\",\"busRole\":\"main\"}]}";
}

void writeDiagnosticPresetStateJson(std::string& out, const PresetStateFacts& presets) {
  out += "{\"factoryCount\":";
  out += std::to_string(presets.factoryCount);
  const std::string currentId = fieldText(presets.currentId, sizeof presets.currentId);
  if (!currentId.empty()) {
    out += ",\"currentId\":";
    jsonAppendQuoted(out, currentId.c_str());
  }
  const std::string currentName = fieldText(presets.currentName, sizeof presets.currentName);
  if (!currentName.empty()) {
    out += ",\"currentName\":";
    jsonAppendQuoted(out, currentName.c_str());
  }
  out += presets.dirty ? ",\"dirty\":true" : ",\"dirty\":false";
  out += presets.userPresetsSupported ? ",\"userPresetsSupported\":true" : ",\"userPresetsSupported\":false";
  // A negative size means there is none to report; 0 is a real value and is written.
  if (presets.lastStateBytes >= 0) {
    out += ",\"lastStateBytes\":";
    out += std::to_string(presets.lastStateBytes);
  }
  out += "}";
}

// Each block starts with a comma, so the string must already hold an open object with at least one
// member; the caller closes it. The host block is left out until a sample rate above 0 is known.
void appendDiagnosticHelloBlocks(std::string& out, DiagnosticTarget target, const HostFacts& host,
                                 const PresetStateFacts& presets) {
  out += ",\"identity\":";
  writeDiagnosticIdentityJson(out, target);
  if (host.sampleRate > 0) {
    out += ",\"host\":";
    writeDiagnosticHostJson(out, host);
  }
  out += ",\"diagnostics\":{\"feeds\":[],\"commands\":[],\"maxFeedHz\":0}";
  out += ",\"presetState\":";
  writeDiagnosticPresetStateJson(out, presets);
}

}  // namespace quarn
