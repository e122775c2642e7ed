#include "banks/pad_overrides.h"

#include <cmath>
#include <utility>

namespace quarn {

namespace {

// Depths at which the reader skips values it does not keep: a pad's value
// that is not an object, and a setting's value that is not a number.
constexpr int kPadValueDepth = 1;
constexpr int kSettingValueDepth = 2;

// Quotes a pad key with the escaping of jsonAppendQuoted, over the key's whole
// length: a key read from a document may hold a NUL byte, and cutting it there
// would merge distinct pads when the text is read back.
void appendQuotedKey(std::string& out, const std::string& key) {
  out.push_back('"');
  for (const char c : key) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  out.push_back('"');
}

// Reads one member value of a pad's settings object into `record`.
bool readSetting(Reader& reader, const std::string& key, SamplerPadOverride& record) {
  const Reader before = reader;
  double value = 0;
  if (!parseNumber(reader, &value)) {
    reader = before;
    return skipValue(reader, kSettingValueDepth);
  }
  const SamplerPadSetting* setting = findSamplerPadSetting(key);
  if (setting != nullptr && samplerPadSettingAccepts(*setting, value)) {
    record.*(setting->member) = value;
    record.flags |= setting->bit;
  }
  return true;
}

// Reads a pad's settings object (the cursor is at its '{').
bool readRecord(Reader& reader, SamplerPadOverride& record) {
  return forEachMember(reader, [&](const std::string& key) { return readSetting(reader, key, record); });
}

// Adds a finished record: dropped when it has no setting, an empty key or a
// key over the limit; replaces a record with the same key; otherwise appended
// while there is room.
void keepRecord(SamplerPadOverride&& record, SamplerPadOverrides& overrides) {
  if (record.flags == 0 || record.pad.empty() || record.pad.size() > kSamplerPadKeyMaxBytes) {
    return;
  }
  for (SamplerPadOverride& existing : overrides) {
    if (existing.pad == record.pad) {
      existing = std::move(record);
      return;
    }
  }
  if (overrides.size() < kSamplerPadOverridesMax) {
    overrides.push_back(std::move(record));
  }
}

}  // namespace

const SamplerPadSetting* findSamplerPadSetting(std::string_view key) {
  for (const SamplerPadSetting& setting : kSamplerPadSettings) {
    if (key == setting.key) {
      return &setting;
    }
  }
  return nullptr;
}

bool samplerPadSettingAccepts(const SamplerPadSetting& setting, double value) {
  if (!std::isfinite(value) || value < setting.min || value > setting.max) {
    return false;
  }
  switch (setting.form) {
    case SamplerPadSettingForm::kAny:
      return true;
    case SamplerPadSettingForm::kWhole:
      return value == std::floor(value);
    case SamplerPadSettingForm::kZeroOrOne:
      return value == 0 || value == 1;
  }
  return false;
}

void writeSamplerPadOverridesJson(std::string& text, const SamplerPadOverrides& overrides) {
  text.push_back('{');
  bool firstEntry = true;
  for (const SamplerPadOverride& record : overrides) {
    if (record.pad.empty() || record.flags == 0) {
      continue;
    }
    if (!firstEntry) {
      text.push_back(',');
    }
    firstEntry = false;
    appendQuotedKey(text, record.pad);
    text.append(":{");
    bool firstSetting = true;
    for (const SamplerPadSetting& setting : kSamplerPadSettings) {
      if ((record.flags & setting.bit) == 0) {
        continue;
      }
      if (!firstSetting) {
        text.push_back(',');
      }
      firstSetting = false;
      jsonAppendQuoted(text, setting.key);
      text.push_back(':');
      jsonAppendNumber(text, record.*(setting.member));
    }
    text.push_back('}');
  }
  text.push_back('}');
}

bool parsePadOverrideMap(Reader& reader, SamplerPadOverrides& overrides) {
  size_t members = 0;
  const bool walked = forEachMember(reader, [&](const std::string& key) {
    ++members;
    if (!peekByte(reader, '{')) {
      return skipValue(reader, kPadValueDepth);
    }
    SamplerPadOverride record;
    record.pad = key;
    if (!readRecord(reader, record)) {
      return false;
    }
    keepRecord(std::move(record), overrides);
    return true;
  });
  if (!walked) {
    return false;
  }
  if (members > kSamplerPadOverridesMax) {
    overrides.clear();
  }
  return true;
}

bool parseSamplerPadOverridesJson(const char* data, size_t length, SamplerPadOverrides& overrides) {
  if (data == nullptr) {
    return false;
  }
  Reader reader{data, data + length};
  SamplerPadOverrides fresh;
  if (!parsePadOverrideMap(reader, fresh)) {
    return false;
  }
  skipWhitespace(reader);
  if (reader.pos != reader.end) {
    return false;
  }
  overrides = std::move(fresh);
  return true;
}

}  // namespace quarn
