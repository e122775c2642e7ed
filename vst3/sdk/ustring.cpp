/*
 * Implements bounded UTF-16 string operations, number parsing and printing, and conversion between
 * UTF-8 and UTF-16. UString works in place on a buffer it does not own, and a size of 0, which the
 * constructor also sets for a null buffer, turns its writes into no-ops. Numbers take a detour
 * through a small char array, because the standard parsers and printers used here work on 8-bit
 * text. The quarn functions decode to whole code points, so surrogate pairs and malformed input
 * are handled there and not in UString.
 */
#include "vst3/sdk/ustring.h"

#include <locale.h>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdlib>

namespace Steinberg {
namespace {

// Numbers are never longer than this; longer text is read from its start.
constexpr int32 kNumberTextSize = 256;

// The locale is created once, on first use, and kept for the life of the process. newlocale can
// fail and return null, which scanFloat checks for.
locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

// The ASCII prefix of a UTF-16 text (up to the first non-ASCII unit), for number parsing.
void asciiPrefix(const char16* text, int32 size, char (&out)[kNumberTextSize]) {
  // Stops at 255 characters so that the terminator still fits. Text such as "12" followed by a
  // non-ASCII unit gives "12", which still parses.
  int32 length = 0;
  while (length < size && length + 1 < kNumberTextSize && text[length] != 0 && text[length] < 0x80) {
    out[length] = static_cast<char>(text[length]);
    ++length;
  }
  out[length] = 0;
}

}  // namespace

int32 UString::getLength() const {
  int32 length = 0;
  // The size test comes first, so a buffer without a terminator is not read past its end; its
  // length is then the full capacity.
  while (length < thisSize && thisBuffer[length] != 0) {
    ++length;
  }
  return length;
}

UString& UString::assign(const char16* src, int32 srcSize) {
  if (thisSize == 0) {
    return *this;
  }
  int32 length = 0;
  if (src != nullptr) {
    // One unit is held back for the terminator: a buffer of 128 takes at most 127 units, whether
    // srcSize is negative or too large. A null source skips the loop and leaves an empty string.
    const int32 limit = srcSize < 0 || srcSize > thisSize - 1 ? thisSize - 1 : srcSize;
    while (length < limit && src[length] != 0) {
      thisBuffer[length] = src[length];
      ++length;
    }
  }
  thisBuffer[length] = 0;
  return *this;
}

UString& UString::append(const char16* src, int32 srcSize) {
  const int32 length = getLength();
  // Appending is an assign into the tail that begins at the terminator. With 8 units and a length
  // of 5, the tail has 3, room for 2 more units and the new terminator. A full buffer without a
  // terminator has no tail and is left alone.
  if (length < thisSize) {
    UString(thisBuffer + length, thisSize - length).assign(src, srcSize);
  }
  return *this;
}

const UString& UString::copyTo(char16* dst, int32 dstSize) const {
  // Passing thisSize as the source limit keeps the copy inside this buffer even when it holds no
  // terminator.
  UString(dst, dstSize).assign(thisBuffer, thisSize);
  return *this;
}

UString& UString::fromAscii(const char* src, int32 srcSize) {
  if (thisSize == 0) {
    return *this;
  }
  int32 length = 0;
  if (src != nullptr) {
    const int32 limit = srcSize < 0 || srcSize > thisSize - 1 ? thisSize - 1 : srcSize;
    while (length < limit && src[length] != 0) {
      // Without the step through unsigned char, a byte such as 0xE9 would be sign-extended to
      // 0xFFE9 where char is signed; this way it becomes 0x00E9.
      thisBuffer[length] = static_cast<char16>(static_cast<unsigned char>(src[length]));
      ++length;
    }
  }
  thisBuffer[length] = 0;
  return *this;
}

const UString& UString::toAscii(char* dst, int32 dstSize) const {
  if (dst == nullptr || dstSize <= 0) {
    return *this;
  }
  int32 length = 0;
  while (length < thisSize && length + 1 < dstSize && thisBuffer[length] != 0) {
    dst[length] = static_cast<char>(thisBuffer[length] & 0xFF);
    ++length;
  }
  dst[length] = 0;
  return *this;
}

bool UString::scanFloat(double& value) const {
  if (thisSize == 0) {
    return false;
  }
  char text[kNumberTextSize];
  asciiPrefix(thisBuffer, thisSize, text);
  char* end = nullptr;
  const locale_t locale = cLocale();
  // The explicit "C" locale keeps the decimal separator a point, so "0.5" is not cut to 0 under a
  // host locale that uses a comma.
  const double parsed =
      locale != static_cast<locale_t>(nullptr) ? strtod_l(text, &end, locale) : std::strtod(text, &end);
  // An end pointer still at the start means no digits were read. The caller's value is then left
  // untouched.
  if (end == text) {
    return false;
  }
  value = parsed;
  return true;
}

bool UString::scanInt(int64& value) const {
  if (thisSize == 0) {
    return false;
  }
  char text[kNumberTextSize];
  asciiPrefix(thisBuffer, thisSize, text);
  char* end = nullptr;
  // strtoll sets errno on overflow but does not reset it on success, so an old ERANGE would
  // otherwise reject a valid number.
  errno = 0;
  const long long parsed = std::strtoll(text, &end, 10);
  if (end == text || errno == ERANGE) {
    return false;
  }
  value = parsed;
  return true;
}

bool UString::printFloat(double value, int32 precision) {
  char text[kNumberTextSize];
  // Limits the decimals to 0..64, which leaves most of the 256 characters for the integer part.
  if (precision < 0) {
    precision = 0;
  } else if (precision > 64) {
    precision = 64;
  }
  // The end passed in leaves one character for the terminator, which to_chars does not write. A
  // value like 1e300 needs 301 digits before the point, does not fit, and gives an empty string
  // and false.
  const auto result =
      std::to_chars(text, text + kNumberTextSize - 1, value, std::chars_format::fixed, precision);
  if (result.ec != std::errc()) {
    assign(u"");
    return false;
  }
  *result.ptr = 0;
  fromAscii(text);
  return true;
}

bool UString::printInt(int64 value) {
  // The longest int64 text is 20 characters including the sign, so this conversion cannot run out
  // of room and its error code needs no check.
  char text[32];
  const auto result = std::to_chars(text, text + sizeof(text) - 1, value);
  *result.ptr = 0;
  fromAscii(text);
  return true;
}

}  // namespace Steinberg

