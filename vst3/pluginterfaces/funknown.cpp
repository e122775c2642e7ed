/*
 * Converts 16-byte IDs to and from text and fills them with random bytes. The text forms go
 * through the four 32-bit words rather than the stored bytes, so an ID reads the same under either
 * byte layout. Both parsers decode into local words and store them only after the whole string has
 * passed, so a failed parse leaves the ID as it was.
 */
#include "vst3/pluginterfaces/funknown.h"

#include <cstdio>
#include <random>

namespace Steinberg {
namespace {

int hexValue(char8 c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

// Reads `digits` hex digits at `text` into `value`; false on any non-hex character.
bool readHex(const char8* text, int digits, uint32& value) {
  value = 0;
  for (int i = 0; i < digits; ++i) {
    const int digit = hexValue(text[i]);
    if (digit < 0) {
      return false;
    }
    // Moves the earlier digits up four bits: "1F" gives 1, then 0x10 | 15 = 0x1F. Eight digits
    // fill the 32 bits exactly.
    value = (value << 4) | static_cast<uint32>(digit);
  }
  return true;
}

}  // namespace

// std::random_device may throw when built or read; that ends as false, with some words possibly
// overwritten already. An all-zero draw also returns false, because zero marks the invalid ID.
bool FUID::generate() {
  try {
    std::random_device source;
    for (int i = 0; i < 16; i += 4) {
      const uint32 word = source();
      std::memcpy(data + i, &word, 4);
    }
  } catch (...) {
    return false;
  }
  return isValid();
}

void FUID::toString(char8* string) const {
  if (string == nullptr) {
    return;
  }
  std::snprintf(string, 33, "%08X%08X%08X%08X", static_cast<unsigned>(getLong1()),
                static_cast<unsigned>(getLong2()), static_cast<unsigned>(getLong3()),
                static_cast<unsigned>(getLong4()));
}

bool FUID::fromString(const char8* string) {
  if (string == nullptr || std::strlen(string) != 32) {
    return false;
  }
  uint32 words[4];
  for (int i = 0; i < 4; ++i) {
    if (!readHex(string + 8 * i, 8, words[i])) {
      return false;
    }
  }
  from4Int(words[0], words[1], words[2], words[3]);
  return true;
}

void FUID::toRegistryString(char8* string) const {
  if (string == nullptr) {
    return;
  }
  // The dashes split the middle words: 0x30994752 in l2 prints as 3099-4752. The last group of 12
  // digits joins the low half of l3 to l4.
  const uint32 l2 = getLong2();
  const uint32 l3 = getLong3();
  std::snprintf(string, 39, "{%08X-%04X-%04X-%04X-%04X%08X}", static_cast<unsigned>(getLong1()),
                static_cast<unsigned>(l2 >> 16), static_cast<unsigned>(l2 & 0xFFFFu),
                static_cast<unsigned>(l3 >> 16), static_cast<unsigned>(l3 & 0xFFFFu),
                static_cast<unsigned>(getLong4()));
}

bool FUID::fromRegistryString(const char8* string) {
  // The length test must come before the fixed positions, so that index 37 is known to lie inside
  // the string.
  if (string == nullptr || std::strlen(string) != 38 || string[0] != '{' || string[9] != '-' ||
      string[14] != '-' || string[19] != '-' || string[24] != '-' || string[37] != '}') {
    return false;
  }
  uint32 l1 = 0, l2High = 0, l2Low = 0, l3High = 0, l3Low = 0, l4 = 0;
  if (!readHex(string + 1, 8, l1) || !readHex(string + 10, 4, l2High) || !readHex(string + 15, 4, l2Low) ||
      !readHex(string + 20, 4, l3High) || !readHex(string + 25, 4, l3Low) || !readHex(string + 29, 8, l4)) {
    return false;
  }
  from4Int(l1, (l2High << 16) | l2Low, (l3High << 16) | l3Low, l4);
  return true;
}

}  // namespace Steinberg
