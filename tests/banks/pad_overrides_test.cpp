// Guards the pad-override map seam: setting ranges and forms, whole-map failures, 256/160 limits, exact text.
#include "banks/pad_overrides.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "tests/support/exact_text.h"
#include "tests/support/seeded_random.h"

namespace quarn {
namespace {

using test::ExactText;
using test::SeededRandom;

bool readPads(const std::string& text, SamplerPadOverrides& out) {
  const ExactText exact(text);
  return parseSamplerPadOverridesJson(exact.data(), exact.size(), out);
}

std::string written(const SamplerPadOverrides& overrides) {
  std::string text;
  writeSamplerPadOverridesJson(text, overrides);
  return text;
}

// Builds a record with one setting. `setting` must be a key from the table, since the entry found
// there supplies both the member to write and its flag bit. The bit is what marks a value as set;
// a member changed without it is ignored by the writer.
SamplerPadOverride pad(std::string key, const char* setting, double value) {
  SamplerPadOverride record;
  record.pad = std::move(key);
  const SamplerPadSetting* s = findSamplerPadSetting(setting);
  record.*(s->member) = value;
  record.flags |= s->bit;
  return record;
}

// manyPads(2) gives {"p0":{"gain":2},"p1":{"gain":2}}, which is already in the writer's own form.
std::string manyPads(int count) {
  std::string text = "{";
  for (int i = 0; i < count; ++i) {
    text += (i ? "," : "") + std::string("\"p") + std::to_string(i) + R"(":{"gain":2})";
  }
  return text + "}";
}

TEST(PadOverrideReader, AcceptsASettingOnlyInsideItsRangeAndForm) {
  const struct {
    const char* key;
    // Pasted into the JSON unquoted, so "true" is the JSON word and "\"1\"" is a JSON string.
    const char* value;
    bool accepted;
  } cases[] = {
      {"transpose", "12", true},
      {"transpose", "-24", true},
      {"transpose", "24", true},
      {"transpose", "12.5", false},
      {"transpose", "25", false},
      {"transpose", "-25", false},
      {"fineTune", "-100", true},
      {"fineTune", "0.25", true},
      {"fineTune", "100.5", false},
      {"gain", "0", true},
      {"gain", "4", true},
      {"gain", "4.01", false},
      {"gain", "-0.1", false},
      {"pan", "-1", true},
      {"pan", "1.5", false},
      {"start", "1", true},
      {"start", "-0.1", false},
      {"end", "0.5", true},
      {"end", "1.1", false},
      {"attack", "2", true},
      {"attack", "2.1", false},
      {"release", "0", false},
      {"release", "0.001", true},
      {"release", "4", true},
      {"release", "4.5", false},
      {"filterHz", "19.9", false},
      {"filterHz", "20", true},
      {"filterHz", "20000", true},
      {"filterHz", "20001", false},
      {"resonance", "0.1", true},
      {"resonance", "0.05", false},
      {"resonance", "18", true},
      {"resonance", "18.5", false},
      {"reverse", "1", true},
      {"reverse", "0", true},
      {"reverse", "0.5", false},
      {"reverse", "true", false},
      {"reverse", "\"1\"", false},
      {"muted", "1", true},
      {"chokeGroup", "8", true},
      {"chokeGroup", "9", false},
      {"chokeGroup", "2.5", false},
      {"roundRobinGroup", "0", true},
      {"roundRobinGroup", "-1", false},
      {"velocitySensitivity", "1", true},
      {"velocitySensitivity", "1.01", false},
      {"gain", "nan", false},
      {"gain", "inf", false},
      {"gain", "1e999", false},
      {"gain", "null", false},
      {"gain", "[2]", false},
      {"gain", "{\"v\":2}", false},
      {"Gain", "2", false},
      {"volume", "1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value);
    SamplerPadOverrides out;
    // Parsing succeeds for each row, refused or not: an unknown key or a bad value costs only that
    // setting. A pad left with no settings is then dropped, which is why the result is empty. That
    // holds for nan, inf and 1e999 too, which are read but not accepted as a gain.
    ASSERT_TRUE(readPads(std::string(R"({"kick":{")") + c.key + "\":" + c.value + "}}", out));
    if (!c.accepted) {
      EXPECT_TRUE(out.empty());
      continue;
    }
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], pad("kick", c.key, std::strtod(c.value, nullptr)));
  }
}