namespace quarn {

using Steinberg::char16;
using Steinberg::int32;

std::u16string utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // No sequence yields more units than it has bytes (four bytes give two units), so this one
  // reservation is enough.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The defaults cover bytes that cannot start a sequence (0x80 to 0xC1 and 0xF5 upwards): one
    // U+FFFD, one byte consumed.
    char32_t code = 0xFFFD;
    std::size_t length = 1;
    std::size_t extra = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
      code = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      code = lead & 0x1Fu;
      minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      code = lead & 0x0Fu;
      minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      code = lead & 0x07u;
      minimum = 0x10000;
    }
    if (extra > 0) {
      std::size_t got = 0;
      // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82 and ends as
      // 0x20AC. The loop stops at the first byte that is not a continuation or at the end of the
      // text.
      while (got < extra && i + 1 + got < text.size() &&
             (static_cast<unsigned char>(text[i + 1 + got]) & 0xC0u) == 0x80u) {
        code = (code << 6) | (static_cast<unsigned char>(text[i + 1 + got]) & 0x3Fu);
        ++got;
      }
      // The minimum rejects overlong forms, such as E0 80 80 for 0; surrogates and values above
      // 0x10FFFF are refused as well.
      if (got == extra && code >= minimum && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
        length = 1 + extra;
      } else {
        code = 0xFFFD;
        // Skips only the bytes that belonged to the broken sequence. In E2 82 41 two bytes become
        // one U+FFFD and the 41 is still read as "A".
        length = 1 + got;
      }
    }
    if (code >= 0x10000) {
      // A surrogate pair carries 20 bits: 0x1F600 becomes 0xF600, whose top ten bits give D83D and
      // low ten bits DE00.
      code -= 0x10000;
      out.push_back(static_cast<char16>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16>(0xDC00 + (code & 0x3FFu)));
    } else {
      out.push_back(static_cast<char16>(code));
    }
    i += length;
  }
  return out;
}

std::string utf16ToUtf8(const char16* text, int32 maxUnits) {
  std::string out;
  if (text == nullptr) {
    return out;
  }
  for (int32 i = 0; (maxUnits < 0 || i < maxUnits) && text[i] != 0; ++i) {
    char32_t code = text[i];
    // The next unit is read only inside maxUnits; without a limit it is at worst the terminator. A
    // high surrogate cut off by the limit falls through to the U+FFFD branch.
    if (code >= 0xD800 && code <= 0xDBFF && (maxUnits < 0 || i + 1 < maxUnits) && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = 0xFFFD;
    }
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return out;
}

void copyUtf16(char16* field, int32 capacity, std::u16string_view text) {
  if (field == nullptr || capacity <= 0) {
    return;
  }
  std::size_t length = text.size() < static_cast<std::size_t>(capacity - 1)
                           ? text.size()
                           : static_cast<std::size_t>(capacity - 1);
  // Applies only when the text was cut. With capacity 4 and "ab" plus a surrogate pair, the first
  // limit of 3 would keep half the pair, so the length drops to 2.
  if (length > 0 && length < text.size() && text[length - 1] >= 0xD800 && text[length - 1] <= 0xDBFF) {
    --length;
  }
  for (std::size_t i = 0; i < length; ++i) {
    field[i] = text[i];
  }
  // Since length is at most capacity - 1, this loop writes at least one zero, which is the
  // terminator, and clears old contents behind it.
  for (std::size_t i = length; i < static_cast<std::size_t>(capacity); ++i) {
    field[i] = 0;
  }
}

}  // namespace quarn
