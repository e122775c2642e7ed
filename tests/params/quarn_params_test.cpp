// Guards the parameter table's identity and the plain/normalized/text conversions of every parameter kind.
#include "params/quarn_params.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string>

namespace quarn {
namespace {

const quarn_param_desc& kOn = QUARN_PARAMS[kParamOn];
const quarn_param_desc& kTiming = QUARN_PARAMS[kParamTiming];
const quarn_param_desc& kSeed = QUARN_PARAMS[kParamSeed];

// Rows of the kinds the product table does not use.
const char* const kLevels[] = {"Low", "Mid", "High"};
const char* const kHoles[] = {"A", nullptr, "C"};
const char* const kOnly[] = {"Only"};
// List rows leave min and max at zero because their range comes from the count: three entries span
// the plain values 0 to 2, so normalized 0.5 is entry 1.
const quarn_param_desc kList = {9, "t.list", "List", "T", kParamList, 0, 0, 0, 0, 0, "", 3, kLevels};
const quarn_param_desc kListWithHole = {9, "t.hole", "Hole", "T", kParamList, 0, 0, 0, 0, 0, "", 3, kHoles};
// With one entry the span count - 1 is zero, so a conversion must not divide by it; the cases
// expect 0 in both directions.
const quarn_param_desc kSingle = {9, "t.single", "Single", "T", kParamList, 0, 0, 0, 0, 0, "", 1, kOnly};
const quarn_param_desc kIndexed = {9, "t.indexed", "Indexed", "T", kParamList, 0, 0, 0, 0, 0, "", 5, nullptr};
const quarn_param_desc kToggle = {9, "t.toggle", "Toggle", "T", kParamToggle, 0, 1, 0, 0, 0, "", 0, nullptr};
// The span of 24 holds 48 steps of 0.5, counted from -12. The negative minimum shows up a
// conversion that forgets the offset: 0.25 must give -12 + 0.25 * 24 = -6.
const quarn_param_desc kGain = {9, "t.gain", "Gain", "T", kParamContinuous, -12, 12, 0.5,
                                0, 0.5,      "dB",   0,   nullptr};
// A range of zero width, where dividing by max - min would fail. The cases expect a normalized
// value of 0 and a plain value of 3.
const quarn_param_desc kFixed = {9, "t.fixed", "Fixed", "T", kParamContinuous, 3, 3, 0, 3, 0, "", 0, nullptr};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Narrows the text from paramToString to char for easy comparison. Only the low byte of a unit is
// kept, so expected texts must stay ASCII.
std::string toString(const quarn_param_desc& desc, double normalized) {
  char16_t out[kParamStringUnits];
  // Filling with a non-zero unit makes a missing terminator visible: the loop below then runs to
  // the end of the buffer, the text reaches kParamStringUnits characters and the size check fails.
  std::fill(std::begin(out), std::end(out), u'\xFFFF');
  paramToString(desc, normalized, out);
  std::string text;
  for (size_t i = 0; i < kParamStringUnits && out[i] != u'\0'; ++i) {
    text.push_back(static_cast<char>(out[i]));
  }
  EXPECT_LT(text.size(), kParamStringUnits);
  return text;
}

TEST(ParamTable, FourContinuousRowsWithStableIdentity) {
  struct Row {
    const char* path;
    const char* name;
    double min, max, step, defaultValue, defaultNormalized;
  } rows[] = {
      {"tavisk.on", "On", 0, 1, 1, 1, 1},
      {"tavisk.timing", "Timing", 0, 1, 0, 0, 0},
      {"tavisk.velocityRand", "Velocity Rand", 0, 1, 0, 0, 0},
      {"tavisk.seed", "Seed", 0, 65535, 1, 0, 0},
  };
  // The loop indexes the local rows by parameter id, so a table that grows must stop the build
  // here before the loop reads past the four expected rows.
  static_assert(kParamCount == 4);
  for (uint32_t i = 0; i < kParamCount; ++i) {
    const quarn_param_desc& p = QUARN_PARAMS[i];
    SCOPED_TRACE(rows[i].path);
    EXPECT_EQ(p.id, i);
    EXPECT_STREQ(p.path, rows[i].path);
    EXPECT_STREQ(p.name, rows[i].name);
    EXPECT_STREQ(p.group, "Tavisk");
    EXPECT_EQ(p.kind, kParamContinuous);
    EXPECT_EQ(p.min, rows[i].min);
    EXPECT_EQ(p.max, rows[i].max);
    EXPECT_EQ(p.step, rows[i].step);
    EXPECT_EQ(p.default_value, rows[i].defaultValue);
    EXPECT_EQ(p.default_normalized, rows[i].defaultNormalized);
    // The table stores the default twice, as a plain and as a normalized value, and the two have
    // to agree; for the first row (1 - 0) / (1 - 0) = 1.
    EXPECT_EQ(quarn_param_normalize(&p, p.default_value), p.default_normalized);
    EXPECT_STREQ(p.unit, "");
    EXPECT_EQ(p.count, 0);
    EXPECT_EQ(p.labels, nullptr);
    EXPECT_EQ(findParamByPath(p.path), static_cast<int>(i));
  }
}

TEST(ParamTable, FindsOnlyExactPaths) {
  struct Case {
    const char* path;
    int id;
  } cases[] = {
      {"tavisk.on", 0},
      {"tavisk.timing", 1},
      {"tavisk.velocityRand", 2},
      {"tavisk.seed", 3},
      {"tavisk.Timing", -1},
      {"Tavisk.timing", -1},
      {"tavisk.timin", -1},
      {"tavisk.timing ", -1},
      {"tavisk.velocity", -1},
      {"tavisk", -1},
      {"", -1},
      {nullptr, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path != nullptr ? c.path : "(null)");
    EXPECT_EQ(findParamByPath(c.path), c.id);
  }
}

TEST(ParamConversion, ToPlainByKind) {
  struct Case {
    const char* name;
    const quarn_param_desc& desc;
    double normalized;
    double plain;
  } cases[] = {
      {"on: half snaps up", kOn, 0.5, 1},
      {"on: just below half", kOn, 0.49, 0},
      {"seed: top", kSeed, 1.0, 65535},
      {"seed: half rounds half up", kSeed, 0.5, 32768},
      {"seed: above one clamps", kSeed, 1.5, 65535},
      {"timing: unquantized", kTiming, 0.3, 0.3},
      {"timing: below zero clamps", kTiming, -0.5, 0},
      {"timing: above one clamps", kTiming, 2, 1},
      {"timing: NaN counts as zero", kTiming, kNaN, 0},
      {"gain: step snaps", kGain, 0.52, 0.5},
      {"gain: step snaps down", kGain, 0.51, 0},
      {"gain: bottom", kGain, 0, -12},
      {"fixed range", kFixed, 0.7, 3},
      {"list: first", kList, 0, 0},
      {"list: rounds half up", kList, 0.25, 1},
      {"list: rounds down", kList, 0.24, 0},
      {"list: last", kList, 1, 2},
      {"list: above one clamps", kList, 7, 2},
      {"list: below zero clamps", kList, -1, 0},
      {"list: NaN", kList, kNaN, 0},
      {"single-entry list", kSingle, 0.9, 0},
      {"toggle: half is on", kToggle, 0.5, 1},
      {"toggle: below half is off", kToggle, 0.4999, 0},
      {"toggle: NaN is off", kToggle, kNaN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(paramToPlain(c.desc, c.normalized), c.plain);
  }
}

// This direction clamps but keeps fractions: gain 0.25 becomes (0.25 + 12) / 24 and list position
// 1.5 becomes 1.5 / 2 = 0.75. A toggle is tested against zero instead of being clamped, which is
// why -1 counts as on.
TEST(ParamConversion, ToNormalizedByKindWithoutSnapping) {
  struct Case {
    const char* name;
    const quarn_param_desc& desc;
    double plain;
    double normalized;
  } cases[] = {
      {"seed: top", kSeed, 65535, 1.0},
      {"seed: above the range", kSeed, 70000, 1.0},
      {"seed: below the range", kSeed, -5, 0.0},
      {"seed: between steps is not snapped", kSeed, 0.5, 0.5 / 65535},
      {"timing", kTiming, 0.25, 0.25},
      {"timing: NaN counts as zero", kTiming, kNaN, 0},
      {"gain: middle", kGain, 0, 0.5},
      {"gain: between steps", kGain, 0.25, 12.25 / 24},
      {"fixed range gives zero", kFixed, 3, 0},
      {"fixed range gives zero off range", kFixed, 100, 0},
      {"list: index", kList, 1, 0.5},
      {"list: between indices", kList, 1.5, 0.75},
      {"list: above the last", kList, 5, 1},
      {"list: below the first", kList, -2, 0},
      {"single-entry list", kSingle, 0, 0},
      {"toggle: zero is off", kToggle, 0, 0},
      {"toggle: anything else is on", kToggle, 0.3, 1},
      {"toggle: negative is on", kToggle, -1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both entry points must return the same double, compared without tolerance, so inexact
    // expectations are written as the division itself rather than as rounded decimals.
    EXPECT_EQ(paramToNormalized(c.desc, c.plain), c.normalized);
    EXPECT_EQ(quarn_param_normalize(&c.desc, c.plain), c.normalized);
  }
  EXPECT_EQ(quarn_param_normalize(nullptr, 1.0), 0.0);
}

// Text is made from the snapped plain value, so gain at 0.52 reads "0.5", and the unit is left
// out: 0.25 reads "-6" without "dB". The kind picks the wording, which is why the continuous on
// row prints "1" where a toggle row prints "on".
TEST(ParamConversion, DisplayText) {
  struct Case {
    const char* name;
    const quarn_param_desc& desc;
    double normalized;
    const char* text;
  } cases[] = {
      {"on is a number, not a keyword", kOn, 0.5, "1"},
      {"on below half", kOn, 0.49, "0"},
      {"seed top", kSeed, 1, "65535"},
      {"seed clamps above one", kSeed, 7, "65535"},
      {"seed half", kSeed, 0.5, "32768"},
      {"timing fraction", kTiming, 0.25, "0.25"},
      {"timing small value in exponent form", kTiming, 0.00001, "1e-05"},
      {"timing clamps below zero", kTiming, -1, "0"},
      {"gain negative", kGain, 0.25, "-6"},
      {"gain snapped", kGain, 0.52, "0.5"},
      {"list label", kList, 0.5, "Mid"},
      {"list last label", kList, 1, "High"},
      {"list clamps to the first label", kList, -3, "Low"},
      {"list null label is empty", kListWithHole, 0.5, ""},
      {"single-entry list", kSingle, 0.8, "Only"},
      {"list without labels shows the index", kIndexed, 0.5, "2"},
      {"list without labels, top", kIndexed, 1, "4"},
      {"toggle on", kToggle, 0.5, "on"},
      {"toggle off", kToggle, 0.2, "off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toString(c.desc, c.normalized), c.text);
  }
}

// The buffer holds 128 units, so a label of 200 letters keeps its first 127 and the last place
// goes to the terminator.
TEST(ParamConversion, DisplayTextIsCutTo127Units) {
  const std::string longLabel(200, 'x');
  const char* const labels[] = {longLabel.c_str()};
  const quarn_param_desc row = {9, "t.long", "Long", "T", kParamList, 0, 0, 0, 0, 0, "", 1, labels};
  char16_t out[kParamStringUnits];
  std::fill(std::begin(out), std::end(out), u'\xFFFF');
  paramToString(row, 0, out);
  EXPECT_EQ(out[126], u'x');
  EXPECT_EQ(out[127], u'\0');
}

// Numbers may be followed by other text, so "0.25 ms" gives 0.25, and values out of range clamp:
// 1e6 on seed gives 1. List labels and toggle keywords must match whole and in case, but these
// kinds also accept a number. Reading stops after 128 units, so a digit behind 128 spaces is not
// seen and the parse fails.
TEST(ParamConversion, FromText) {
  struct Case {
    const char* name;
    const quarn_param_desc& desc;
    std::u16string text;
    bool ok;
    double normalized;
  } cases[] = {
      {"number with trailing text", kTiming, u"0.25 ms", true, 0.25},
      {"no leading number", kTiming, u"ms 0.25", false, 0},
      {"seed whole number", kSeed, u"12", true, 12.0 / 65535},
      {"seed above the range clamps", kSeed, u"1e6", true, 1},
      {"leading white space", kSeed, u" \t12", true, 12.0 / 65535},
      {"hexadecimal", kSeed, u"0x10", true, 16.0 / 65535},
      {"on takes numbers, not keywords", kOn, u"on", false, 0},
      {"nan is refused", kTiming, u"nan", false, 0},
      {"infinity is refused", kTiming, u"-inf", false, 0},
      {"overflow is refused", kTiming, u"1e999", false, 0},
      {"empty", kTiming, u"", false, 0},
      {"non-ASCII unit ends the number", kSeed, u"1\u00e92", true, 1.0 / 65535},
      {"non-ASCII unit first", kSeed, u"\u00e912", false, 0},
      {"128th unit is read", kSeed, std::u16string(127, u' ') + u"5", true, 5.0 / 65535},
      {"129th unit is not", kSeed, std::u16string(128, u' ') + u"5", false, 0},
      {"gain negative", kGain, u"-6", true, 0.25},
      {"list label", kList, u"Mid", true, 0.5},
      {"list last label", kList, u"High", true, 1},
      {"list label with other case", kList, u"mid", false, 0},
      {"list label prefix", kList, u"Hi", false, 0},
      {"list index as a number", kList, u"2", true, 1},
      {"list fractional index", kList, u"1.5", true, 0.75},
      {"list label after a null label", kListWithHole, u"C", true, 1},
      {"single-entry list label", kSingle, u"Only", true, 0},
      {"single-entry list number", kSingle, u"3", true, 0},
      {"list without labels", kIndexed, u"3", true, 0.75},
      {"toggle on", kToggle, u"on", true, 1},
      {"toggle true", kToggle, u"true", true, 1},
      {"toggle off", kToggle, u"off", true, 0},
      {"toggle false", kToggle, u"false", true, 0},
      {"toggle keywords are case-sensitive", kToggle, u"On", false, 0},
      {"toggle keyword with trailing space", kToggle, u"on ", false, 0},
      {"toggle zero", kToggle, u"0.0", true, 0},
      {"toggle non-zero", kToggle, u"2", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A start value that no case expects, so a failed parse that still writes its output is caught
    // below.
    double normalized = 0.123;
    ASSERT_EQ(paramFromString(c.desc, c.text.c_str(), normalized), c.ok);
    EXPECT_EQ(normalized, c.ok ? c.normalized : 0.123);
  }
  double untouched = 0.5;
  EXPECT_FALSE(paramFromString(kTiming, nullptr, untouched));
  EXPECT_EQ(untouched, 0.5);
}

// An exact-size heap block lets a memory checker notice a read of a 129th unit. The 128 sevens
// form a number near 7.8e127, still finite as a double, so it is accepted and clamped to seed's
// top rather than refused as an overflow.
TEST(ParamConversion, FromTextReadsNoMoreThan128Units) {
  // 128 units with no terminator, in a block of exactly that size.
  const auto text = std::make_unique<char16_t[]>(kParamStringUnits);
  std::fill(text.get(), text.get() + kParamStringUnits, u'7');
  double normalized = 0;
  ASSERT_TRUE(paramFromString(kSeed, text.get(), normalized));
  EXPECT_EQ(normalized, 1.0);
}

// paramPlainForEditor goes by min, max and step. The toggle at 0.3 therefore stays 0.3 where
// paramToPlain gives 0, and the list at 0.5 gives 0, since its min and max are both zero, where
// paramToPlain gives 1.
TEST(ParamConversion, EditorPlainValueUsesTheContinuousRuleForEveryKind) {
  struct Case {
    const char* name;
    const quarn_param_desc& desc;
    double normalized;
    double plain;
  } cases[] = {
      {"on snaps", kOn, 0.5, 1},
      {"seed rounds half up", kSeed, 0.5, 32768},
      {"timing clamps", kTiming, 1.5, 1},
      {"gain snaps", kGain, 0.52, 0.5},
      {"toggle row is not switched", kToggle, 0.3, 0.3},
      {"list row reads its range", kList, 0.5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(paramPlainForEditor(c.desc, c.normalized), c.plain);
  }
}

}  // namespace
}  // namespace quarn
