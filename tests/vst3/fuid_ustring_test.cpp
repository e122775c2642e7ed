// Guards ID text forms and UTF-16 helpers: wrong digits, overruns, lost terminators, locale numbers.

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "vst3/pluginterfaces/funknown.h"
#include "vst3/sdk/ustring.h"

namespace {

using namespace Steinberg;

// Pins the text that the ID and string helpers produce by comparing it with hand-written literals.
// The ID tests turn four 32-bit words into plain and registry text, parse both back, and check
// that refused text changes nothing. The string tests write through a UString wrapped around a
// caller's buffer and its capacity, then inspect that buffer for cuts and terminators. The last
// two cover UTF-8 and UTF-16, including malformed input. The tests share only the C locale, which
// one of them switches and puts back.
TEST(Fuid, TextFormsFollowTheWordsOnEveryPlatform) {
  struct Case {
    uint32 words[4];
    const char* text;
    const char* registry;
  };
  const Case cases[] = {
      {{0x67DFAB30, 0x68DFACC3, 0x69DFAE56, 0x6ADFAFE9},
       "67DFAB3068DFACC369DFAE566ADFAFE9",
       "{67DFAB30-68DF-ACC3-69DF-AE566ADFAFE9}"},
      {{0x00000000, 0x00000000, 0xC0000000, 0x00000046},
       "0000000000000000C000000000000046",
       "{00000000-0000-0000-C000-000000000046}"},
      {{0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB},
       "0007B650F24B4C0BA464EDB9F00B2ABB",
       "{0007B650-F24B-4C0B-A464-EDB9F00B2ABB}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const FUID id(c.words[0], c.words[1], c.words[2], c.words[3]);
    char text[33];
    // 32 digits, four hyphens and two braces make 38 characters, and the terminator makes 39.
    char registry[39];
    id.toString(text);
    id.toRegistryString(registry);
    EXPECT_STREQ(text, c.text);
    EXPECT_STREQ(registry, c.registry);

    FUID parsed;
    ASSERT_TRUE(parsed.fromString(c.text));
    EXPECT_TRUE(parsed == id);
    FUID fromRegistry;
    ASSERT_TRUE(fromRegistry.fromRegistryString(c.registry));
    EXPECT_TRUE(fromRegistry == id);
  }
  FUID lower;
  ASSERT_TRUE(lower.fromString("67dfab3068dfacc369dfae566adfafe9"));
  EXPECT_EQ(lower.getLong4(), 0x6ADFAFE9u);
}

TEST(Fuid, MalformedTextLeavesTheIdUnchanged) {
  const char* bad[] = {
      nullptr,
      "",
      "67DFAB30",
      "67DFAB3068DFACC369DFAE566ADFAFE",    // 31 digits
      "67DFAB3068DFACC369DFAE566ADFAFE99",  // 33 digits
      "67DFAB3068DFACC369DFAE566ADFAFEG",
      "{67DFAB30-68DF-ACC3-69DF-AE566ADFAFE9}",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text != nullptr ? text : "null");
    // A fresh non-zero ID for each text exposes both a cleared ID and a half-parsed one.
    FUID id(1, 2, 3, 4);
    EXPECT_FALSE(id.fromString(text));
    EXPECT_TRUE(id == FUID(1, 2, 3, 4));
  }
  FUID id(1, 2, 3, 4);
  EXPECT_FALSE(id.fromRegistryString("67DFAB30-68DF-ACC3-69DF-AE566ADFAFE9"));
  // Length and braces are right here, so only a check of the separators can refuse it.
  EXPECT_FALSE(id.fromRegistryString("{67DFAB30+68DF-ACC3-69DF-AE566ADFAFE9}"));
  EXPECT_TRUE(id == FUID(1, 2, 3, 4));
}

TEST(Fuid, ValidityAndGeneration) {
  EXPECT_FALSE(FUID().isValid());
  EXPECT_TRUE(FUID(0, 0, 0, 1).isValid());
  FUID a;
  FUID b;
  ASSERT_TRUE(a.generate());
  ASSERT_TRUE(b.generate());
  EXPECT_TRUE(a.isValid());
  EXPECT_FALSE(a == b);
  TUID copy;
  a.toTUID(copy);
  EXPECT_TRUE(FUID::fromTUID(copy) == a);
}

TEST(UString, CopiesStayInsideAndTerminated) {
  struct Case {
    const char* name;
    // Counted in char16 units with the terminator included, so 4 leaves room for three characters.
    int32 capacity;
    const char16* source;
    // -1 reads up to the terminator. Other values are an upper bound, and an earlier terminator
    // still ends the copy.
    int32 sourceSize;
    std::u16string expected;
  };
  const Case cases[] = {
      {"fits", 8, u"abc", -1, u"abc"},
      {"cut to capacity - 1", 4, u"abcdef", -1, u"abc"},
      {"exactly full", 4, u"abc", -1, u"abc"},
      {"source size limits", 8, u"abcdef", 2, u"ab"},
      {"source size beyond terminator", 8, u"ab", 6, u"ab"},
      {"null source", 8, nullptr, -1, u""},
      {"capacity one", 1, u"abc", -1, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char16 buffer[16];
    // The buffer is larger than every capacity in the table and filled with a marker, so a write
    // past the end lands in memory the test can inspect.
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    UString(buffer, c.capacity).assign(c.source, c.sourceSize);
    EXPECT_EQ(std::u16string(buffer), c.expected);
    for (int i = c.capacity; i < 16; ++i) {
      EXPECT_EQ(buffer[i], u'#') << "written past the capacity at " << i;
    }
  }
  char16 appended[6] = u"ab";
  // Six units hold five characters: "ab" stays, "cde" fits, and "fg" is dropped for the
  // terminator.
  UString(appended, 6).append(u"cdefg");
  EXPECT_EQ(std::u16string(appended), u"abcde");
}

TEST(UString, AsciiWidensEachByteAndNarrowsToTheLowByte) {
  char16 wide[8];
  // The byte E9 must widen as unsigned; sign extension would give FFE9 instead of 00E9.
  UString(wide, 8).fromAscii("a\xE9z");
  EXPECT_EQ(std::u16string(wide), std::u16string({u'a', char16(0x00E9), u'z'}));

  const char16 source[] = {u'O', char16(0x20AC), u'k', 0};
  char narrow[3];
  UString(const_cast<char16*>(source), 4).toAscii(narrow, 3);
  // 20AC narrows to its low byte AC. The third byte of the buffer is the terminator, so 'k' is
  // cut.
  EXPECT_STREQ(narrow, "O\xAC");
  EXPECT_EQ(std::u16string(UString128("Tavisk")), u"Tavisk");
}

TEST(UString, NumbersIgnoreTheHostLocale) {
  // Hosts may switch the C locale to one with a decimal comma; the texts must not change.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // Copied because a later setlocale call may overwrite the string it returned.
  const std::string saved = previous != nullptr ? previous : "C";
  // Locales that are not installed are skipped; "C" always exists, so the body runs at least once.
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "C"}) {
    if (std::setlocale(LC_NUMERIC, name) == nullptr) {
      continue;
    }
    SCOPED_TRACE(name);
    UString128 text;
    ASSERT_TRUE(text.printFloat(0.5));
    EXPECT_EQ(std::u16string(text), u"0.5000");
    // -1.25 is exact in binary, so it is a true tie at one decimal and goes to the even digit,
    // -1.2.
    ASSERT_TRUE(text.printFloat(-1.25, 1));
    EXPECT_EQ(std::u16string(text), u"-1.2");
    ASSERT_TRUE(text.printInt(-42));
    EXPECT_EQ(std::u16string(text), u"-42");

    double value = 0;
    EXPECT_TRUE(UString128("  0.25 ms").scanFloat(value));
    EXPECT_EQ(value, 0.25);
    int64 integer = 0;
    EXPECT_TRUE(UString128("12x").scanInt(integer));
    EXPECT_EQ(integer, 12);
    value = 7;
    EXPECT_FALSE(UString128("ms 0.25").scanFloat(value));
    EXPECT_FALSE(UString128("").scanInt(integer));
    // About 1e20, beyond the int64 maximum of roughly 9.2e18, so the scan must fail rather than
    // wrap or clamp.
    EXPECT_FALSE(UString128("99999999999999999999").scanInt(integer));
    EXPECT_EQ(value, 7);
  }
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(Utf, ConversionsBothWays) {
  struct Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
    bool roundTrips;
  };
  // Malformed input becomes U+FFFD, but not always one for each byte: C0 AF gives two, while the
  // three-byte surrogate and the four-byte value above the range give one each.
  const Case cases[] = {
      {"ascii", "Event In", u"Event In", true},
      {"two bytes", "caf\xC3\xA9", u"caf\u00E9", true},
      {"three bytes", "\xE2\x82\xAC", u"\u20AC", true},
      {"surrogate pair", "\xF0\x9D\x84\x9E", u"\U0001D11E", true},
      {"cut sequence", "a\xC3", u"a\uFFFD", false},
      {"overlong", "\xC0\xAF", u"\uFFFD\uFFFD", false},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD", false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quarn::utf8ToUtf16(c.utf8), c.utf16);
    if (c.roundTrips) {
      EXPECT_EQ(quarn::utf16ToUtf8(c.utf16.c_str()), c.utf8);
    }
  }
  const char16 lone[] = {u'a', char16(0xD800), u'b', 0};
  // The literal is split because 'b' is a hex digit and would otherwise be read as part of the
  // \xBD escape.
  EXPECT_EQ(quarn::utf16ToUtf8(lone),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(quarn::utf16ToUtf8(u"abcdef", 3), "abc");
}

TEST(Utf, FieldCopyNeverSplitsASurrogatePair) {
  char16 field[4];
  // Three units are usable. "ab" leaves one, too few for the pair, so the whole pair is dropped;
  // after "a" alone it fits exactly.
  quarn::copyUtf16(field, 4, u"ab\U0001D11E");
  EXPECT_EQ(std::u16string(field), u"ab");
  quarn::copyUtf16(field, 4, u"a\U0001D11E");
  EXPECT_EQ(std::u16string(field), u"a\U0001D11E");
  EXPECT_EQ(field[3], 0);
}

}  // namespace
