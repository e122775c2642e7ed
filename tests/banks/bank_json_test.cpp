// Guards the bank JSON reader: grammar, escapes and surrogates, the depth limit, whole-document rejection.
#include "banks/bank_json.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

namespace quarn {
namespace {

// nested(2, "1") gives "[[1]]"; with an empty `inner` the innermost array is itself the deepest
// value.
std::string nested(int arrays, const std::string& inner) {
  return std::string(static_cast<size_t>(arrays), '[') + inner +
         std::string(static_cast<size_t>(arrays), ']');
}

// An object needs a key before its value, so the opening part is built in a loop: nestedObjects(2,
// "1") gives {"k":{"k":1}}.
std::string nestedObjects(int objects, const std::string& inner) {
  std::string text;
  for (int i = 0; i < objects; ++i) {
    text += R"({"k":)";
  }
  return text + inner + std::string(static_cast<size_t>(objects), '}');
}

TEST(BankJson, AcceptsAndRejectsWholeDocuments) {
  struct Case {
    const char* name;
    // A std::string and not a C string, because one case carries a NUL that has to count as
    // trailing text.
    std::string text;
    bool ok;
  };
  // The reader takes more number forms than standard JSON: hexadecimal, inf, nan and a leading
  // plus. The depth rows count the outermost value as depth 0, and a value may sit at depth 32 at
  // most. A number inside 32 arrays is at depth 32 and passes. Empty arrays count as values too:
  // nested(33, "") has its innermost array at depth 32, and nested(34, "") has one at 33 and
  // fails.
  const std::vector<Case> cases = {
      {"empty object", "{}", true},
      {"empty array with whitespace", " \t\r\n[ ]\n", true},
      {"nested members", R"({"a":[1,{"b":null}],"c":true,"d":false})", true},
      {"bare scalar", "42", true},
      {"hexadecimal number", "0x10", true},
      {"inf and nan words", "[inf,-nan,+1]", true},
      {"word true at the very end", "true", true},
      {"empty text", "", false},
      {"only whitespace", "  ", false},
      {"trailing comma in an array", "[1,]", false},
      {"trailing comma in an object", R"({"a":1,})", false},
      {"missing comma", "[1 2]", false},
      {"missing colon", R"({"a" 1})", false},
      {"unquoted key", "{a:1}", false},
      {"unterminated string", R"("abc)", false},
      {"truncated word", "tru", false},
      {"bare word", "[nope]", false},
      {"lone minus", "-", false},
      {"unknown escape", R"("\x")", false},
      {"short unicode escape", R"("\u12")", false},
      {"unicode escape cut by a quote", R"("\u12"")", false},
      {"second value", "{} {}", false},
      {"trailing garbage", "[1]x", false},
      {"NUL after the value", std::string("{}\0", 3), false},
      {"form feed is not whitespace", "\f{}", false},
      {"32 arrays around a number", nested(32, "1"), true},
      {"33 arrays around a number", nested(33, "1"), false},
      {"empty array at depth 32", nested(33, ""), true},
      {"empty array at depth 33", nested(34, ""), false},
      {"32 objects around a number", nestedObjects(32, "1"), true},
      {"33 objects around a number", nestedObjects(33, "1"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JsonValue value;
    EXPECT_EQ(parseJsonDocument(c.text, value), c.ok);
  }
}

TEST(BankJson, DecodesStringEscapesToUtf8) {
  struct Case {
    const char* name;
    std::string text;
    std::string decoded;
  };
  // A surrogate pair is joined into one code point: D83D and DE00 give 0x10000 + (0x3D << 10) +
  // 0x200 = 0x1F600, four bytes in UTF-8. A surrogate without its partner is kept as a three-byte
  // sequence, not replaced or refused. One expected literal is split before "A" because A is a hex
  // digit and would otherwise join the \x80 escape.
  const std::vector<Case> cases = {
      {"simple escapes", R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {"two-byte form, either case", R"("\u00e9\u00E9")", "\xC3\xA9\xC3\xA9"},
      {"three-byte form", R"("\u20AC")", "\xE2\x82\xAC"},
      {"NUL escape", R"("a\u0000b")", std::string("a\0b", 3)},
      {"surrogate pair", R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {"lone high surrogate", R"("\uD800x")", "\xED\xA0\x80x"},
      {"high surrogate before a plain escape", R"("\uD800\u0041")",
       "\xED\xA0\x80"
       "A"},
      {"two high surrogates", R"("\uD800\uD801")", "\xED\xA0\x80\xED\xA0\x81"},
      {"lone low surrogate", R"("\uDC00")", "\xED\xB0\x80"},
      {"raw control bytes and UTF-8 pass unchanged", "\"\x01\t\xC3\xA9\"", "\x01\t\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JsonValue value;
    ASSERT_TRUE(parseJsonDocument(c.text, value));
    ASSERT_TRUE(value.isString());
    EXPECT_EQ(value.text, c.decoded);
  }
  // The tolerance for lone surrogates does not reach this far: the second escape has only two
  // digits, so the whole document is refused.
  JsonValue value;
  EXPECT_FALSE(parseJsonDocument(std::string(R"("\uD800\u12")"), value))
      << "a broken escape after a high surrogate fails on its own";
}

// The later "b" replaces the earlier one although its type changes from number to string, and the
// escaped key sorts by its decoded bytes, after the ASCII keys.
TEST(BankJson, BuildsTheTreeWithSortedMembersAndLaterDuplicates) {
  JsonValue root;
  ASSERT_TRUE(
      parseJsonDocument(std::string(R"({"b":1,"a":[true,null,"x",2.5e1],"b":"later","\u00e9":0})"), root));
  ASSERT_TRUE(root.isObject());
  std::vector<std::string> keys;
  for (const auto& [key, member] : root.members) {
    keys.push_back(key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "\xC3\xA9"}));
  EXPECT_EQ(root.str("b"), "later");
  const JsonValue* a = root.find("a");
  // Has to be an ASSERT, since the lines below dereference the pointer; the size check after it
  // guards the indexing in the same way.
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->items.size(), 4u);
  EXPECT_EQ(a->items[0].kind, JsonKind::kBoolean);
  EXPECT_TRUE(a->items[0].boolean);
  EXPECT_EQ(a->items[1].kind, JsonKind::kNull);
  EXPECT_EQ(a->items[3].number, 25);
  EXPECT_EQ(root.find("missing"), nullptr);
  EXPECT_EQ(root.str("a", "fallback"), "fallback") << "a non-string member gives the fallback";
  EXPECT_EQ(a->find("a"), nullptr) << "find on an array finds nothing";
  EXPECT_EQ(a->str("a", "d"), "d");
}

TEST(BankJson, ReadsNumbersTheSameInAnyProcessLocale) {
  // A locale with a decimal comma must not change how "0.5" reads.
  const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
  // The second locale is tried only if the first is not installed. setlocale changes the whole
  // process, and `previous` is a copy because a later setlocale call may overwrite the string it
  // returned.
  const bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr ||
                        std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") != nullptr;
  JsonValue value;
  const bool ok = parseJsonDocument(std::string("[0.5,0x1p-1,1e400]"), value);
  // Restored before the first assertion, because a failing ASSERT returns from the test and would
  // leave the changed locale to the tests that follow.
  std::setlocale(LC_NUMERIC, previous.c_str());
  if (!switched) {
    GTEST_LOG_(INFO) << "no decimal-comma locale installed; checked in the current locale only";
  }
  ASSERT_TRUE(ok);
  EXPECT_EQ(value.items[0].number, 0.5);
  EXPECT_EQ(value.items[1].number, 0.5);
  // 1e400 is beyond the largest double, about 1.8e308; it reads as infinity and does not fail the
  // document.
  EXPECT_TRUE(std::isinf(value.items[2].number));
}

TEST(BankJson, RejectedDocumentLeavesThePreviousValueWhole) {
  JsonValue value;
  ASSERT_TRUE(parseJsonDocument(std::string(R"({"id":"kept"})"), value));
  // The fault is the trailing comma, which comes after the complete member "lost". A reader that
  // filled the caller's value as it went would already have overwritten "kept".
  EXPECT_FALSE(parseJsonDocument(std::string(R"({"id":"lost",})"), value));
  EXPECT_EQ(value.str("id"), "kept");
}

}  // namespace
}  // namespace quarn
