// Guards the byte-exact JSON writers, the strict base64 codec and the bounded, locale-free reader primitives.
#include "json/json_primitives.h"

#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/exact_text.h"
#include "tests/support/seeded_random.h"

namespace quarn {
namespace {

using test::ExactText;
using test::SeededRandom;

// Starts from an empty string, so the result is exactly what the writer appended.
std::string number(double value) {
  std::string out;
  jsonAppendNumber(out, value);
  return out;
}

// The shorter notation wins and a tie stays plain: 10000 and 1e+04 both take five characters, so
// plain is kept, while 100000 takes six against five for 1e+05. The exponent has a sign and at
// least two digits, which counts towards the length. That is why 123456789012345680000 stays
// plain: 21 characters against 22 for 1.2345678901234568e+20. Infinities and NaN become null
// because JSON has no number for them, and negative zero keeps its sign.
TEST(JsonNumberWriter, ShortestTextPlainOrExponentWhicheverIsShorter) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    const char* expected;
  } cases[] = {
      {0.5, "0.5"},
      {100, "100"},
      {440, "440"},
      {1e21, "1e+21"},
      {1e-7, "1e-07"},
      {1e-5, "1e-05"},
      {0.0001, "1e-04"},
      {0.001, "0.001"},  // a tie of five characters stays plain
      {10000, "10000"},
      {100000, "1e+05"},
      {1e20, "1e+20"},
      {123456789012345680000.0, "123456789012345680000"},
      {123456, "123456"},
      {1.5e-5, "1.5e-05"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {9007199254740993.0, "9007199254740992"},
      {0.1, "0.1"},
      {0.25, "0.25"},
      {-2.5, "-2.5"},
      {-1e-7, "-1e-07"},
      {65535, "65535"},
      {0.0, "0"},
      {-0.0, "-0"},
      {inf, "null"},
      {-inf, "null"},
      {std::nan(""), "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(number(c.value), c.expected);
    // One byte more than the longest text leaves room for the terminating NUL, which the returned
    // length does not count.
    char buf[kShortestNumberMaxLength + 1];
    EXPECT_EQ(formatShortestNumber(c.value, buf, sizeof(buf)), std::strlen(c.expected));
    EXPECT_STREQ(buf, c.expected);
  }
}

TEST(JsonNumberWriter, AgreesWithShortestRoundTripOverGeneratedValues) {
  // A fixed seed repeats the same values on each run, so a failure can be reproduced.
  SeededRandom random(20240611);
  for (int i = 0; i < 200000; ++i) {
    double value;
    if (i % 2 == 0) {
      // Random bit patterns spread over the whole exponent range, including subnormals and huge
      // values that decimal-looking input would hardly reach. Patterns that form an infinity or
      // NaN are skipped, since their text is null and cannot round-trip.
      const uint64_t bits = random.next();
      std::memcpy(&value, &bits, sizeof(value));
      if (!std::isfinite(value)) {
        continue;
      }
    } else {
      // Decimal-looking values: an integer scaled by a power of ten.
      value = static_cast<double>(random.below(2000001)) *
              std::pow(10.0, static_cast<int>(random.below(50)) - 25);
    }
    const std::string text = number(value);
    ASSERT_LE(text.size(), kShortestNumberMaxLength);
    // Reading the text back must give the identical double, so a writer that drops one needed
    // digit fails here.
    ASSERT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
    // The library's shortest form picks the same notation and length; in
    // plain notation it spells integers past 17 digits exactly, where the
    // shortest digits are padded with zeros instead.
    char reference[400];
    // std::to_chars writes no terminating NUL, so the reference string has to be built from the
    // returned end pointer.
    const auto done = std::to_chars(reference, reference + sizeof(reference), value);
    const std::string expected(reference, done.ptr);
    // A difference is accepted only between two plain integers of equal length. For the double
    // nearest 123456789012345680000, the library writes the exact 123456789012345683968, while the
    // writer pads its 17 shortest digits with zeros; both have 21 characters. A point or an
    // exponent in either text means a real disagreement.
    if (text != expected) {
      ASSERT_EQ(text.size(), expected.size()) << expected;
      ASSERT_EQ(text.find_first_of(".e"), std::string::npos) << text;
      ASSERT_EQ(expected.find_first_of(".e"), std::string::npos) << expected;
    }
  }
}

TEST(JsonNumberWriter, AppendsAndCutsToTheBuffer) {
  std::string out = "[";
  // Comparing addresses shows that the writer returns the caller's own string, not a copy, so
  // calls can be chained.
  EXPECT_EQ(&jsonAppendNumber(out, 1.25), &out);
  EXPECT_EQ(out, "[1.25");

  // Filled with a visible character, so that a missing terminator cannot pass unnoticed.
  char small[4] = {'x', 'x', 'x', 'x'};
  // The result is the full length of -1.25, five, although only three characters and the NUL fit
  // into four bytes. A caller detects a cut by a result that is not less than the buffer size.
  EXPECT_EQ(formatShortestNumber(-1.25, small, sizeof(small)), 5u);
  EXPECT_STREQ(small, "-1.");
  // With size 0 not even a terminator may be written: the '-' left by the previous call must still
  // be there, where writing 1 would have replaced it.
  EXPECT_EQ(formatShortestNumber(1.0, small, 0), 1u);
  EXPECT_EQ(small[0], '-');
}

// Line feeds, tabs, control bytes and bytes above 0x7f pass through unchanged, and a null pointer
// is written as an empty quoted string. The slash is not escaped either.
TEST(JsonQuotedWriter, EscapesOnlyQuoteAndBackslash) {
  struct Case {
    const char* name;
    const char* text;
    std::string expected;
  } cases[] = {
      {"null text", nullptr, R"("")"},
      {"empty", "", R"("")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"raw line feed and tab", "line\nfeed\t", "\"line\nfeed\t\""},
      {"control and high bytes", "\x01\x7f\xc3\xa9/", "\"\x01\x7f\xc3\xa9/\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The existing character must survive, which shows that the function appends and does not
    // assign.
    std::string out = "x";
    jsonAppendQuoted(out, c.text);
    EXPECT_EQ(out, "x" + c.expected);
  }
}

// Covers each remainder of the length by three: one byte left over gives two digits and two fill
// characters, two bytes give three digits and one. The last case passes its length explicitly
// because its bytes end in a NUL, which a plain literal would lose.
TEST(Base64, EncodesGroupsWithPadding) {
  struct Case {
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\xfd\x00", 4), "//79AA=="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    std::string out = ">";
    base64Append(out, reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(out, ">" + c.expected);
  }
}

TEST(Base64, DigitValuesCoverExactlyTheAlphabet) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Runs through the 256 byte values as signed numbers, so that bytes above 0x7f, which are
  // negative where char is signed, are checked as well. A digit's value is its position in the
  // alphabet, and everything else, the fill character included, must give -1.
  for (int c = -128; c < 128; ++c) {
    const size_t index = alphabet.find(static_cast<char>(c));
    const int expected = index != std::string::npos ? static_cast<int>(index) : -1;
    EXPECT_EQ(base64Digit(static_cast<char>(c)), expected) << "char " << c;
  }
}

// Text is accepted only in whole groups of four, with fill characters solely at the very end and
// nothing skipped, not even a line break.
TEST(Base64, StrictDecoding) {
  struct Case {
    const char* name;
    std::string text;
    // Limits the decoded bytes, not the text, and is inclusive: four characters that give three
    // bytes pass with a maximum of 3.
    size_t maxSize;
    bool ok;
    std::string bytes;
  } cases[] = {
      {"empty", "", 0, true, ""},
      {"two fill characters give one byte", "Zg==", 16, true, "f"},
      {"one fill character gives two bytes", "Zm8=", 16, true, "fo"},
      {"full groups", "Zm9vYmFy", 16, true, "foobar"},
      {"high bytes", "//79AA==", 16, true, std::string("\xff\xfe\xfd\x00", 4)},
      {"exactly the maximum", "Zm9v", 3, true, "foo"},
      {"length three", "Zm9", 16, false, ""},
      {"length five", "Zm9vY", 16, false, ""},
      {"second character fill", "Z===", 16, false, ""},
      {"first character fill", "=m9v", 16, false, ""},
      {"fill in a group that is not the last", "Zg==Zm9v", 16, false, ""},
      {"fill followed by a digit", "Zm=v", 16, false, ""},
      {"space inside", "Zm 9", 16, false, ""},
      {"line break", "Zm9v\nZm9v", 16, false, ""},
      {"url-safe alphabet", "-_-_", 16, false, ""},
      {"NUL byte", std::string("Zm\0v", 4), 16, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Old content shows that a successful decode replaces the vector: the empty text has to leave
    // it empty rather than with two nines.
    std::vector<uint8_t> out = {9, 9};
    ASSERT_EQ(base64Decode(c.text, out, c.maxSize), c.ok);
    // After a failure the vector's content is not checked, so callers should not rely on it.
    if (c.ok) {
      EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes);
    }
  }
}

// The last case tells the order of the checks: its first group is invalid as well, but the eight
// characters stand for six bytes against a maximum of 5, so the vector must stay as it was.
TEST(Base64, OversizeFailsBeforeDecodingAnything) {
  struct Case {
    const char* text;
    size_t maxSize;
  } cases[] = {{"Zm9v", 2}, {"Zm8=", 1}, {"Zg==", 0}, {"Zm9vYmFy", 5}, {"!!!!Zm9v", 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<uint8_t> out = {7, 8, 9};
    EXPECT_FALSE(base64Decode(c.text, out, c.maxSize));
    // The result was never touched: the size check ran first.
    EXPECT_EQ(out, (std::vector<uint8_t>{7, 8, 9}));
  }
}

TEST(Base64, EveryByteValueRoundTrips) {
  std::vector<uint8_t> bytes;
  // The byte is added after the checks, so each pass tests exactly that many bytes, beginning with
  // none. The lengths go through the three possible remainders many times.
  for (int length = 0; length <= 260; ++length) {
    SCOPED_TRACE(length);
    std::string text;
    base64Append(text, bytes.data(), bytes.size());
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 = 2 groups, so 8 characters.
    EXPECT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
    std::vector<uint8_t> decoded;
    // The maximum is the exact size, so the decoder has to subtract the fill characters in its
    // size check. For one byte, counting the full group as three would refuse valid text.
    ASSERT_TRUE(base64Decode(text, decoded, bytes.size()));
    EXPECT_EQ(decoded, bytes);
    // Because 37 is odd, the low byte of length * 37 + 11 takes each of the 256 values once in any
    // 256 consecutive steps, so the longest inputs contain them all.
    bytes.push_back(static_cast<uint8_t>(length * 37 + 11));
  }
}

TEST(JsonReader, WhitespaceIsExactlyFourBytes) {
  // The form feed after the four whitespace bytes must stop the skipping, although isspace in the
  // C locale would accept it.
  const ExactText text(std::string(" \t\r\n\f", 5));
  Reader r{text.begin(), text.end()};
  skipWhitespace(r);
  EXPECT_EQ(text.offsetOf(r.pos), 4u);
  // A byte that does not match must leave the position alone, or the form feed could not be
  // consumed next.
  EXPECT_FALSE(consumeByte(r, ','));
  EXPECT_TRUE(consumeByte(r, '\f'));
  EXPECT_EQ(r.pos, r.end);
  skipWhitespace(r);
  // At the end there is nothing to consume, not even a NUL, so a string terminator behind the text
  // can never count as a match.
  EXPECT_FALSE(consumeByte(r, '\0'));
  EXPECT_EQ(r.pos, r.end);

  for (const std::string& notSpace : {std::string("\v"), std::string("\f"), std::string("\0", 1)}) {
    const ExactText other(notSpace);
    Reader o{other.begin(), other.end()};
    skipWhitespace(o);
    EXPECT_EQ(other.offsetOf(o.pos), 0u);
  }
}

// Unknown escapes yield the character after the backslash. A u escape yields one question mark and
// takes the next four bytes whatever they are, even a quote: in the "uzz" case it swallows the two
// letters, the quote and the x, so the string goes on to y and ends after 9 bytes.
TEST(JsonReader, ParseStringDecodesEscapesAndFailsOnCutText) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    std::string decoded;
    // Counted from the start of the text, so leading whitespace and both quotes are included: four
    // whitespace bytes and a quoted letter give 7.
    size_t consumed;  // checked on success
  } cases[] = {
      {"plain", R"("abc")", true, "abc", 5},
      {"leading whitespace", " \t\r\n\"a\",", true, "a", 7},
      {"empty string", R"("")", true, "", 2},
      {"control escapes", R"("\b\f\n\r\t")", true, "\b\f\n\r\t", 12},
      {"other escapes yield themselves", R"("\"\\\/\x")", true, "\"\\/x", 10},
      {"u escape yields one question mark", R"("a\u00e9b")", true, "a?b", 10},
      {"u escape takes four bytes unchecked", R"("\uzz"xy")", true, "?y", 9},
      {"raw control and high bytes pass", "\"\x01\n\xc3\xa9\"", true, "\x01\n\xc3\xa9", 6},
      {"u escape cut by the end", R"("a\u12)", false, "", 0},
      {"u escape eats the closing quote", R"("a\u12")", false, "", 0},
      {"backslash as last byte", R"("abc\)", false, "", 0},
      {"no closing quote", R"("abc)", false, "", 0},
      {"no opening quote", "abc", false, "", 0},
      {"form feed is not whitespace", "\f\"a\"", false, "", 0},
      {"empty text", "", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExactText text(c.text);
    Reader withOut{text.begin(), text.end()};
    // The earlier content has to remain in front, since the decoded text is appended.
    std::string decoded = "old";
    const bool ok = parseString(withOut, &decoded);
    ASSERT_EQ(ok, c.ok);
    // A null output only skips the string. It has to accept the same texts and stop at the same
    // byte, on failure too, or skipping and reading would drift apart.
    Reader skipped{text.begin(), text.end()};
    EXPECT_EQ(parseString(skipped, nullptr), c.ok);
    EXPECT_EQ(skipped.pos, withOut.pos);
    EXPECT_LE(withOut.pos, withOut.end);
    if (c.ok) {
      EXPECT_EQ(decoded, "old" + c.decoded);
      EXPECT_EQ(text.offsetOf(withOut.pos), c.consumed);
    }
  }
}

// The accepted forms are those of strtod, wider than JSON: a plus sign, a leading point,
// hexadecimal, infinities and NaN all pass. The longest valid start is taken, so an incomplete
// exponent such as 1e+ gives 1 and consumes one byte. Hexadecimal 0x1Ap1 is 26 * 2 = 52. Overflow
// succeeds with infinity. Unlike strtod, only the four JSON whitespace bytes may come first.
TEST(JsonReader, ParseNumberFollowsStrtodWithinTheText) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    double value;
    size_t consumed;
  } cases[] = {
      {"zero", "0", true, 0, 1},
      {"whitespace then exponent", " \t\r\n-12.5e1,", true, -125, 11},
      {"plus sign", "+5]", true, 5, 2},
      {"leading point", ".5}", true, 0.5, 2},
      {"incomplete exponent", "1e+", true, 1, 1},
      {"hexadecimal", "0x1Ap1 ", true, 52, 6},
      {"infinity word", "-Infinity,", true, -inf, 9},
      {"inf followed by letters", "infx", true, inf, 3},
      {"nan with payload", "nan(123)]", true, std::nan(""), 8},
      {"unclosed nan payload", "nan(12", true, std::nan(""), 3},
      {"overflow", "1e999", true, inf, 5},
      {"letters", "abc", false, 0, 0},
      {"literal", "true", false, 0, 0},
      {"exponent only", "e5", false, 0, 0},
      {"lone sign", "-", false, 0, 0},
      {"sign then space", "- 1", false, 0, 0},
      {"form feed is not whitespace", "\f1", false, 0, 0},
      {"vertical tab is not whitespace", "\v1", false, 0, 0},
      {"only whitespace", "  ", false, 0, 0},
      {"empty", "", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExactText text(c.text);
    Reader r{text.begin(), text.end()};
    // No case expects -7, so the check in the failure branch shows that a failed parse does not
    // write to the output.
    double value = -7;
    ASSERT_EQ(parseNumber(r, &value), c.ok);
    EXPECT_LE(r.pos, r.end);
    if (c.ok) {
      EXPECT_EQ(text.offsetOf(r.pos), c.consumed);
      // NaN is not equal to itself, so it needs its own check.
      if (std::isnan(c.value)) {
        EXPECT_TRUE(std::isnan(value));
      } else {
        EXPECT_EQ(value, c.value);
      }
    } else {
      EXPECT_EQ(value, -7);
    }
    Reader skipped{text.begin(), text.end()};
    EXPECT_EQ(parseNumber(skipped, nullptr), c.ok);
  }
}

TEST(JsonReader, ParseNumberStopsAtTheEndEvenBeforeMoreDigits) {
  // The bytes after `end` continue the number; none of them may be read.
  struct Case {
    std::string buffer;
    // Number of bytes the reader may see. Cutting "infinity" at 3 leaves the complete word inf,
    // while "nan(1)" cut at 5 has lost its closing parenthesis and falls back to the three
    // letters.
    size_t end;
    bool ok;
    double value;
    size_t consumed;
  } cases[] = {
      {"12345", 2, true, 12, 2},
      {"1.25", 2, true, 1, 2},
      {"1e5", 2, true, 1, 1},
      {"0x1f", 3, true, 1, 3},
      {"infinity", 3, true, std::numeric_limits<double>::infinity(), 3},
      {"nan(1)", 5, true, std::nan(""), 3},
      {"-1", 1, false, 0, 0},
      {"  7", 2, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buffer + " cut at " + std::to_string(c.end));
    const ExactText text(c.buffer);
    // The reader ends inside the buffer, and the bytes behind it would continue the number, so a
    // read too far changes the value or the consumed count.
    Reader r{text.begin(), text.begin() + c.end};
    double value = 0;
    ASSERT_EQ(parseNumber(r, &value), c.ok);
    EXPECT_LE(r.pos, r.end);
    if (c.ok) {
      EXPECT_EQ(text.offsetOf(r.pos), c.consumed);
      EXPECT_TRUE(std::isnan(c.value) ? std::isnan(value) : value == c.value);
    }
  }
}

// The lengths of 63, 64 and 65 digits lie on both sides of a typical buffer size. In the long
// fraction, 300 zeros are cancelled by the exponent and the value is about 0.1, so dropping the
// tail would give 0. The last case likewise hides its exponent of -1 behind 60 zeros.
TEST(JsonReader, ParseNumberReadsNumbersLongerThanAnyFixedBuffer) {
  struct Case {
    const char* name;
    std::string text;
    size_t consumed;
  } cases[] = {
      {"63 digits", "1" + std::string(62, '0') + ",", 63},
      {"64 digits", "1" + std::string(63, '0') + ",", 64},
      {"65 digits", "1" + std::string(64, '0') + "]", 65},
      {"400 digits", "1" + std::string(399, '0'), 400},
      {"long fraction", "0." + std::string(300, '0') + "1e300", 307},
      {"long hexadecimal", "0x" + std::string(80, 'f') + "p-300", 87},
      {"short number, long tail of letters", "1.5" + std::string(100, 'x'), 3},
      {"digits then a long exponent", std::string(70, '9') + "e-" + std::string(60, '0') + "1", 133},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExactText text(c.text);
    Reader r{text.begin(), text.end()};
    double value = 0;
    ASSERT_TRUE(parseNumber(r, &value));
    EXPECT_EQ(text.offsetOf(r.pos), c.consumed);
    // Copies just the consumed characters into a terminated string, so that strtod judges the same
    // text without the tail.
    const std::string number(text.data(), c.consumed);
    EXPECT_EQ(value, std::strtod(number.c_str(), nullptr));
  }
}

TEST(JsonReader, ParseNumberIgnoresTheProcessLocale) {
  const char* previous = std::setlocale(LC_ALL, nullptr);
  // Copied because the pointer returned by setlocale may be overwritten by later calls, and the
  // name is needed to restore the locale.
  const std::string saved = previous != nullptr ? previous : "C";
  const char* comma = nullptr;
  // Locale names differ between systems, so the first one that is installed is used. A failed
  // setlocale changes nothing, which leaves the locale as it was when the test is skipped.
  for (const char* name :
       {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8"}) {
    if (std::setlocale(LC_ALL, name) != nullptr) {
      comma = name;
      break;
    }
  }
  if (comma == nullptr) {
    GTEST_SKIP() << "no locale with a comma decimal separator is installed";
  }
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  // A parser that followed the comma locale would stop at the point and return 1 after one byte,
  // or could read on across the comma.
  const ExactText text("1.5,2");
  Reader r{text.begin(), text.end()};
  double value = 0;
  const bool ok = parseNumber(r, &value);
  const size_t consumed = text.offsetOf(r.pos);
  // The writer has to run while the comma locale is active too, so its text is taken before the
  // locale is restored and compared afterwards.
  const std::string written = number(1.5);
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_TRUE(ok);
  EXPECT_EQ(value, 1.5);
  EXPECT_EQ(consumed, 3u);
  EXPECT_EQ(written, "1.5");
}

// Wraps the inner text in the given number of arrays, or of objects with one member. An array
// level adds 2 characters and an object level 6, from which the expected lengths follow: 31 arrays
// around one digit make 63, and 31 objects make 31 * 6 + 1 = 187.
std::string nested(int levels, const std::string& inner, bool objects = false) {
  std::string text;
  for (int i = 0; i < levels; ++i) {
    text += objects ? "{\"k\":" : "[";
  }
  text += inner;
  for (int i = 0; i < levels; ++i) {
    text += objects ? "}" : "]";
  }
  return text;
}

// The deepest level allowed is 32, and scalars count as a level of their own. Starting at 1, 31
// arrays put the number at level 32, which passes; one more array puts it at 33, which fails. An
// empty array has no inner value, so it may itself stand at level 32. The limit also ends the
// parse of 100000 open brackets early, whatever follows them.
TEST(JsonReader, SkipValueAcceptsWholeValuesOnly) {
  struct Case {
    const char* name;
    std::string text;
    // Level of the value about to be skipped, not the number of levels left.
    int depth;
    bool ok;
    size_t consumed;  // checked on success
  } cases[] = {
      {"string", R"("a\"b" ,)", 1, true, 6},
      {"empty array", " [ ] ", 1, true, 4},
      {"empty object", "{ }", 1, true, 3},
      {"array", "[1, \"x\" ,true,false,null,-2e3]", 1, true, 30},
      {"object", R"({"a":1, "b" : [ {} ], "c":{"d":null}})", 1, true, 37},
      {"number", "-0.5e-3]", 1, true, 7},
      {"nan reads as a number", "nan,", 1, true, 3},
      {"true as the last bytes", "true", 1, true, 4},
      {"false as the last bytes", "false", 1, true, 5},
      {"null as the last bytes", "null", 1, true, 4},
      {"literal cut short", "tru", 1, false, 0},
      {"false cut short", "fals", 1, false, 0},
      {"null cut short", "nul", 1, false, 0},
      {"capitalised literal", "True", 1, false, 0},
      {"literal with trailing letters inside an array", "[truex]", 1, false, 0},
      {"bare word", "hello", 1, false, 0},
      {"trailing comma in array", "[1,]", 1, false, 0},
      {"missing comma in array", "[1 2]", 1, false, 0},
      {"leading comma in array", "[,1]", 1, false, 0},
      {"trailing comma in object", R"({"a":1,})", 1, false, 0},
      {"missing colon", R"({"a" 1})", 1, false, 0},
      {"missing comma in object", R"({"a":1 "b":2})", 1, false, 0},
      {"key that is not a string", "{1:2}", 1, false, 0},
      {"member without a value", R"({"a":})", 1, false, 0},
      {"unclosed array", "[1", 1, false, 0},
      {"unclosed object", R"({"a":1)", 1, false, 0},
      {"open bracket only", "[", 1, false, 0},
      {"closing bracket", "]", 1, false, 0},
      {"empty text", "", 1, false, 0},
      {"only whitespace", " \n", 1, false, 0},
      {"number at the deepest level", "1", 32, true, 1},
      {"empty array at the deepest level", "[]", 32, true, 2},
      {"value inside the deepest level", "[1]", 32, false, 0},
      {"beyond the deepest level", "1", 33, false, 0},
      {"31 arrays around a number", nested(31, "0"), 1, true, 63},
      {"32 arrays around a number", nested(32, "0"), 1, false, 0},
      {"empty array at depth 32", nested(31, "[]"), 1, true, 64},
      {"empty array at depth 33", nested(32, "[]"), 1, false, 0},
      {"31 objects around a number", nested(31, "0", true), 1, true, 31 * 6 + 1},
      {"32 objects around a number", nested(32, "0", true), 1, false, 0},
      {"hostile nesting", nested(100000, ""), 1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExactText text(c.text);
    Reader r{text.begin(), text.end()};
    ASSERT_EQ(skipValue(r, c.depth), c.ok);
    // A failed skip may stop anywhere within the text, so only the upper bound is checked and the
    // exact position counts on success alone.
    EXPECT_LE(r.pos, r.end);
    if (c.ok) {
      EXPECT_EQ(text.offsetOf(r.pos), c.consumed);
    }
  }
}

TEST(JsonReader, SkipValueNeverReadsPastTheEnd) {
  // Each buffer holds a complete value, but `end` cuts it short.
  struct Case {
    std::string buffer;
    // Shorter than the buffer in each case, so the missing bytes do lie in memory: a literal
    // compared without checking the remaining length would match and wrongly succeed.
    size_t end;
  } cases[] = {{"true", 3},       {"false", 4},   {"null", 2}, {"[1]", 2},
               {R"({"a":1})", 6}, {R"("ab")", 3}, {"[]", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buffer);
    const ExactText text(c.buffer);
    Reader r{text.begin(), text.begin() + c.end};
    EXPECT_FALSE(skipValue(r, 1));
    EXPECT_LE(r.pos, r.end);
  }
}

}  // namespace
}  // namespace quarn