TEST(PadOverrideReader, KeepsWhatAValidMapSaysAndDropsEmptyEntries) {
  const struct {
    const char* name;
    std::string text;
    // Null means there is no separate expected text, and the output must equal the input.
    const char* expected;
  } cases[] = {
      {"empty map", "{}", "{}"},
      {"empty settings object", R"({"a":{}})", "{}"},
      {"only out-of-range settings", R"({"a":{"gain":9,"release":0}})", "{}"},
      {"pad value that is not an object", R"({"a":5,"b":{"gain":2},"c":[{"gain":1}],"d":null})",
       R"({"b":{"gain":2}})"},
      {"null setting leaves the others", R"({"a":{"gain":null,"pan":0.5}})", R"({"a":{"pan":0.5}})"},
      {"nested setting value is skipped", R"({"a":{"gain":[1,{"x":2}],"pan":1}})", R"({"a":{"pan":1}})"},
      {"settings come back in table order", R"({"a":{"velocitySensitivity":0.5,"transpose":-3,"muted":0}})",
       R"({"a":{"transpose":-3,"muted":0,"velocitySensitivity":0.5}})"},
      {"a repeated pad is replaced whole in its first place",
       R"({"a":{"gain":2,"pan":1},"b":{"pan":1},"a":{"end":0.5}})", R"({"a":{"end":0.5},"b":{"pan":1}})"},
      {"a repeated pad that ends up empty still replaces nothing", R"({"a":{"gain":2},"a":{"gain":9}})",
       R"({"a":{"gain":2}})"},
      {"a repeated setting keeps the last accepted value", R"({"a":{"gain":2,"gain":3,"gain":99}})",
       R"({"a":{"gain":3}})"},
      {"an empty pad key is dropped", R"({"":{"gain":2},"b":{"gain":1}})", R"({"b":{"gain":1}})"},
      {"escapes in a key are decoded and written back", R"({"a\"b\\c\/\u0041":{"gain":2}})",
       R"({"a\"b\\c/?":{"gain":2}})"},
      {"a 160-byte key is kept", "{\"" + std::string(160, 'k') + R"(":{"pan":1}})",
       nullptr},  // checked below
      {"a 161-byte key is dropped", "{\"" + std::string(161, 'k') + R"(":{"pan":1}})", "{}"},
      {"white space between all tokens", " \t{ \"a\" :\r\n{ \"gain\" : 2 , \"pan\" : -1 } }\n",
       R"({"a":{"gain":2,"pan":-1}})"},
      {"pad value nested to the depth limit", R"({"a":)" + std::string(32, '[') + std::string(32, ']') + "}",
       "{}"},
      {"setting value nested to the depth limit",
       R"({"a":{"gain":)" + std::string(30, '[') + "1" + std::string(30, ']') + "}}", "{}"},
      {"256 pads are all kept", manyPads(256), nullptr},
      {"257 pads empty the map", manyPads(257), "{}"},
  };
  // Comparing the written text checks pad order, setting order and dropped entries at once. For a
  // repeated pad, {"gain":2} followed by {"gain":9} keeps the 2, because the second object has no
  // accepted setting and is dropped before it can replace anything. Going over 256 pads is not a
  // structural fault: the call returns true with an empty result.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SamplerPadOverrides out;
    ASSERT_TRUE(readPads(c.text, out));
    // Where no exact text is given, the input is already canonical.
    EXPECT_EQ(written(out), c.expected ? std::string(c.expected) : c.text);
  }
}

