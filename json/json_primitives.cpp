/*
 * Writes and reads the small pieces of JSON: numbers, quoted strings and base64 text. Numbers are
 * formatted in one place, which both number writers share. The parsing functions work on a Reader,
 * moving its pos towards end, and skipValue combines them recursively to step over a whole value.
 * They report failure by returning false, and pos may by then have passed whitespace or part of a
 * value, so a caller that wants to try again from the start must save it first.
 */
#include "json/json_primitives.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <system_error>

namespace quarn {

namespace {

// The position of a character is its six-bit value; base64Digit computes the inverse and must
// agree with this order.
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Shortest round-trip text of `value` into `text`; returns its length.
size_t formatShortest(double value, char (&text)[kShortestNumberMaxLength + 1]) {
  // JSON has no notation for NaN or infinity, so both become null. The copy includes the
  // terminator, the returned length does not.
  if (!std::isfinite(value)) {
    std::memcpy(text, "null", 5);
    return 4;
  }
  if (value == 0.0) {
    // -0.0 compares equal to 0.0, so only the sign bit can keep the minus that a round trip needs.
    if (std::signbit(value)) {
      std::memcpy(text, "-0", 3);
      return 2;
    }
    std::memcpy(text, "0", 2);
    return 1;
  }

  // The shortest digits come from the scientific form "-d.ddde-XXX".
  char sci[48];
  // Without a precision, to_chars gives the fewest digits that read back as the same double: 1500
  // becomes "1.5e+03". A double needs at most 17 digits, so both this buffer and the digit buffer
  // have room.
  const std::to_chars_result converted =
      std::to_chars(sci, sci + sizeof(sci), value, std::chars_format::scientific);
  const char* p = sci;
  const char* sciEnd = converted.ptr;
  const bool negative = *p == '-';
  if (negative) {
    ++p;
  }
  char digits[20];
  size_t digitCount = 0;
  while (p < sciEnd && *p != 'e') {
    // Dropping the point leaves the bare digits: "1.5e+03" gives "15", with exponent 3.
    if (*p != '.') {
      digits[digitCount++] = *p;
    }
    ++p;
  }
  ++p;  // 'e'
  const bool negativeExponent = *p == '-';
  ++p;  // the exponent's sign
  int exponent = 0;
  // from_chars does not accept a leading plus, so the sign was read separately and is applied
  // afterwards.
  std::from_chars(p, sciEnd, exponent);
  if (negativeExponent) {
    exponent = -exponent;
  }
  // value = d.ddd x 10^exponent.
  const size_t n = digitCount;
  const size_t absExponent = static_cast<size_t>(exponent < 0 ? -exponent : exponent);
  const size_t exponentDigits = absExponent >= 100 ? 3 : 2;
  // Digits, a point if there is more than one digit, "e" with its sign, and the exponent: 1.5e+03
  // takes 2 + 1 + 2 + 2 = 7. The minus of the number is left out of both lengths, as it costs the
  // same either way.
  const size_t exponentLength = n + (n > 1 ? 1 : 0) + 2 + exponentDigits;
  size_t plainLength;
  if (exponent >= 0) {
    const size_t integerDigits = absExponent + 1;
    // With exponent 3 there are four integer digits, so "15" is padded to 1500 and takes 4. Only
    // digits left over for a fraction add a point.
    plainLength = n > integerDigits ? n + 1 : integerDigits;
  } else {
    // "0.", the zeros after the point, then the digits: 0.0015 has exponent -3 and takes 2 + 2 + 2
    // = 6.
    plainLength = 2 + (absExponent - 1) + n;
  }

  size_t length = 0;
  if (negative) {
    text[length++] = '-';
  }
  // A tie goes to the plain form: 10000 and 1e+04 both take 5, so 10000 is written, while 100000
  // takes 6 and becomes 1e+05.
  if (plainLength <= exponentLength) {
    if (exponent >= 0) {
      const size_t integerDigits = absExponent + 1;
      for (size_t i = 0; i < integerDigits; ++i) {
        text[length++] = i < n ? digits[i] : '0';
      }
      if (n > integerDigits) {
        text[length++] = '.';
        for (size_t i = integerDigits; i < n; ++i) {
          text[length++] = digits[i];
        }
      }
    } else {
      text[length++] = '0';
      text[length++] = '.';
      for (size_t i = 1; i < absExponent; ++i) {
        text[length++] = '0';
      }
      for (size_t i = 0; i < n; ++i) {
        text[length++] = digits[i];
      }
    }
  } else {
    text[length++] = digits[0];
    if (n > 1) {
      text[length++] = '.';
      for (size_t i = 1; i < n; ++i) {
        text[length++] = digits[i];
      }
    }
    text[length++] = 'e';
    text[length++] = exponent < 0 ? '-' : '+';
    if (exponentDigits == 3) {
      text[length++] = static_cast<char>('0' + absExponent / 100);
    }
    // The tens digit is written even when it is 0, which gives the two-digit minimum counted
    // above: exponent 5 becomes "05".
    text[length++] = static_cast<char>('0' + absExponent / 10 % 10);
    text[length++] = static_cast<char>('0' + absExponent % 10);
  }
  text[length] = '\0';
  return length;
}

bool isWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Bytes that can belong to a number strtod accepts: signs, digits, the decimal
// point, exponent and hexadecimal letters, "inf", "infinity" and "nan(...)".
bool isNumberByte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' ||
         c == '-' || c == '_' || c == '(' || c == ')';
}

// The "C" locale for number conversion, whatever locale the process has set.
// Created once and kept for the life of the process.
locale_t numberLocale() {
  // A failed creation is kept as well, as a null locale, which parseNumber checks for.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

// Numbers up to this many bytes convert from a copy on the stack.
constexpr size_t kNumberStackBytes = 64;

}  // namespace

// Works like snprintf: it returns the full length even when the text was cut, so a result of size
// or more means truncation. 1500 with size 4 stores "150" and returns 4. With size 0 nothing is
// written.
size_t formatShortestNumber(double value, char* buf, size_t size) {
  char text[kShortestNumberMaxLength + 1];
  const size_t length = formatShortest(value, text);
  if (size > 0) {
    const size_t copied = length < size - 1 ? length : size - 1;
    std::memcpy(buf, text, copied);
    buf[copied] = '\0';
  }
  return length;
}

std::string& jsonAppendNumber(std::string& out, double value) {
  char text[kShortestNumberMaxLength + 1];
  const size_t length = formatShortest(value, text);
  out.append(text, length);
  return out;
}

void jsonAppendQuoted(std::string& out, const char* text) {
  out.push_back('"');
  // A null text gives an empty pair of quotes, not the word null.
  if (text != nullptr) {
    for (const char* p = text; *p != '\0'; ++p) {
      if (*p == '"' || *p == '\\') {
        out.push_back('\\');
      }
      out.push_back(*p);
    }
  }
  out.push_back('"');
}

void base64Append(std::string& out, const uint8_t* data, size_t size) {
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    // Three bytes form 24 bits, read out as four groups of six from the top: 77, 97, 110 become
    // "TWFu".
    const uint32_t bits = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out.push_back(kBase64Alphabet[(bits >> 18) & 63]);
    out.push_back(kBase64Alphabet[(bits >> 12) & 63]);
    out.push_back(kBase64Alphabet[(bits >> 6) & 63]);
    out.push_back(kBase64Alphabet[bits & 63]);
  }
  const size_t rest = size - i;
  // One leftover byte fills two characters, the second padded with four zero bits; two bytes fill
  // three. Equals signs complete the group of four.
  if (rest == 1) {
    const uint32_t bits = uint32_t{data[i]} << 16;
    out.push_back(kBase64Alphabet[(bits >> 18) & 63]);
    out.push_back(kBase64Alphabet[(bits >> 12) & 63]);
    out.append("==");
  } else if (rest == 2) {
    const uint32_t bits = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
    out.push_back(kBase64Alphabet[(bits >> 18) & 63]);
    out.push_back(kBase64Alphabet[(bits >> 12) & 63]);
    out.push_back(kBase64Alphabet[(bits >> 6) & 63]);
    out.push_back('=');
  }
}

