// Any text is either dropped or comes out as one JSON object, checked here by a separate strict
// parser, with no byte below 0x20, in valid UTF-8, and unchanged by a second cleaning.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "editor/page_safe_text.h"

namespace {

// Text that the cleaner drops ends the run at once. Text that it returns passes through a byte
// check, the UTF-8 check and the JSON parser, and is then cleaned a second time. StrictJson keeps
// one cursor, p, which its methods move forward as they accept input; a false result can leave it
// partway, so a failed parse is not resumed.
void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// Well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool validUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<uint8_t>(text[i]);
    uint32_t value = 0;
    size_t length = 0;
    if (b < 0x80) {
      ++i;
      continue;
    }
    if ((b & 0xE0) == 0xC0) {
      length = 2;
      value = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      length = 3;
      value = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      length = 4;
      value = b & 0x07;
    } else {
      return false;
    }
    // The whole sequence must fit before its continuation bytes are read; a lone C3 at the end
    // stops here.
    if (i + length > text.size()) {
      return false;
    }
    for (size_t k = 1; k < length; ++k) {
      const auto c = static_cast<uint8_t>(text[i + k]);
      if ((c & 0xC0) != 0x80) {
        return false;
      }
      // Each continuation byte adds six bits: C3 A9 starts at 3 and becomes 3 * 64 + 0x29 = 0xE9.
      value = (value << 6) | (c & 0x3F);
    }
    // The smallest value that needs this length. C0 80 decodes to 0, below 0x80, and is refused as
    // overlong.
    const uint32_t minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

// A plain recursive parser over compact JSON (no white space between tokens).
struct StrictJson {
  std::string_view s;
  size_t p = 0;

  // The cursor moves only on a match, so callers can try one character after another without
  // backing up.
  bool eat(char c) {
    if (p < s.size() && s[p] == c) {
      ++p;
      return true;
    }
    return false;
  }
  bool digits() {
    const size_t start = p;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
      ++p;
    }
    return p > start;
  }
  bool string() {
    if (!eat('"')) {
      return false;
    }
    while (p < s.size()) {
      const char c = s[p++];
      if (c == '"') {
        return true;
      }
      // Where char is signed, bytes from 0x80 up are negative; without the cast they would pass
      // for control characters.
      if (static_cast<uint8_t>(c) < 0x20) {
        return false;
      }
      if (c == '\\') {
        if (p >= s.size()) {
          return false;
        }
        // The escaped character is consumed here, so an escaped quote does not end the string.
        const char e = s[p++];
        if (e == 'u') {
          for (int k = 0; k < 4; ++k, ++p) {
            if (p >= s.size() ||
                std::string_view("0123456789abcdefABCDEF").find(s[p]) == std::string_view::npos) {
              return false;
            }
          }
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return false;
        }
      }
    }
    return false;
  }
  bool number() {
    eat('-');
    // A leading zero ends the integer part. For "01" the number stops after 0, and the caller then
    // fails on the 1.
    if (!eat('0') && !digits()) {
      return false;
    }
    if (eat('.') && !digits()) {
      return false;
    }
    if (eat('e') || eat('E')) {
      if (!eat('+')) {
        eat('-');
      }
      return digits();
    }
    return true;
  }
  bool word(std::string_view w) {
    if (s.substr(p, w.size()) == w) {
      p += w.size();
      return true;
    }
    return false;
  }
  bool value() {
    if (p >= s.size()) {
      return false;
    }
    switch (s[p]) {
      case '{':
        return object();
      case '[':
        ++p;
        if (eat(']')) {
          return true;
        }
        // A comma demands another value, so "[1,]" fails: value() meets ']' and falls through to
        // number(), which finds no digit.
        do {
          if (!value()) {
            return false;
          }
        } while (eat(','));
        return eat(']');
      case '"':
        return string();
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case 'n':
        return word("null");
      default:
        return number();
    }
  }
  bool object() {
    if (!eat('{')) {
      return false;
    }
    if (eat('}')) {
      return true;
    }
    do {
      // A key must be a string, and the tests run left to right because each one moves the cursor
      // for the next.
      if (!string() || !eat(':') || !value()) {
        return false;
      }
    } while (eat(','));
    return eat('}');
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> safe = quarn::pageSafeText(text);
  if (!safe) {
    return 0;
  }
  for (const char c : *safe) {
    require(static_cast<uint8_t>(c) >= 0x20);
  }
  require(validUtf8(*safe));
  StrictJson parser{*safe};
  // Starting at object() refuses a bare array or number, and the cursor test refuses text left
  // over after the closing brace.
  require(parser.object() && parser.p == safe->size());
  // Both sides are optionals, so a second cleaning that drops the text fails as well.
  require(quarn::pageSafeText(*safe) == safe);
  return 0;
}