TEST(PadOverrideReader, RejectsTheWholeMapOnStructuralFaultsAndLeavesTheTargetUntouched) {
  // Depth is counted from the map at 0. A pad value starts at depth 1, so its 33rd nested array
  // lies at 33, one past the limit. A setting value starts at 2, so 31 arrays put the number
  // inside them at 33, while 30 would leave it at 32. The cut in the last row falls inside the key
  // of p117, so the text ends in an unfinished string.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty text", ""},
      {"an array", "[]"},
      {"a string", R"("a")"},
      {"missing colon after a pad key", R"({"a" {}})"},
      {"pad key not a string", R"({a:{}})"},
      {"setting key not a string", R"({"a":{5:1}})"},
      {"missing colon after a setting key", R"({"a":{"gain" 1}})"},
      {"trailing comma in a pad", R"({"a":{"gain":1,}})"},
      {"trailing comma in the map", R"({"a":{"gain":1},})"},
      {"missing comma between pads", R"({"a":{} "b":{}})"},
      {"pad not closed", R"({"a":{"gain":1})"},
      {"map not closed", R"({"a":{"gain":1})"},
      {"bare word as a setting", R"({"a":{"gain":tru}})"},
      {"bare word as a pad value", R"({"a":nul})"},
      {"pad value nested past the depth limit",
       R"({"a":)" + std::string(33, '[') + std::string(33, ']') + "}"},
      {"setting value nested past the depth limit",
       R"({"a":{"gain":)" + std::string(31, '[') + "1" + std::string(31, ']') + "}}"},
      {"anything after the map", "{} x"},
      {"a second map", "{}{}"},
      {"a 257-member map that is cut short", manyPads(257).substr(0, 2000)},
  };
  // Starts with one record, because an empty target could not show the difference between
  // untouched and cleared.
  const SamplerPadOverrides before = {pad("keep", "gain", 3)};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SamplerPadOverrides out = before;
    EXPECT_FALSE(readPads(c.text, out));
    EXPECT_EQ(out, before);
  }
  // A successful read replaces the target and does not merge: "keep" is gone afterwards.
  SamplerPadOverrides out = before;
  ASSERT_TRUE(readPads(R"({"new":{"pan":1}})", out));
  EXPECT_EQ(out, SamplerPadOverrides{pad("new", "pan", 1)});
}

// Calls the inner map reader directly, which adds to the target it is given, unlike the
// whole-document call that replaces it.
TEST(PadOverrideReader, AFullTargetStillTakesReplacementsButNoNewPads) {
  SamplerPadOverrides target;
  for (int i = 0; i < 256; ++i) {
    target.push_back(pad("p" + std::to_string(i), "gain", 2));
  }
  // "extra" comes first on purpose: at 256 records it is skipped without failing the map, and the
  // reader must still go on to "p7".
  const ExactText exact(R"({"extra":{"gain":1},"p7":{"pan":-1}})");
  Reader reader{exact.begin(), exact.end()};
  ASSERT_TRUE(parsePadOverrideMap(reader, target));
  ASSERT_EQ(target.size(), 256u);
  // The record keeps its position but is replaced whole, so the earlier gain of 2 is gone and only
  // pan is set.
  EXPECT_EQ(target[7], pad("p7", "pan", -1));
  for (const SamplerPadOverride& record : target) {
    EXPECT_NE(record.pad, "extra");
  }
}

TEST(PadOverrideWriter, WritesSetBitsInTableOrderAndSkipsEmptyEntries) {
  SamplerPadOverride all;
  all.pad = "all";
  // Sets every bit but changes only some values below, so the expected text also fixes the
  // defaults of the rest, such as end 1 and resonance 0.7.
  for (const SamplerPadSetting& setting : kSamplerPadSettings) {
    all.flags |= setting.bit;
  }
  all.transpose = -24;
  all.fineTune = 0.5;
  all.release = 0.001;
  all.filterHz = 19999.5;
  all.reverse = 1;
  all.chokeGroup = 8;
  // Has a gain but no flag bit, so there is nothing to write for it.
  SamplerPadOverride noFlags;
  noFlags.pad = "none";
  noFlags.gain = 3;
  SamplerPadOverride noKey = pad("", "gain", 2);
  // Skipped entries stand at the start, in the middle and at the end of one row, because a comma
  // must depend on what has been written and not on the index. The null written for a non-finite
  // gain is a value the reader drops, so that setting does not survive a round trip.
  const struct {
    const char* name;
    SamplerPadOverrides overrides;
    const char* expected;
  } cases[] = {
      {"empty set", {}, "{}"},
      {"a set bit is written even at its default", {pad("snare", "muted", 0)}, R"({"snare":{"muted":0}})"},
      {"all fifteen settings in table order",
       {all},
       R"({"all":{"transpose":-24,"fineTune":0.5,"gain":1,"pan":0,"start":0,"end":1,"attack":0,"release":0.001,)"
       R"("filterHz":19999.5,"resonance":0.7,"reverse":1,"muted":0,"chokeGroup":8,"roundRobinGroup":0,)"
       R"("velocitySensitivity":1}})"},
      {"entries without flags or key are left out between written ones",
       {noFlags, pad("a", "pan", -1), noKey, pad("b\"\\", "end", 0.25), noFlags},
       R"({"a":{"pan":-1},"b\"\\":{"end":0.25}})"},
      {"a non-finite value is written as null", {pad("x", "gain", INFINITY)}, R"({"x":{"gain":null}})"},
      {"a key holding a NUL byte is written whole", {pad(std::string("a\0b", 3), "pan", 1)}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = written(c.overrides);
    if (c.expected != nullptr) {
      EXPECT_EQ(text, c.expected);
    } else {
      // The length is given because a std::string made from the literal alone would end at the
      // NUL. The 17 bytes include that NUL, which the writer puts out raw and unescaped.
      EXPECT_EQ(text, std::string("{\"a\0b\":{\"pan\":1}}", 17));
    }
  }
}

