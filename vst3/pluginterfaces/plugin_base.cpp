/*
 * Fills the fixed-size text and ID fields of the factory and class records. The constructors pass
 * each text through one bounded copy, and fromAscii builds the UTF-16 record from a version-2 one,
 * copying the 8-bit fields and widening the rest. Each field is written to its end, so no earlier
 * content remains, and overlong text is cut without an error.
 */
#include "vst3/pluginterfaces/plugin_base.h"

namespace Steinberg {
namespace {

// Copies text into a fixed field, cut to size - 1 and NUL-terminated; the rest of the field is zero.
template <class Dest, class Source, std::size_t size>
void copyField(Dest (&field)[size], const Source* text) {
  std::size_t length = 0;
  if (text != nullptr) {
    // The + 1 keeps the last element free for the NUL, so a 64-element name holds at most 63
    // characters. Null text skips the loop and gives an empty field.
    while (length + 1 < size && text[length] != 0) {
      field[length] = static_cast<Dest>(text[length]);
      ++length;
    }
  }
  // Starting at `length` makes this loop write the terminator as well as the padding.
  for (std::size_t i = length; i < size; ++i) {
    field[i] = 0;
  }
}

// The 8-bit to UTF-16 widening of class records: one unit per byte, bytes taken as unsigned.
template <std::size_t size>
void widenField(char16 (&field)[size], const char8* text) {
  // There is no null check because fromAscii passes only array members of a record.
  std::size_t length = 0;
  while (length + 1 < size && text[length] != 0) {
    // Without the step through unsigned char, byte 0xE9 would become 0xFFE9 instead of 0x00E9
    // where char is signed. UTF-8 sequences are not decoded; each byte becomes its own unit.
    field[length] = static_cast<char16>(static_cast<unsigned char>(text[length]));
    ++length;
  }
  for (std::size_t i = length; i < size; ++i) {
    field[i] = 0;
  }
}

void copyId(TUID dest, const TUID source) {
  // A null ID is stored as 16 zero bytes, the invalid ID. The size is taken from TUID because
  // `dest` is a pointer here and its own sizeof would be 8.
  if (source != nullptr) {
    std::memcpy(dest, source, sizeof(TUID));
  } else {
    std::memset(dest, 0, sizeof(TUID));
  }
}

}  // namespace

PFactoryInfo::PFactoryInfo(const char8* vendorText, const char8* urlText, const char8* emailText,
                           int32 factoryFlags)
    : flags(factoryFlags | kUnicode) {
  copyField(vendor, vendorText);
  copyField(url, urlText);
  copyField(email, emailText);
}

PClassInfo::PClassInfo(const TUID classId, int32 classCardinality, const char8* categoryText,
                       const char8* nameText)
    : cardinality(classCardinality) {
  copyId(cid, classId);
  copyField(category, categoryText);
  copyField(name, nameText);
}

PClassInfo2::PClassInfo2(const TUID classId, int32 classCardinality, const char8* categoryText,
                         const char8* nameText, int32 flags, const char8* subCategoriesText,
                         const char8* vendorText, const char8* versionText, const char8* sdkVersionText)
    : cardinality(classCardinality), classFlags(static_cast<uint32>(flags)) {
  copyId(cid, classId);
  copyField(category, categoryText);
  copyField(name, nameText);
  copyField(subCategories, subCategoriesText);
  copyField(vendor, vendorText);
  copyField(version, versionText);
  copyField(sdkVersion, sdkVersionText);
}

// The wide texts are already UTF-16, so copyField moves them unit by unit; its element types are
// deduced separately for each field.
PClassInfoW::PClassInfoW(const TUID classId, int32 classCardinality, const char8* categoryText,
                         const char16* nameText, int32 flags, const char8* subCategoriesText,
                         const char16* vendorText, const char16* versionText, const char16* sdkVersionText)
    : cardinality(classCardinality), classFlags(static_cast<uint32>(flags)) {
  copyId(cid, classId);
  copyField(category, categoryText);
  copyField(name, nameText);
  copyField(subCategories, subCategoriesText);
  copyField(vendor, vendorText);
  copyField(version, versionText);
  copyField(sdkVersion, sdkVersionText);
}

void PClassInfoW::fromAscii(const PClassInfo2& ci2) {
  std::memcpy(cid, ci2.cid, sizeof(TUID));
  cardinality = ci2.cardinality;
  copyField(category, ci2.category);
  // Source and destination fields have the same element count, 64 here, so a terminated name is
  // widened without being cut.
  widenField(name, ci2.name);
  classFlags = ci2.classFlags;
  copyField(subCategories, ci2.subCategories);
  widenField(vendor, ci2.vendor);
  widenField(version, ci2.version);
  widenField(sdkVersion, ci2.sdkVersion);
}

}  // namespace Steinberg