int base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') {
    return c - 'A';
  }
  if (c >= 'a' && c <= 'z') {
    return c - 'a' + 26;
  }
  if (c >= '0' && c <= '9') {
    return c - '0' + 52;
  }
  if (c == '+') {
    return 62;
  }
  if (c == '/') {
    return 63;
  }
  // The padding sign also ends up here, so base64Decode must handle it before asking for a digit.
  return -1;
}

// A wrong length or a result above maxSize is refused before out is touched. A bad character found
// later leaves out with the bytes decoded so far.
bool base64Decode(std::string_view text, std::vector<uint8_t>& out, size_t maxSize) {
  const size_t length = text.size();
  if (length % 4 != 0) {
    return false;
  }
  // Beyond this point there are at least four characters, so looking at the last two is within
  // bounds.
  if (length == 0) {
    out.clear();
    return true;
  }
  size_t fill = 0;
  if (text[length - 1] == '=') {
    fill = text[length - 2] == '=' ? 2 : 1;
  }
  // Eight characters with one padding sign give 3 * 2 - 1 = 5 bytes. The size is known before
  // decoding, so the limit is checked before memory is reserved.
  const size_t expected = 3 * (length / 4) - fill;
  if (expected > maxSize) {
    return false;
  }
  out.clear();
  out.reserve(expected);
  for (size_t group = 0; group < length; group += 4) {
    const bool last = group + 4 == length;
    uint32_t bits = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = text[group + k];
      int value;
      if (c == '=') {
        // Padding only closes the last group, and once started it runs to the
        // group's end: "AB=C" is as malformed as "A=BC".
        if (!last || k < 2 || (k == 2 && text[group + 3] != '=')) {
          return false;
        }
        value = 0;
      } else {
        value = base64Digit(c);
        if (value < 0) {
          return false;
        }
      }
      bits = (bits << 6) | static_cast<uint32_t>(value);
    }
    // Stopping at the expected size drops the bytes that stand for padding: "TWE=" yields only 77
    // and 97.
    for (int shift = 16; shift >= 0 && out.size() < expected; shift -= 8) {
      out.push_back(static_cast<uint8_t>((bits >> shift) & 0xFF));
    }
  }
  return out.size() == expected;
}

