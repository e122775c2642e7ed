/*
 * Parses JSON text into a tree of JsonValue nodes by recursive descent. parseJsonDocument makes a
 * JsonReader over the text, and readValue picks the reader for each value from its first
 * character, with objects and arrays calling back into it one level deeper. All readers share one
 * position that moves forward through a private copy of the text. The first false ends the whole
 * parse.
 */
#include "banks/bank_json.h"

#include <locale.h>
#include <stdlib.h>

#include <new>
#include <utility>

namespace quarn {

namespace {

// Keeps "." as the decimal point whatever locale the process has set.
locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) {
    throw std::bad_alloc();  // the "C" locale always exists; only memory can be short
  }
  return locale;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Writes one to four bytes depending on the size of the code point. 0xE9 takes two, C3 A9, and
// 0x20AC takes three, E2 82 AC.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// Asking a value that is not an object gives null rather than an error. The pointer leads into
// this value's own members, so it must not be used after they are changed or destroyed.
const JsonValue* JsonValue::find(std::string_view key) const {
  if (kind != JsonKind::kObject) {
    return nullptr;
  }
  auto it = members.find(key);
  return it == members.end() ? nullptr : &it->second;
}

// The fallback covers both a missing member and one of another kind: a number 5 is not turned into
// "5". An empty string that is present is returned as it is.
std::string JsonValue::str(std::string_view key, std::string_view fallback) const {
  const JsonValue* member = find(key);
  if (member != nullptr && member->kind == JsonKind::kString) {
    return member->text;
  }
  return std::string(fallback);
}

// The text is copied, so the caller's buffer need not outlive the constructor, and the copy has
// the terminating NUL that readNumber depends on.
JsonReader::JsonReader(std::string_view bytes) : copy(bytes), end(bytes.size()) {}

bool JsonReader::readDocument(JsonValue& out) {
  pos = 0;
  if (!readValue(out, 0)) {
    return false;
  }
  skipWhitespace();
  // Only whitespace may follow the value, so "{} x" fails. After a failure out may hold a partly
  // built tree.
  return pos == end;
}

void JsonReader::skipWhitespace() {
  while (pos < end) {
    const char c = copy[pos];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      return;
    }
    ++pos;
  }
}

bool JsonReader::readValue(JsonValue& out, int depth) {
  // Bounds the recursion so that deeply nested text cannot exhaust the stack. The top value has
  // depth 0, so the 1 in "[[1]]" is read at depth 2.
  if (depth > kBankJsonMaxDepth) {
    return false;
  }
  skipWhitespace();
  if (pos >= end) {
    return false;
  }
  switch (copy[pos]) {
    case '{':
      return readObject(out, depth);
    case '[':
      return readArray(out, depth);
    case '"':
      out.kind = JsonKind::kString;
      return readString(out.text);
    default:
      break;
  }
  if (readWord("true")) {
    out.kind = JsonKind::kBoolean;
    out.boolean = true;
    return true;
  }
  if (readWord("false")) {
    out.kind = JsonKind::kBoolean;
    out.boolean = false;
    return true;
  }
  if (readWord("null")) {
    out.kind = JsonKind::kNull;
    return true;
  }
  return readNumber(out);
}

// Leaves the position alone when the word does not match, so the next candidate can be tried. What
// follows the word is not checked here: in "truex" the "x" is left for the caller to reject.
bool JsonReader::readWord(std::string_view word) {
  if (end - pos < word.size() || std::string_view(copy).substr(pos, word.size()) != word) {
    return false;
  }
  pos += word.size();
  return true;
}

bool JsonReader::readNumber(JsonValue& out) {
  const char* start = copy.c_str() + pos;
  char* stop = nullptr;
  const double value = strtod_l(start, &stop, cLocale());
  const size_t used = static_cast<size_t>(stop - start);
  // Any text that fits no other kind of value ends up here, and it is refused when strtod_l uses
  // no characters.
  if (used == 0 || used > end - pos) {
    return false;
  }
  pos += used;
  out.kind = JsonKind::kNumber;
  out.number = value;
  return true;
}

