// Shared JSON writing and reading primitives and the strict base64 codec.
//
// Writers append to a caller-owned string with no white space between tokens.
// Readers work on a forward-only cursor over bytes the caller keeps alive; no
// primitive reads at or beyond the cursor's end, and none depends on the
// process locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

// Nesting limit of skipValue: a value deeper than this fails the document.
inline constexpr int kJsonMaxDepth = 32;

// A cursor over [pos, end). The text need not be NUL-terminated.
struct Reader {
  const char* pos;
  const char* end;
};

// Appends the shortest decimal text that reads back to exactly `value`
// (plain or exponent notation, whichever is shorter; plain on a tie; the
// exponent as e, a sign and at least two digits), or "null" when `value` is
// not finite. Returns `out`.
std::string& jsonAppendNumber(std::string& out, double value);

// Longest text that formatShortestNumber produces, without its NUL.
inline constexpr size_t kShortestNumberMaxLength = 24;

// Writes the text that jsonAppendNumber appends for `value` into `buf`,
// NUL-terminated and cut to `size` - 1 bytes (nothing is written when `size`
// is 0). Returns the length of the whole text, at most
// kShortestNumberMaxLength.
size_t formatShortestNumber(double value, char* buf, size_t size);

// Appends `text` (NUL-terminated; null appends "") in double quotes, escaping
// only the double quote and the backslash. All other bytes pass unchanged.
void jsonAppendQuoted(std::string& out, const char* text);

// Appends standard base64 (RFC 4648 alphabet, '=' padding, no line breaks).
void base64Append(std::string& out, const uint8_t* data, size_t size);

// The value 0..63 of one base64 character, or -1 ('=' included).
int base64Digit(char c);

// Strict base64 decoding into `out`. Fails on a length that is not a multiple
// of four, on any character outside the alphabet, on misplaced padding, and
// before decoding anything when the result would exceed `maxSize` bytes. On
// failure the contents of `out` are unspecified.
bool base64Decode(std::string_view text, std::vector<uint8_t>& out, size_t maxSize);

// Advances over space, tab, line feed and carriage return.
void skipWhitespace(Reader& reader);

// Skips whitespace; when the next byte is `c`, consumes it and returns true.
bool consumeByte(Reader& reader, char c);

// Skips whitespace; true when the next byte is `c`. Consumes nothing else.
bool peekByte(Reader& reader, char c);

// Reads one JSON string (after whitespace) into `out` when given. Escapes
// \b \f \n \r \t decode; \u consumes up to four bytes and yields '?'; any other
// escaped byte yields itself. True when the closing quote was consumed.
bool parseString(Reader& reader, std::string* out);

// Reads one number (after whitespace) with strtod rules in the "C" locale,
// never looking past the end. True when at least one byte was consumed.
bool parseNumber(Reader& reader, double* out);

// Skips one whole value whose nesting depth is `depth`; every array or object
// inside it adds one level, and a level above kJsonMaxDepth fails.
bool skipValue(Reader& reader, int depth);

// Walks the object at the cursor (after whitespace): for each member it reads
// the key and the ':', skips whitespace and calls `member(key)`, which must read
// or skip the value and return false to fail the walk. Members are separated by
// ',' and the object is closed by '}'. False when the text is not such an object
// or a member fails.
template <typename Member>
bool forEachMember(Reader& reader, Member&& member) {
  if (!consumeByte(reader, '{')) {
    return false;
  }
  if (consumeByte(reader, '}')) {
    return true;
  }
  std::string key;
  for (;;) {
    key.clear();
    if (!parseString(reader, &key) || !consumeByte(reader, ':')) {
      return false;
    }
    skipWhitespace(reader);
    if (!member(static_cast<const std::string&>(key))) {
      return false;
    }
    if (consumeByte(reader, ',')) {
      continue;
    }
    return consumeByte(reader, '}');
  }
}

}  // namespace quarn
