// Guards the texts that go to a page: a raw control byte or ill-formed UTF-8 inside a string must
// not cost the page its message, a text that is not one JSON object must not reach the page's
// script at all, and a clean text must arrive byte for byte.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "editor/page_safe_text.h"
#include "tests/support/exact_text.h"

namespace {

using quarn::pageSafeText;

// One row of the tables below. An expected value of std::nullopt means the whole text is dropped,
// which is not the same as an empty text.
struct Case {
  const char* name;
  std::string input;
  std::optional<std::string> expected;
};

// Compares optionals, so a dropped text matches only std::nullopt and a passed one must match in
// every byte.
void check(const Case& c) {
  SCOPED_TRACE(c.name);
  // Exactly sized, so a read past the end is caught.
  const quarn::test::ExactText text(c.input);
  EXPECT_EQ(pageSafeText(std::string_view(text.data(), text.size())), c.expected);
}

TEST(PageSafeText, CleanObjectsPassByteForByte) {
  // No row has white space between tokens, as that would be removed. The escape for the lone
  // surrogate U+D800 stays as written, while raw surrogate bytes are replaced, and the raw byte
  // 0x7F is not escaped.
  const Case cases[] = {
      {"empty object", "{}", "{}"},
      {"message", R"({"type":"quarn.paramChanged","path":"tavisk.timing","value":0.25,"normalized":0.25})",
       R"({"type":"quarn.paramChanged","path":"tavisk.timing","value":0.25,"normalized":0.25})"},
      {"every value kind", R"({"a":[1,-0.5e+3,0,2E-7,true,false,null,"x",{},[]],"b":{"c":[[]]}})",
       R"({"a":[1,-0.5e+3,0,2E-7,true,false,null,"x",{},[]],"b":{"c":[[]]}})"},
      {"escapes kept", R"({"s":"\"\\\/\b\f\n\r\t\u0041\ud800"})", R"({"s":"\"\\\/\b\f\n\r\t\u0041\ud800"})"},
      {"well-formed UTF-8 of every length", "{\"s\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB9\x7F\"}",
       "{\"s\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB9\x7F\"}"},
      {"UTF-8 at the edges of the ranges", "{\"s\":\"\xC2\x80\xE0\xA0\x80\xED\x9F\xBF\xF4\x8F\xBF\xBF\"}",
       "{\"s\":\"\xC2\x80\xE0\xA0\x80\xED\x9F\xBF\xF4\x8F\xBF\xBF\"}"},
  };
  for (const Case& c : cases) {
    check(c);
  }
}

TEST(PageSafeText, ControlBytesInStringsBecomeEscapesAndWhiteSpaceBetweenTokensGoes) {
  // A raw control byte in a string or key takes the four-digit escape even where JSON has a
  // shorter one: 0x0A ends in 000a, not n. Between tokens the same line feed is white space and
  // goes. The length 13 keeps the NUL in its row: 6 bytes up to the opening quote, 5 control bytes
  // and 2 to close.
  const Case cases[] = {
      {"line feed", "{\"message\":\"line one\nline two\"}", R"({"message":"line one\u000aline two"})"},
      {"every control byte kind", std::string("{\"s\":\"\x00\x01\t\r\x1f\"}", 13),
       R"({"s":"\u0000\u0001\u0009\u000d\u001f"})"},
      {"in a key", "{\"a\x02\":1}", R"({"a\u0002":1})"},
      {"white space between tokens", " {\n\t\"a\" : [ 1 , 2 ] ,\r\n\"b\":{ } }\n", R"({"a":[1,2],"b":{}})"},
  };
  for (const Case& c : cases) {
    check(c);
  }
}