void skipWhitespace(Reader& reader) {
  while (reader.pos < reader.end && isWhitespace(*reader.pos)) {
    ++reader.pos;
  }
}

bool consumeByte(Reader& reader, char c) {
  skipWhitespace(reader);
  if (reader.pos < reader.end && *reader.pos == c) {
    ++reader.pos;
    return true;
  }
  return false;
}

bool peekByte(Reader& reader, char c) {
  skipWhitespace(reader);
  return reader.pos < reader.end && *reader.pos == c;
}

// Appends the decoded text to out without clearing it; a null out only skips the string. A string
// that never closes returns false, with its text so far already appended.
bool parseString(Reader& reader, std::string* out) {
  skipWhitespace(reader);
  if (reader.pos >= reader.end || *reader.pos != '"') {
    return false;
  }
  ++reader.pos;
  while (reader.pos < reader.end) {
    const char c = *reader.pos++;
    if (c == '"') {
      return true;
    }
    if (c != '\\') {
      if (out != nullptr) {
        out->push_back(c);
      }
      continue;
    }
    if (reader.pos >= reader.end) {
      return false;
    }
    const char escaped = *reader.pos++;
    char decoded = escaped;
    switch (escaped) {
      case 'b':
        decoded = '\b';
        break;
      case 'f':
        decoded = '\f';
        break;
      case 'n':
        decoded = '\n';
        break;
      case 'r':
        decoded = '\r';
        break;
      case 't':
        decoded = '\t';
        break;
      case 'u':
        for (int k = 0; k < 4 && reader.pos < reader.end; ++k) {
          ++reader.pos;
        }
        decoded = '?';
        break;
      // Quote, backslash and slash stand for themselves, as does a character with no escape
      // meaning.
      default:
        break;
    }
    if (out != nullptr) {
      out->push_back(decoded);
    }
  }
  return false;
}

