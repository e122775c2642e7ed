// UTF-16 string helpers: UString over a caller's buffer, UString128 with its own buffer, and UTF-8
// conversions.
//
// Copies never overrun the destination and always leave it NUL-terminated (the text is cut to the
// capacity - 1). The 8-bit copies are for ASCII: each byte becomes one unit (bytes taken as unsigned),
// without UTF-8 decoding; use quarn::utf8ToUtf16 for UTF-8 text. Numbers are printed and read in the
// "C" locale whatever locale the host set.
#pragma once

#include <string>
#include <string_view>

#include "vst3/pluginterfaces/vst_types.h"

namespace Steinberg {

// A UTF-16 string in a caller-supplied buffer of `size` units (not bytes).
class UString {
 public:
  UString(char16* buffer, int32 size)
      : thisBuffer(buffer), thisSize(buffer != nullptr && size > 0 ? size : 0) {}

  int32 getSize() const { return thisSize; }
  operator const char16*() const { return thisBuffer; }

  // Units before the terminator (at most the capacity).
  int32 getLength() const;

  // Copies at most `srcSize` units (all when negative), stopping at the source's terminator.
  UString& assign(const char16* src, int32 srcSize = -1);
  UString& append(const char16* src, int32 srcSize = -1);
  const UString& copyTo(char16* dst, int32 dstSize) const;

  UString& fromAscii(const char* src, int32 srcSize = -1);
  UString& assign(const char* src, int32 srcSize = -1) { return fromAscii(src, srcSize); }
  // Keeps the low byte of each unit.
  const UString& toAscii(char* dst, int32 dstSize) const;

  // Reads a number at the start of the text (leading white space skipped, trailing text ignored).
  bool scanFloat(double& value) const;
  bool scanInt(int64& value) const;
  // Writes the number as "%.*f" / "%lld" would in the "C" locale.
  bool printFloat(double value, int32 precision = 4);
  bool printInt(int64 value);

 protected:
  char16* thisBuffer;
  int32 thisSize;
};

template <int32 maxSize>
class UStringBuffer : public UString {
 public:
  UStringBuffer() : UString(data, maxSize) { data[0] = 0; }
  explicit UStringBuffer(const char16* src, int32 srcSize = -1) : UStringBuffer() { assign(src, srcSize); }
  explicit UStringBuffer(const char* src, int32 srcSize = -1) : UStringBuffer() { fromAscii(src, srcSize); }

 private:
  char16 data[maxSize];
};

using UString128 = UStringBuffer<128>;
using UString256 = UStringBuffer<256>;

}  // namespace Steinberg

// An ASCII literal as a temporary UTF-16 string.
#define USTRING(asciiString) Steinberg::UString256(asciiString)
// Capacity in units of a char16 array.
#define USTRINGSIZE(var) static_cast<Steinberg::int32>(sizeof(var) / sizeof(Steinberg::char16))

namespace quarn {

// UTF-8 to UTF-16; malformed sequences become U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);
// UTF-16 (up to the first NUL, at most `maxUnits` units when not negative) to UTF-8; unpaired
// surrogates become U+FFFD.
std::string utf16ToUtf8(const Steinberg::char16* text, Steinberg::int32 maxUnits = -1);

// Copies UTF-16 text into a fixed field of `capacity` units: at most capacity - 1 units, never
// splitting a surrogate pair, NUL-terminated, the rest of the field zeroed.
void copyUtf16(Steinberg::char16* field, Steinberg::int32 capacity, std::u16string_view text);

}  // namespace quarn