TEST(PageSafeText, IllFormedUtf8BecomesOneReplacementPerMaximalSubpart) {
  const std::string r = "\xEF\xBF\xBD";
  // One replacement stands for the longest run that could still begin a valid sequence. E2 82 is
  // such a run, so it gives one, and the quote after it still closes the string. E0 cannot be
  // followed by 80, so E0 80 AF gives three.
  const Case cases[] = {
      {"stray continuation", "{\"s\":\"a\x80z\"}", "{\"s\":\"a" + r + "z\"}"},
      {"overlong two bytes", "{\"s\":\"\xC0\xAF\"}", "{\"s\":\"" + r + r + "\"}"},
      {"overlong three bytes", "{\"s\":\"\xE0\x80\xAF\"}", "{\"s\":\"" + r + r + r + "\"}"},
      {"surrogate", "{\"s\":\"\xED\xA0\x80\"}", "{\"s\":\"" + r + r + r + "\"}"},
      {"beyond U+10FFFF", "{\"s\":\"\xF4\x90\x80\x80\"}", "{\"s\":\"" + r + r + r + r + "\"}"},
      {"F5 and above", "{\"s\":\"\xF5\xFF\"}", "{\"s\":\"" + r + r + "\"}"},
      {"truncated before a quote", "{\"s\":\"\xE2\x82\"}", "{\"s\":\"" + r + "\"}"},
      {"truncated before ASCII", "{\"s\":\"\xF0\x9F\x8Ex\"}", "{\"s\":\"" + r + "x\"}"},
      {"in a key", "{\"\xFF\":0}", "{\"" + r + "\":0}"},
  };
  for (const Case& c : cases) {
    check(c);
  }
}

TEST(PageSafeText, ATextThatIsNotOneObjectIsDropped) {
  // The delivery script holds the text unquoted between parentheses, so {});alert(1 would end the
  // call and start a second statement. Closers must match by kind: in {"a":[{}} the last brace
  // meets an open bracket. A form feed is refused because JSON white space is only space, tab,
  // line feed and carriage return.
  const Case cases[] = {
      {"empty", "", std::nullopt},
      {"white space", " \n", std::nullopt},
      {"an array", "[]", std::nullopt},
      {"a string", "\"x\"", std::nullopt},
      {"a number", "1", std::nullopt},
      {"two objects", "{}{}", std::nullopt},
      {"text after the object", "{} x", std::nullopt},
      {"script after the object", "{});alert(1", std::nullopt},
      {"unclosed object", R"({"a":1)", std::nullopt},
      {"unclosed string", R"({"a":"1})", std::nullopt},
      {"unclosed nested", R"({"a":[{}})", std::nullopt},
      {"wrong closer", R"({"a":[1}})", std::nullopt},
      {"trailing comma in object", R"({"a":1,})", std::nullopt},
      {"trailing comma in array", R"({"a":[1,]})", std::nullopt},
      {"leading comma", R"({,"a":1})", std::nullopt},
      {"missing colon", R"({"a" 1})", std::nullopt},
      {"missing value", R"({"a":})", std::nullopt},
      {"bare key", R"({a:1})", std::nullopt},
      {"single quotes", "{'a':1}", std::nullopt},
      {"unknown escape", R"({"a":"\x41"})", std::nullopt},
      {"short unicode escape", R"({"a":"\u12"})", std::nullopt},
      {"escape at the end", "{\"a\":\"\\", std::nullopt},
      {"leading zero", R"({"a":01})", std::nullopt},
      {"bare minus", R"({"a":-})", std::nullopt},
      {"dot without digits", R"({"a":1.})", std::nullopt},
      {"exponent without digits", R"({"a":1e+})", std::nullopt},
      {"plus sign", R"({"a":+1})", std::nullopt},
      {"NaN", R"({"a":NaN})", std::nullopt},
      {"cut literal", R"({"a":tru})", std::nullopt},
      {"literal at the end", "{\"a\":nul", std::nullopt},
      {"comment", "{/*x*/}", std::nullopt},
      {"byte order mark", "\xEF\xBB\xBF{}", std::nullopt},
      {"raw control byte outside strings", "{\x01}", std::nullopt},
      {"form feed between tokens", "{\f}", std::nullopt},
  };
  for (const Case& c : cases) {
    check(c);
  }
}

// Deep nesting is walked without recursion, so no depth exhausts the stack.
TEST(PageSafeText, DeepNestingNeitherCrashesNorIsRefused) {
  const size_t depth = 200000;
  const std::string text = "{\"a\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
  EXPECT_EQ(pageSafeText(text), text);
  // Cutting the last two characters takes the closing brace and one bracket, so the object and its
  // outermost array are still open at the end.
  EXPECT_EQ(pageSafeText(text.substr(0, text.size() - 2)), std::nullopt);
}

}  // namespace