// Expects the position on the opening brace, which readValue has already seen. After a comma the
// loop demands another key, so {"a":1,} fails.
bool JsonReader::readObject(JsonValue& out, int depth) {
  ++pos;  // '{'
  out.kind = JsonKind::kObject;
  skipWhitespace();
  if (pos < end && copy[pos] == '}') {
    ++pos;
    return true;
  }
  for (;;) {
    skipWhitespace();
    if (pos >= end || copy[pos] != '"') {
      return false;
    }
    std::string key;
    if (!readString(key)) {
      return false;
    }
    skipWhitespace();
    if (pos >= end || copy[pos] != ':') {
      return false;
    }
    ++pos;
    JsonValue child;
    if (!readValue(child, depth + 1)) {
      return false;
    }
    // A repeated key replaces the earlier value, so the last one wins.
    out.members.insert_or_assign(std::move(key), std::move(child));
    skipWhitespace();
    if (pos >= end) {
      return false;
    }
    const char c = copy[pos++];
    if (c == '}') {
      return true;
    }
    if (c != ',') {
      return false;
    }
  }
}

// Expects the position on the opening bracket. "[1,]" fails because after the comma readValue
// finds "]", which starts no value.
bool JsonReader::readArray(JsonValue& out, int depth) {
  ++pos;  // '['
  out.kind = JsonKind::kArray;
  skipWhitespace();
  if (pos < end && copy[pos] == ']') {
    ++pos;
    return true;
  }
  for (;;) {
    JsonValue child;
    if (!readValue(child, depth + 1)) {
      return false;
    }
    out.items.push_back(std::move(child));
    skipWhitespace();
    if (pos >= end) {
      return false;
    }
    const char c = copy[pos++];
    if (c == ']') {
      return true;
    }
    if (c != ',') {
      return false;
    }
  }
}

// Moves the position only when all four digits are valid, so a failed attempt consumes nothing;
// value may be changed all the same.
bool JsonReader::readHex4(uint32_t& value) {
  if (end - pos < 4) {
    return false;
  }
  value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hexValue(copy[pos + i]);
    if (digit < 0) {
      return false;
    }
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  pos += 4;
  return true;
}

bool JsonReader::readString(std::string& out) {
  ++pos;  // '"'
  out.clear();
  for (;;) {
    if (pos >= end) {
      return false;
    }
    const char c = copy[pos++];
    if (c == '"') {
      return true;
    }
    if (c != '\\') {
      // Bytes other than the quote and the backslash are copied unchanged, so UTF-8 in the text
      // passes through as it stands.
      out += c;
      continue;
    }
    if (pos >= end) {
      return false;
    }
    const char escape = copy[pos++];
    switch (escape) {
      case '"':
      case '\\':
      case '/':
        out += escape;
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        uint32_t cp = 0;
        if (!readHex4(cp)) {
          return false;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF && end - pos >= 6 && copy[pos] == '\\' && copy[pos + 1] == 'u') {
          const size_t mark = pos;
          pos += 2;
          uint32_t low = 0;
          if (readHex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else {
            pos = mark;  // not a low surrogate: read later as an escape of its own
          }
        }
        appendUtf8(out, cp);
        break;
      }
      default:
        return false;
    }
  }
}

bool parseJsonDocument(std::string_view text, JsonValue& out) {
  JsonReader reader(text);
  // Parsed into a local value and moved out only on success, so a failed parse leaves the caller's
  // out as it was.
  JsonValue parsed;
  if (!reader.readDocument(parsed)) {
    return false;
  }
  out = std::move(parsed);
  return true;
}

bool parseJsonDocument(const std::vector<uint8_t>& bytes, JsonValue& out) {
  return parseJsonDocument(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), out);
}

}  // namespace quarn
