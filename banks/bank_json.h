// The sound-pack loader's JSON reader: it builds a whole tree of the document,
// unlike the forward-only cursor of json/json_primitives.h.
//
// Grammar: objects, arrays, strings, the words true, false and null, and
// numbers as the C library's strtod reads them in the "C" locale (hexadecimal,
// "inf" and "nan" forms included). Whitespace is space, tab, line feed and
// carriage return. Trailing commas fail; a key given twice keeps its later
// value. Strings know the escapes \" \\ \/ \b \f \n \r \t and \u with exactly
// four hex digits, written out as UTF-8: a high surrogate directly followed by
// a \u low surrogate forms one code point, every other surrogate is written as
// the three-byte form of its own value. Raw control bytes pass unchanged. The
// document's value sits at depth 0; a value deeper than kBankJsonMaxDepth
// fails the document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

inline constexpr int kBankJsonMaxDepth = 32;

enum class JsonKind : uint8_t {
  kNull = 0,
  kBoolean = 1,
  kNumber = 2,
  kString = 3,
  kArray = 4,
  kObject = 5,
};

// One node of the tree; it owns its children. Only the member that matches
// `kind` is meaningful.
struct JsonValue {
  JsonKind kind = JsonKind::kNull;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<JsonValue> items;
  std::map<std::string, JsonValue, std::less<>> members;  // ascending byte order of the keys

  bool isObject() const { return kind == JsonKind::kObject; }
  bool isArray() const { return kind == JsonKind::kArray; }
  bool isString() const { return kind == JsonKind::kString; }
  bool isNumber() const { return kind == JsonKind::kNumber; }

  // The member named `key`, or null; always null on a value that is not an object.
  const JsonValue* find(std::string_view key) const;
  // The member's text when it is a string, else `fallback`.
  std::string str(std::string_view key, std::string_view fallback = {}) const;
};

// Recursive-descent reader over a NUL-terminated copy of the bytes.
class JsonReader {
 public:
  explicit JsonReader(std::string_view bytes);

  // Reads one value followed by nothing but whitespace.
  bool readDocument(JsonValue& out);

 private:
  bool readValue(JsonValue& out, int depth);
  bool readObject(JsonValue& out, int depth);
  bool readArray(JsonValue& out, int depth);
  bool readString(std::string& out);
  bool readHex4(uint32_t& value);
  bool readNumber(JsonValue& out);
  bool readWord(std::string_view word);
  void skipWhitespace();

  std::string copy;  // the bytes plus a NUL, so that strtod stops inside
  size_t pos = 0;
  size_t end = 0;  // the byte count of the document, not counting the NUL
};

// Parses a whole document. On failure `out` is left as it was.
bool parseJsonDocument(const std::vector<uint8_t>& bytes, JsonValue& out);
bool parseJsonDocument(std::string_view text, JsonValue& out);

}  // namespace quarn
