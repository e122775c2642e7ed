// A strict, iterative JSON reader that copies its input while it checks it, mending strings on the
// way: control bytes escaped, ill-formed UTF-8 replaced.
#include "editor/page_safe_text.h"

#include <cstdint>
#include <vector>

namespace quarn {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

bool isJsonWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isHexDigit(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Walks the input once: pos is the next unread byte and out the mended copy so far. Tokens are
// copied while they are checked, so after a failure out holds a partial text, which run drops by
// answering nullopt. Neither is reset, so one Cleaner serves one run.
class Cleaner {
 public:
  // The reserve is only a first guess: a control byte grows to six bytes and a single bad byte to
  // three.
  explicit Cleaner(std::string_view input) : in(input) { out.reserve(input.size()); }

  std::optional<std::string> run() {
    skipWhitespace();
    // Any other top-level value, such as an array or a number, is refused here although it is
    // valid JSON.
    if (pos >= in.size() || in[pos] != '{') {
      return std::nullopt;
    }
    // What the next token must be.
    enum class Expect { Value, ValueOrClose, KeyOrClose, Key, Colon, CommaOrClose };
    // The first pass sees the brace checked above and opens the object. From there {"a":[]} goes
    // through KeyOrClose, Colon, Value, ValueOrClose and CommaOrClose, and ends when the last
    // brace empties the stack.
    Expect expect = Expect::Value;
    for (;;) {
      skipWhitespace();
      if (pos >= in.size()) {
        return std::nullopt;
      }
      const char c = in[pos];
      bool valueDone = false;
      switch (expect) {
        // Holds only straight after an opening bracket. After a comma the state is Value, so the
        // bracket that ends [1,] is refused.
        case Expect::ValueOrClose:
          if (c == ']') {
            close();
            valueDone = true;
            break;
          }
          [[fallthrough]];
        case Expect::Value:
          if (c == '{') {
            open('{');
            expect = Expect::KeyOrClose;
          } else if (c == '[') {
            open('[');
            expect = Expect::ValueOrClose;
          } else if (!scalar()) {
            return std::nullopt;
          } else {
            valueDone = true;
          }
          break;
        // Holds only straight after an opening brace; after a comma a key must follow, so {"a":1,}
        // is refused.
        case Expect::KeyOrClose:
          if (c == '}') {
            close();
            valueDone = true;
            break;
          }
          [[fallthrough]];
        case Expect::Key:
          if (c != '"' || !string()) {
            return std::nullopt;
          }
          expect = Expect::Colon;
          break;
        case Expect::Colon:
          if (c != ':') {
            return std::nullopt;
          }
          take();
          expect = Expect::Value;
          break;
        case Expect::CommaOrClose: {
          // The stack has an entry here, because this state is set only after the check for an
          // empty stack below.
          const char container = stack.back();
          if (c == ',') {
            take();
            expect = container == '{' ? Expect::Key : Expect::Value;
          } else if (c == (container == '{' ? '}' : ']')) {
            close();
            valueDone = true;
          } else {
            return std::nullopt;
          }
          break;
        }
      }
      if (valueDone) {
        if (stack.empty()) {
          // The top-level object is complete: only white space may follow.
          skipWhitespace();
          if (pos != in.size()) {
            return std::nullopt;
          }
          // out is a member, so without the move the whole text would be copied into the result.
          return std::move(out);
        }
        expect = Expect::CommaOrClose;
      }
    }
  }

 private:
  void skipWhitespace() {
    while (pos < in.size() && isJsonWhitespace(in[pos])) {
      ++pos;
    }
  }

  void take() { out.push_back(in[pos++]); }

  void open(char container) {
    stack.push_back(container);
    take();
  }

  void close() {
    stack.pop_back();
    take();
  }

  // substr stops at the end of the input, so a cut-off word simply does not match. In truex the
  // word matches and the x is then refused where a comma or closing is due.
  bool literal(std::string_view word) {
    if (in.substr(pos, word.size()) != word) {
      return false;
    }
    out.append(word);
    pos += word.size();
    return true;
  }

  bool digits() {
    if (pos >= in.size() || !isDigit(in[pos])) {
      return false;
    }
    while (pos < in.size() && isDigit(in[pos])) {
      take();
    }
    return true;
  }

  // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
  bool number() {
    if (in[pos] == '-') {
      take();
    }
    if (pos >= in.size()) {
      return false;
    }
    // A leading zero stands alone: in 012 the number ends after the 0, and the 1 is refused as the
    // next token.
    if (in[pos] == '0') {
      take();
    } else if (!digits()) {
      return false;
    }
    if (pos < in.size() && in[pos] == '.') {
      take();
      if (!digits()) {
        return false;
      }
    }
    if (pos < in.size() && (in[pos] == 'e' || in[pos] == 'E')) {
      take();
      if (pos < in.size() && (in[pos] == '+' || in[pos] == '-')) {
        take();
      }
      if (!digits()) {
        return false;
      }
    }
    return true;
  }

  bool scalar() {
    const char c = in[pos];
    if (c == '"') {
      return string();
    }
    if (c == '-' || isDigit(c)) {
      return number();
    }
    return literal("true") || literal("false") || literal("null");
  }

  // One UTF-8 sequence at pos (its lead byte at 0x80 or above): copied when well-formed, else its
  // maximal ill-formed subpart is replaced by U+FFFD.
  void utf8Sequence() {
    const auto lead = static_cast<uint8_t>(in[pos]);
    size_t continuations = 0;
    // These limits hold for the second byte only. They shut out overlong forms (E0 followed by
    // less than A0, F0 by less than 90), surrogates (ED by more than 9F) and values above U+10FFFF
    // (F4 by more than 8F). Leads that match no branch keep zero continuations.
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      continuations = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      continuations = 2;
      low = lead == 0xE0 ? 0xA0 : 0x80;
      high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      continuations = 3;
      low = lead == 0xF0 ? 0x90 : 0x80;
      high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    // Counts the accepted bytes, lead included. For E2 82 41 it stops at 2, so one U+FFFD stands
    // for E2 82, and 41 is read next as an ordinary letter.
    size_t length = 1;
    for (; length <= continuations; ++length) {
      if (pos + length >= in.size()) {
        break;
      }
      const auto next = static_cast<uint8_t>(in[pos + length]);
      const uint8_t min = length == 1 ? low : 0x80;
      const uint8_t max = length == 1 ? high : 0xBF;
      if (next < min || next > max) {
        break;
      }
    }
    // A bad lead byte also reaches length 1 with zero continuations, so the first test is what
    // sends it to the replacement.
    if (continuations > 0 && length == continuations + 1) {
      out.append(in.substr(pos, length));
    } else {
      out.append(kReplacementCharacter);
    }
    pos += length;
  }

  // A string at pos (its opening quote).
  bool string() {
    take();
    while (pos < in.size()) {
      const char c = in[pos];
      const auto byte = static_cast<uint8_t>(c);
      if (c == '"') {
        take();
        return true;
      }
      if (c == '\\') {
        take();
        if (pos >= in.size()) {
          return false;
        }
        const char escape = in[pos];
        if (escape == 'u') {
          take();
          for (int i = 0; i < 4; ++i) {
            if (pos >= in.size() || !isHexDigit(in[pos])) {
              return false;
            }
            take();
          }
        } else if (escape == '"' || escape == '\\' || escape == '/' || escape == 'b' || escape == 'f' ||
                   escape == 'n' || escape == 'r' || escape == 't') {
          take();
        } else {
          return false;
        }
      } else if (byte < 0x20) {
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0xF]);
        ++pos;
      } else if (byte < 0x80) {
        take();
      } else {
        utf8Sequence();
      }
    }
    // The input ended before the closing quote.
    return false;
  }

  // Not owned: the text must outlive the Cleaner.
  std::string_view in;
  size_t pos = 0;
  std::string out;
  std::vector<char> stack;  // the open containers, '{' or '['
};

}  // namespace

std::optional<std::string> pageSafeText(std::string_view text) {
  return Cleaner(text).run();
}

}  // namespace quarn