bool parseNumber(Reader& reader, double* out) {
  skipWhitespace(reader);
  const char* start = reader.pos;
  if (start >= reader.end) {
    return false;
  }
  // After an optional sign strtod needs a digit, a point, or the first letter
  // of "inf" or "nan"; anything else converts nothing, so no copy is made.
  const char* first = start;
  if (*first == '+' || *first == '-') {
    ++first;
  }
  if (first >= reader.end) {
    return false;
  }
  const char lead = *first;
  if (!((lead >= '0' && lead <= '9') || lead == '.' || lead == 'i' || lead == 'I' || lead == 'n' ||
        lead == 'N')) {
    return false;
  }
  // strtod never reads past the first byte that cannot belong to a number, so
  // converting a NUL-terminated copy of the run of such bytes gives exactly
  // what it would give on the whole text, and nothing past the end is read.
  const size_t available = static_cast<size_t>(reader.end - start);
  size_t runLength = 0;
  while (runLength < available && isNumberByte(start[runLength])) {
    ++runLength;
  }
  const locale_t locale = numberLocale();
  // Failing is preferred to the process locale, where the decimal point might be a comma.
  if (locale == static_cast<locale_t>(0)) {
    return false;
  }

  char stackCopy[kNumberStackBytes];
  std::unique_ptr<char[]> heapCopy;
  char* copy = stackCopy;
  // The terminator needs a byte too, so 63 characters are the most that fit on the stack; 64
  // already go to the heap.
  if (runLength >= kNumberStackBytes) {
    heapCopy = std::make_unique<char[]>(runLength + 1);
    copy = heapCopy.get();
  }
  std::memcpy(copy, start, runLength);
  copy[runLength] = '\0';

  char* stop = copy;
  const double value = strtod_l(copy, &stop, locale);
  const size_t consumed = static_cast<size_t>(stop - copy);
  // The first letter can look right without a number following, as in "-." or "in"; pos then stays
  // at the start of the token.
  if (consumed == 0) {
    return false;
  }
  // Advances by what strtod used, not by the copied run: from "12abc" it takes 12 and leaves pos
  // at the "a" for the caller to judge.
  reader.pos = start + consumed;
  if (out != nullptr) {
    *out = value;
  }
  return true;
}

namespace {

bool consumeWord(Reader& reader, const char* word, size_t length) {
  // The remaining length is tested first so that memcmp stays inside the input. A mismatch leaves
  // pos alone, which lets skipValue try "nan" as a number after "null" failed.
  if (static_cast<size_t>(reader.end - reader.pos) < length || std::memcmp(reader.pos, word, length) != 0) {
    return false;
  }
  reader.pos += length;
  return true;
}

}  // namespace

bool skipValue(Reader& reader, int depth) {
  skipWhitespace(reader);
  // Each nested array or object adds 1 to depth, so this limit bounds the recursion on deeply
  // nested input.
  if (depth > kJsonMaxDepth || reader.pos >= reader.end) {
    return false;
  }
  switch (*reader.pos) {
    case '"':
      return parseString(reader, nullptr);
    case '[':
      ++reader.pos;
      // The empty array is handled first because the loop demands a value at the start and after
      // each comma; "[1,]" therefore fails.
      if (consumeByte(reader, ']')) {
        return true;
      }
      do {
        if (!skipValue(reader, depth + 1)) {
          return false;
        }
      } while (consumeByte(reader, ','));
      return consumeByte(reader, ']');
    case '{':
      ++reader.pos;
      if (consumeByte(reader, '}')) {
        return true;
      }
      do {
        // Keys are skipped without being stored, so duplicates pass unnoticed.
        if (!parseString(reader, nullptr) || !consumeByte(reader, ':') || !skipValue(reader, depth + 1)) {
          return false;
        }
      } while (consumeByte(reader, ','));
      return consumeByte(reader, '}');
    case 't':
      return consumeWord(reader, "true", 4);
    case 'f':
      return consumeWord(reader, "false", 5);
    case 'n':
      // "nan" is a number to strtod; only the exact word "null" is a literal.
      if (consumeWord(reader, "null", 4)) {
        return true;
      }
      return parseNumber(reader, nullptr);
    default:
      return parseNumber(reader, nullptr);
  }
}

}  // namespace quarn
