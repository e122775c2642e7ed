// Guards the CC map JSON seam: canonical writing, clamping and dropping on read, whole-map failures, limits.
#include "ccmap/cc_map.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "params/quarn_params.h"
#include "tests/support/exact_text.h"
#include "tests/support/seeded_random.h"

namespace quarn {
namespace {

using test::ExactText;
using test::SeededRandom;

// The parser gets a pointer and a length, so the end of the text is set by the size alone. The
// copy is a named local because its bytes must stay alive until the parse returns.
bool readMap(const std::string& text, CcMap& out) {
  const ExactText exact(text);
  return parseCcMapJson(exact.data(), exact.size(), out);
}

std::string written(const CcMap& map) {
  std::string text;
  writeCcMapJson(text, map);
  return text;
}

// Sets only the two required members and leaves the rest at the defaults of CcBinding, which the
// writer omits. For example, binding(kParamOn, 2) is written as just "cc":2 and
// "path":"tavisk.on".
CcBinding binding(uint32_t param, uint8_t cc) {
  CcBinding b;
  b.param = param;
  b.cc = cc;
  return b;
}

// `levels` arrays nested around the number 0.
std::string nested(int levels) {
  // The parentheses pick the count-and-character constructor, so nested(2) gives "[[0]]". The
  // count must not be negative, since it converts to an unsigned size.
  return std::string(levels, '[') + "0" + std::string(levels, ']');
}

// Copies the entries in order and counts them as it goes. The loop does not check the count, so
// callers must pass no more entries than the map has room for.
CcMap mapOf(std::vector<CcBinding> bindings) {
  CcMap map;
  for (const CcBinding& b : bindings) {
    map.bindings[map.count++] = b;
  }
  return map;
}

TEST(CcMapWriter, CanonicalTextWithDefaultsLeftOut) {
  // Moves each optional member off its default, so that none may be left out and the expected text
  // fixes the order of all nine.
  CcBinding everything = binding(kParamSeed, 127);
  everything.channel = 16;
  everything.hasMin = true;
  everything.min = -0.5;
  everything.hasMax = true;
  everything.max = 1e21;
  everything.curve = kCcCurveSCurve;
  everything.valueMode = kCcValueModeToggle;
  everything.takeover = kCcTakeoverScaled;
  everything.enabled = false;
  CcBinding exp = binding(kParamTiming, 74);
  exp.curve = kCcCurveExp;
  // Only the flags are set and both bounds stay 0. This shows that the writer decides by hasMin
  // and hasMax, not by whether the number differs from zero.
  CcBinding zeroRange = binding(kParamOn, 0);
  zeroRange.hasMin = true;
  zeroRange.hasMax = true;
  // Together with the two bindings above, these cover every named curve, value mode and takeover.
  // Each name has to be spelled exactly as the reader expects it.
  CcBinding names[5];
  names[0] = binding(kParamOn, 1);
  names[0].curve = kCcCurveLog;
  names[0].valueMode = kCcValueModeRelativeSignedBit;
  names[0].takeover = kCcTakeoverPickup;
  names[1] = binding(kParamOn, 2);
  names[1].valueMode = kCcValueModeRelativeBinaryOffset;
  names[2] = binding(kParamOn, 3);
  names[2].valueMode = kCcValueModeRelativeTwosComplement;
  names[3] = binding(kParamOn, 4);
  names[3].channel = 1;
  names[4] = binding(kParamVelocityRand, 5);
  names[4].curve = 9;  // a code without a name is written as the default

  // In the last case the params 7, 4 and 9 have no path, so two of five bindings remain. Because
  // the first and last are among those dropped, a comma tied to the loop index instead of to the
  // written bindings would show up at once.
  const struct {
    const char* name;
    CcMap map;
    const char* expected;
  } cases[] = {
      {"empty map", CcMap{}, R"({"version":1,"bindings":[]})"},
      {"one exp binding", mapOf({exp}),
       R"({"version":1,"bindings":[{"cc":74,"path":"tavisk.timing","curve":"exp"}]})"},
      {"every member in its fixed order", mapOf({everything}),
       R"({"version":1,"bindings":[{"cc":127,"path":"tavisk.seed","channel":16,"min":-0.5,"max":1e+21,)"
       R"("curve":"s-curve","valueMode":"toggle","takeover":"scaled","enabled":false}]})"},
      {"a given range is written even at zero", mapOf({zeroRange}),
       R"({"version":1,"bindings":[{"cc":0,"path":"tavisk.on","min":0,"max":0}]})"},
      {"all code names", mapOf({names[0], names[1], names[2], names[3], names[4]}),
       R"({"version":1,"bindings":[{"cc":1,"path":"tavisk.on","curve":"log","valueMode":"relative-signed-bit",)"
       R"("takeover":"pickup"},{"cc":2,"path":"tavisk.on","valueMode":"relative-binary-offset"},)"
       R"({"cc":3,"path":"tavisk.on","valueMode":"relative-twos-complement"},)"
       R"({"cc":4,"path":"tavisk.on","channel":1},{"cc":5,"path":"tavisk.velocityRand"}]})"},
      {"unknown params are left out and commas count only written bindings",
       mapOf({binding(7, 1), binding(kParamOn, 2), binding(4, 3), binding(kParamSeed, 4), binding(9, 5)}),
       R"({"version":1,"bindings":[{"cc":2,"path":"tavisk.on"},{"cc":4,"path":"tavisk.seed"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(written(c.map), c.expected);
  }
}

TEST(CcMapWriter, ChangedNotificationWrapsTheMapAndAppends) {
  // The string starts with text of its own, so a writer that cleared or overwrote its output would
  // fail here.
  std::string text = "prefix:";
  writeCcMapChangedJson(text, mapOf({binding(kParamTiming, 7)}));
  EXPECT_EQ(
      text,
      R"(prefix:{"type":"quarn.ccMapChanged","map":{"version":1,"bindings":[{"cc":7,"path":"tavisk.timing"}]}})");
}

TEST(CcMapReader, ReadsEveryFieldOfABinding) {
  CcMap map;
  // The path comes before cc, unlike in the written form, so the reader cannot rely on member
  // order. The cc of 12.4 also shows rounding to the nearest whole number, 12.
  ASSERT_TRUE(readMap(
      R"({"bindings":[{"path":"tavisk.velocityRand","cc":12.4,"channel":3,"min":-2.5,"max":7,)"
      R"("curve":"log","valueMode":"relative-twos-complement","takeover":"pickup","enabled":false}]})",
      map));
  ASSERT_EQ(map.count, 1u);
  CcBinding expected;
  expected.param = kParamVelocityRand;
  expected.cc = 12;
  expected.channel = 3;
  expected.hasMin = true;
  expected.min = -2.5;
  expected.hasMax = true;
  expected.max = 7;
  expected.curve = kCcCurveLog;
  expected.valueMode = kCcValueModeRelativeTwosComplement;
  expected.takeover = kCcTakeoverPickup;
  expected.enabled = false;
  EXPECT_EQ(map.bindings[0], expected);
}

// Each accepted text is compared with the canonical text of what it must read as.
TEST(CcMapReader, ClampsDropsAndSkipsInsideAValidMap) {
  // The cases follow a pattern: cc and path are required, so an unusable one drops its binding,
  // while an unusable channel, bound or enabled value just leaves the default. Numbers out of
  // range are clamped instead, as with cc 200 to 127 or channel 40 to 16. The depth case opens 29
  // arrays inside the list and the binding, 31 levels in all, and still reads.
  const struct {
    const char* name;
    std::string text;
    const char* canonical;
  } cases[] = {
      {"empty list", "[]", "[]"},
      {"empty binding list in an object", R"({"bindings":[]})", "[]"},
      {"empty object", "{}", "[]"},
      {"version only, not checked", R"({"version":99})", "[]"},
      {"bindings that is not a list is skipped", R"({"bindings":{"cc":1}})", "[]"},
      {"cc above range clamps", R"([{"cc":200,"path":"tavisk.seed"}])",
       R"([{"cc":127,"path":"tavisk.seed"}])"},
      {"cc rounds half up", R"([{"cc":10.5,"path":"tavisk.on"}])", R"([{"cc":11,"path":"tavisk.on"}])"},
      {"cc below range clamps", R"([{"cc":-3,"path":"tavisk.on"}])", R"([{"cc":0,"path":"tavisk.on"}])"},
      {"cc infinity clamps", R"([{"cc":inf,"path":"tavisk.on"}])", R"([{"cc":127,"path":"tavisk.on"}])"},
      {"cc as a string drops the binding", R"([{"cc":"7","path":"tavisk.on"}])", "[]"},
      {"cc NaN drops the binding", R"([{"cc":nan,"path":"tavisk.on"}])", "[]"},
      {"no cc drops the binding", R"([{"path":"tavisk.on"}])", "[]"},
      {"unknown path drops the binding", R"([{"cc":1,"path":"tavisk.volume"}])", "[]"},
      {"path in another case drops the binding", R"([{"cc":1,"path":"Tavisk.on"}])", "[]"},
      {"no path drops the binding", R"([{"cc":1}])", "[]"},
      {"channel 0 reads as 1", R"([{"cc":1,"path":"tavisk.on","channel":0}])",
       R"([{"cc":1,"path":"tavisk.on","channel":1}])"},
      {"channel 40 reads as 16", R"([{"cc":1,"path":"tavisk.on","channel":40}])",
       R"([{"cc":1,"path":"tavisk.on","channel":16}])"},
      {"channel as a string leaves any channel", R"([{"cc":1,"path":"tavisk.on","channel":"2"}])",
       R"([{"cc":1,"path":"tavisk.on"}])"},
      {"range kept as given", R"([{"cc":1,"path":"tavisk.on","max":-0,"min":1e-07}])",
       R"([{"cc":1,"path":"tavisk.on","min":1e-07,"max":-0}])"},
      {"range that is not a number is skipped", R"([{"cc":1,"path":"tavisk.on","min":null,"max":[1]}])",
       R"([{"cc":1,"path":"tavisk.on"}])"},
      {"non-finite range is dropped", R"([{"cc":1,"path":"tavisk.on","min":nan,"max":-inf}])",
       R"([{"cc":1,"path":"tavisk.on"}])"},
      {"enabled as a string stays enabled", R"([{"cc":1,"path":"tavisk.on","enabled":"no"}])",
       R"([{"cc":1,"path":"tavisk.on"}])"},
      {"unknown code names read as defaults",
       R"([{"cc":1,"path":"tavisk.on","curve":"EXP","valueMode":"","takeover":"catch"}])",
       R"([{"cc":1,"path":"tavisk.on"}])"},
      {"later member overrides an earlier one",
       R"([{"cc":1,"path":"tavisk.seed","enabled":false,"cc":2,"path":"tavisk.on","enabled":true}])",
       R"([{"cc":2,"path":"tavisk.on"}])"},
      {"elements that are not objects are skipped", R"([1,"x",null,[{}],{},{"cc":5,"path":"tavisk.on"}])",
       R"([{"cc":5,"path":"tavisk.on"}])"},
      {"unknown members with nested values are skipped",
       R"({"meta":{"a":[1,{"b":null}]},"bindings":[{"note":{"x":[true]},"cc":1,"path":"tavisk.on"}],"z":"q"})",
       R"([{"cc":1,"path":"tavisk.on"}])"},
      {"a later binding list replaces an earlier one",
       R"({"bindings":[{"cc":1,"path":"tavisk.on"}],"bindings":[{"cc":2,"path":"tavisk.seed"}]})",
       R"([{"cc":2,"path":"tavisk.seed"}])"},
      {"white space between all tokens",
       " \t\r\n{ \"bindings\" :\n[ { \"cc\" : 3 ,\t\"path\" : \"tavisk.on\" } ] }\n",
       R"([{"cc":3,"path":"tavisk.on"}])"},
      {"binding member nested to the depth limit is skipped",
       R"([{"cc":1,"path":"tavisk.on","x":)" + nested(29) + "}]", R"([{"cc":1,"path":"tavisk.on"}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh map for each case keeps bindings of one text from showing up in the result of the
    // next.
    CcMap map;
    ASSERT_TRUE(readMap(c.text, map));
    // The table holds only the binding list, so the fixed wrapper is added here. Comparing text
    // also checks that a clamped or defaulted value is written back in its canonical form.
    EXPECT_EQ(written(map), std::string(R"({"version":1,"bindings":)") + c.canonical + "}");
  }
}

TEST(CcMapReader, RejectsTheWholeMapOnStructuralFaults) {
  // A wrong type is not treated alike everywhere: a cc given as a string costs only its binding,
  // but a path, curve, valueMode or takeover that is not a string fails the whole map. The depth
  // case is one array deeper than the accepted one, 32 levels instead of 31.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty text", ""},
      {"white space only", " \n"},
      {"a string", R"("bindings")"},
      {"a number", "5"},
      {"path as a number", R"([{"cc":1,"path":5}])"},
      {"curve not a string", R"([{"cc":1,"path":"tavisk.on","curve":1}])"},
      {"valueMode not a string", R"([{"cc":1,"path":"tavisk.on","valueMode":null}])"},
      {"takeover not a string", R"([{"cc":1,"path":"tavisk.on","takeover":true}])"},
      {"list not closed", R"([{"cc":1,"path":"tavisk.on"})"},
      {"binding not closed", R"([{"cc":1,"path":"tavisk.on")"},
      {"object not closed", R"({"bindings":[])"},
      {"missing comma between bindings", R"([{"cc":1,"path":"tavisk.on"} {"cc":2,"path":"tavisk.on"}])"},
      {"trailing comma in the list", R"([{"cc":1,"path":"tavisk.on"},])"},
      {"trailing comma in a binding", R"([{"cc":1,"path":"tavisk.on",}])"},
      {"missing colon", R"([{"cc" 1,"path":"tavisk.on"}])"},
      {"key not a string", R"([{cc:1}])"},
      {"bare word as a value", R"([{"cc":1,"path":"tavisk.on","x":tru}])"},
      {"enabled cut short", R"([{"cc":1,"path":"tavisk.on","enabled":fals}])"},
      {"bad element in the list", "[tru]"},
      {"binding member nested past the depth limit",
       R"([{"cc":1,"path":"tavisk.on","x":)" + nested(30) + "}]"},
      {"anything after the map", "[] x"},
      {"a second map", "{}{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CcMap map;
    // Only the result is checked. What a failed parse leaves in the map is not fixed by this test,
    // so callers should not read a meaning into it from here.
    EXPECT_FALSE(readMap(c.text, map));
  }
}

TEST(CcMapReader, KeepsTheFirst64CompleteBindings) {
  std::string text = "[";
  // Ten of these precede the complete bindings. If each took a place, only 54 of the 64 would be
  // left, and cc 99 would appear at the front.
  for (int i = 0; i < 10; ++i) {
    text += R"({"cc":99},)";  // incomplete: does not take a place
  }
  for (int i = 0; i < 70; ++i) {
    // Each incomplete element already ends in a comma, so the first complete one must not add
    // another. The explicit std::string is needed because two character pointers cannot be joined
    // with a plus.
    text += (i ? "," : "") + std::string(R"({"cc":)") + std::to_string(i) + R"(,"path":"tavisk.timing"})";
  }
  text += "]";
  CcMap map;
  ASSERT_TRUE(readMap(text, map));
  // Seventy complete bindings were offered, so the last six are passed over without failing the
  // parse.
  ASSERT_EQ(map.count, kCcMapMaxBindings);
  for (uint32_t i = 0; i < map.count; ++i) {
    // The cc was set to the running number, so equality with the index proves that 0 to 63 were
    // kept in order and that none was overwritten by a later one.
    EXPECT_EQ(map.bindings[i].cc, i);
  }
}

TEST(CcMapValue, ReadsOneValueInsideALargerDocumentAndReportsWhetherAListWasSeen) {
  const struct {
    const char* name;
    const char* text;
    bool seen;
    uint32_t count;
    const char* rest;
  } cases[] = {
      {"list", R"([{"cc":1,"path":"tavisk.on"}],"next":1})", true, 1, R"(,"next":1})"},
      {"object with a list", R"({"bindings":[]} ,x)", true, 0, " ,x"},
      {"object without a list", R"({"version":1}])", false, 0, "]"},
      {"other value is skipped", R"("text",)", false, 0, ","},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ExactText exact(c.text);
    // The reader holds pointers into the text, so the text must outlive it.
    Reader reader{exact.begin(), exact.end()};
    // Starts with three bindings that must vanish, even when the value holds no list. A parse that
    // appended, or left the map alone, would give a wrong count.
    CcMap map = mapOf({binding(0, 1), binding(0, 2), binding(0, 3)});
    // Starts as the opposite of the expected answer, so the test passes only if the call really
    // sets the flag.
    bool seen = !c.seen;
    ASSERT_TRUE(parseCcMapValue(reader, map, seen));
    EXPECT_EQ(seen, c.seen);
    EXPECT_EQ(map.count, c.count);
    // The position must stop right after the value, with following white space unread, so that the
    // caller can go on with its own document. In the second case the rest is " ,x", blank
    // included.
    EXPECT_EQ(std::string(reader.pos, reader.end), c.rest);
  }
}

TEST(CcMapValue, BindingAppendsAtTheEndOfTheMapOnlyWhenComplete) {
  CcMap map = mapOf({binding(kParamOn, 1)});
  // Just the first element is a complete binding. The number and the object without a path are
  // also accepted and read to their end, but must not change the map.
  for (const char* element : {R"({"cc":2,"path":"tavisk.seed"})", "17", R"({"cc":3})"}) {
    const ExactText exact(element);
    Reader reader{exact.begin(), exact.end()};
    ASSERT_TRUE(parseCcBinding(reader, map));
    EXPECT_EQ(reader.pos, reader.end);
  }
  EXPECT_EQ(map, mapOf({binding(kParamOn, 1), binding(kParamSeed, 2)}));
}

// A bound of the round-trip property: a small whole number, a fraction, negative
// zero or any finite bit pattern.
double anyFinite(SeededRandom& rng) {
  switch (rng.below(4)) {
    case 0:
      // The draw runs from 0 to 2000, so the result is a whole number from -1000 to 1000.
      return static_cast<double>(static_cast<int>(rng.below(2001)) - 1000);
    case 1:
      return rng.unit();
    case 2:
      // Negative zero compares equal to zero as a double, so only the written text, "-0" against
      // "0", can reveal a lost sign.
      return -0.0;
    default:
      return rng.finiteBits();
  }
}

// These three tables are indexed by the code stored in the binding, so their order must follow the
// codes and their lengths must match the ranges drawn in randomBinding. Code 0 is the default and
// has a null entry, since it has no name to write.
constexpr const char* kCurveNames[] = {nullptr, "exp", "log", "s-curve"};
constexpr const char* kModeNames[] = {nullptr, "relative-signed-bit", "relative-binary-offset",
                                      "relative-twos-complement", "toggle"};
constexpr const char* kTakeoverNames[] = {nullptr, "pickup", "scaled"};

// Without a precision, to_chars gives the shortest text that reads back to the same double, so the
// bounds can be compared exactly. The two forms differ in look only: 1000 becomes "1000" or
// "1e+03". No terminator is written, hence the end pointer.
std::string numberText(SeededRandom& rng, double value) {
  char buffer[64];
  const auto result =
      rng.chance(50) ? std::to_chars(buffer, buffer + sizeof(buffer), value)
                     : std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific);
  return std::string(buffer, result.ptr);
}

// Gives zero to two characters, drawn from the four that JSON allows as white space.
std::string space(SeededRandom& rng) {
  static const char kSpace[] = {' ', '\t', '\n', '\r'};
  std::string text;
  for (uint32_t n = rng.below(3); n > 0; --n) {
    text.push_back(kSpace[rng.below(4)]);
  }
  return text;
}

// The value is inserted as raw JSON, so a string value must bring its own quotes.
std::string member(SeededRandom& rng, const char* key, const std::string& value) {
  return space(rng) + "\"" + key + "\"" + space(rng) + ":" + space(rng) + value + space(rng);
}

// A binding written the way a careless editor might: any member order,
// defaults spelled out or left out, values that clamp or round to the
// binding's, decoy members that a later member overrides, unknown members.
std::string looseBinding(SeededRandom& rng, const CcBinding& b) {
  // Decoys are kept apart because they must come before the real members: a later member overrides
  // an earlier one, and cc and path are always written again below.
  std::vector<std::string> decoys;
  std::vector<std::string> members;
  if (rng.chance(20)) {
    decoys.push_back(member(rng, "cc", std::to_string(rng.below(128))));
  }
  if (rng.chance(20)) {
    decoys.push_back(member(rng, "path", "\"tavisk.none\""));
  }
  std::string cc = std::to_string(b.cc);
  // At the ends of the range a value outside it must clamp back, 300 to 127 and -4 to 0. Elsewhere
  // 74.25 rounds to 74 and 74e0 is 74, so the expected binding stays the same.
  if (b.cc == 127 && rng.chance(50)) {
    cc = "300";
  } else if (b.cc == 0 && rng.chance(50)) {
    cc = "-4";
  } else if (rng.chance(30)) {
    cc += rng.chance(50) ? ".25" : "e0";
  }
  members.push_back(member(rng, "cc", cc));
  members.push_back(member(rng, "path", std::string("\"") + QUARN_PARAMS[b.param].path + "\""));
  // Channel 0 stands for any channel and can only be expressed by leaving the member out, because
  // a written 0 reads as 1. That is also why "0" serves as another spelling of channel 1, and "99"
  // of 16.
  if (b.channel != 0) {
    const std::string channel = b.channel == 1 && rng.chance(50)    ? "0"
                                : b.channel == 16 && rng.chance(50) ? "99"
                                                                    : std::to_string(b.channel);
    members.push_back(member(rng, "channel", channel));
  }
  if (b.hasMin) {
    members.push_back(member(rng, "min", numberText(rng, b.min)));
  } else if (rng.chance(20)) {
    // A bound that is not a number is skipped, so hasMin must still be false after reading.
    members.push_back(member(rng, "min", "\"low\""));
  }
  if (b.hasMax) {
    members.push_back(member(rng, "max", numberText(rng, b.max)));
  }
  // A null name means the default code. It is mostly left out, but sometimes spelled "default",
  // which is no known name and so reads as the default too.
  const auto named = [&](const char* key, const char* name) {
    if (name != nullptr) {
      members.push_back(member(rng, key, std::string("\"") + name + "\""));
    } else if (rng.chance(30)) {
      members.push_back(member(rng, key, "\"default\""));
    }
  };
  named("curve", kCurveNames[b.curve]);
  named("valueMode", kModeNames[b.valueMode]);
  named("takeover", kTakeoverNames[b.takeover]);
  if (!b.enabled) {
    members.push_back(member(rng, "enabled", "false"));
  } else if (rng.chance(30)) {
    // The string "off" is not a boolean, so it is ignored and the binding stays enabled.
    members.push_back(member(rng, "enabled", rng.chance(50) ? "true" : "\"off\""));
  }
  if (rng.chance(20)) {
    // The escaped quote checks that skipping an unknown member does not end the string too early.
    members.push_back(member(rng, "label", R"({"text":["a\"b",1,null]})"));
  }
  // Shuffles from the back, swapping each place with one at or before it. This is harmless to the
  // meaning because the keys in members are all different, whereas mixing in the decoys would let
  // one win.
  for (size_t i = members.size(); i > 1; --i) {
    std::swap(members[i - 1], members[rng.below(static_cast<uint32_t>(i))]);
  }
  decoys.insert(decoys.end(), members.begin(), members.end());
  std::string text = "{";
  for (size_t i = 0; i < decoys.size(); ++i) {
    text += (i ? "," : "") + decoys[i];
  }
  return text + "}";
}

CcBinding randomBinding(SeededRandom& rng) {
  CcBinding b;
  b.param = rng.below(kParamCount);
  // The ends of the range are drawn more often than chance would give, so that the clamping
  // spellings in looseBinding get used.
  b.cc = static_cast<uint8_t>(rng.chance(20) ? (rng.chance(50) ? 0 : 127) : rng.below(128));
  b.channel = static_cast<uint8_t>(rng.chance(40) ? 0 : 1 + rng.below(16));
  b.curve = static_cast<uint8_t>(rng.below(4));
  b.valueMode = static_cast<uint8_t>(rng.below(5));
  b.takeover = static_cast<uint8_t>(rng.below(3));
  b.enabled = rng.chance(70);
  b.hasMin = rng.chance(40);
  // An absent bound stays 0, the value a binding has when none was read, so that whole bindings
  // can be compared.
  b.min = b.hasMin ? anyFinite(rng) : 0;
  b.hasMax = rng.chance(40);
  b.max = b.hasMax ? anyFinite(rng) : 0;
  return b;
}

TEST(CcMapRoundTrip, AnyLooselyWrittenMapReadsBackAndRewritesCanonically) {
  // The fixed seed makes a failing round come up again on the next run.
  SeededRandom rng(0x5EED0001);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    // About one round in twenty asks for 64 to 71 bindings, to reach and pass the limit. The
    // others ask for 0 to 11.
    const uint32_t wanted = rng.chance(5) ? 64 + rng.below(8) : rng.below(12);
    CcMap expected;
    std::vector<std::string> elements;
    for (uint32_t i = 0; i < wanted; ++i) {
      const CcBinding b = randomBinding(rng);
      // Bindings past the limit are still written into the text but not expected back, as the
      // reader keeps the first ones.
      if (expected.count < kCcMapMaxBindings) {
        expected.bindings[expected.count++] = b;
      }
      elements.push_back(looseBinding(rng, b));
      // Adds elements that are valid JSON but no complete binding, so they must neither fail the
      // map nor take a place.
      if (rng.chance(10)) {
        elements.push_back(rng.chance(50) ? R"({"path":"tavisk.on"})" : "null");
      }
    }
    std::string list = "[";
    for (size_t i = 0; i < elements.size(); ++i) {
      list += (i ? "," : "") + space(rng) + elements[i] + space(rng);
    }
    list += "]";
    const std::string text =
        rng.chance(50) ? list : "{" + member(rng, "version", "1") + "," + member(rng, "bindings", list) + "}";

    CcMap read;
    ASSERT_TRUE(readMap(space(rng) + text + space(rng), read)) << text;
    EXPECT_EQ(read, expected) << text;
    const std::string canonical = written(read);
    EXPECT_EQ(canonical, written(expected));
    // Reading the canonical text must give the same map, and writing that map the same text, so
    // saving and loading repeatedly changes nothing.
    CcMap again;
    ASSERT_TRUE(readMap(canonical, again));
    EXPECT_EQ(again, read);
    EXPECT_EQ(written(again), canonical);
  }
}

}  // namespace
}  // namespace quarn