double acceptedValue(SeededRandom& rng, const SamplerPadSetting& s) {
  switch (s.form) {
    case SamplerPadSettingForm::kWhole:
      // The + 1 makes the upper end reachable: transpose runs from -24 to 24, so below(49) adds 0
      // to 48.
      return s.min + rng.below(static_cast<uint32_t>(s.max - s.min) + 1);
    case SamplerPadSettingForm::kZeroOrOne:
      return rng.below(2);
    case SamplerPadSettingForm::kAny:
      break;
  }
  // Half of the draws take an exact end of the range, since both ends are accepted and rounding
  // faults show there first. The fmin keeps a rounded sum from passing the maximum.
  switch (rng.below(4)) {
    case 0:
      return s.min;
    case 1:
      return s.max;
    default:
      return std::fmin(s.max, s.min + rng.unit() * (s.max - s.min));
  }
}

TEST(PadOverrideRoundTrip, WritingReadingAndWritingAgainGivesTheSameTextAndRecords) {
  // A fixed seed, so a failing round can be repeated.
  SeededRandom rng(0x5EED0003);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    SamplerPadOverrides overrides;
    // About one round in ten fills the map to its limit of 256; the others hold 0 to 7 pads, so
    // the empty map comes up as well.
    const uint32_t count = rng.below(10) == 0 ? 256 : rng.below(8);
    for (uint32_t i = 0; i < count; ++i) {
      SamplerPadOverride record;
      // Keys with bytes that need escaping or pass raw, unique by their prefix.
      record.pad = std::to_string(i);
      // None of the added bytes is a digit, so the leading number stays distinct and no two keys
      // in a round can be equal. A repeated key would replace an earlier record and break the
      // comparison.
      for (uint32_t n = rng.below(12); n > 0; --n) {
        // The bytes \xc3 and \xa9 are drawn separately, so a key may hold broken UTF-8 and must
        // still come back byte for byte.
        static const char kBytes[] = {'a', 'Z', '"', '\\', '/', ' ', '\n', '\x7f', '\xc3', '\xa9', '{', ':'};
        record.pad.push_back(kBytes[rng.below(sizeof(kBytes))]);
      }
      // Repeats until at least one bit is set, because the writer leaves out a pad without flags
      // and the record would be missing when read back.
      while (record.flags == 0) {
        for (const SamplerPadSetting& s : kSamplerPadSettings) {
          if (rng.below(3) == 0) {
            record.*(s.member) = acceptedValue(rng, s);
            record.flags |= s.bit;
          }
        }
      }
      overrides.push_back(std::move(record));
    }
    const std::string text = written(overrides);
    SamplerPadOverrides read;
    ASSERT_TRUE(readPads(text, read)) << text;
    // Values are compared exactly, so the writer has to give enough digits to restore each double.
    EXPECT_EQ(read, overrides);
    EXPECT_EQ(written(read), text);
  }
}

}  // namespace
}  // namespace quarn
