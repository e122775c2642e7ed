/*
 * Holds parameter values in the normalized range 0 to 1 and converts them to plain numbers, list
 * entries and text. The base class treats plain and normalized as the same; the range and list
 * classes override the conversions, and their text functions go through them. An accepted change
 * is stored first and then announced through changed. The container owns the parameters in
 * insertion order and finds them by ID through a map of positions.
 */
#include "vst3/sdk/parameters.h"

#include <cmath>

#include "vst3/sdk/ustring.h"

namespace Steinberg {
namespace Vst {
namespace {

// The step index of a normalized value: min(steps, int(norm x (steps + 1))), never below 0.
int32 stepIndex(ParamValue normalized, int32 steps) {
  if (!(normalized > 0.)) {
    return 0;  // also NaN
  }
  // Splits the range into steps + 1 equal bands. With 3 steps, 0.5 scales to 2 and gives index 2,
  // while 1.0 scales to 4 and is capped at 3.
  const double scaled = normalized * (steps + 1);
  return scaled >= steps ? steps : static_cast<int32>(scaled);
}

void fillInfo(ParameterInfo& info, const TChar* title, ParamID tag, const TChar* units,
              ParamValue defaultNormalized, int32 stepCount, int32 flags, UnitID unitID,
              const TChar* shortTitle) {
  info = ParameterInfo{};
  info.id = tag;
  UString(info.title, USTRINGSIZE(info.title)).assign(title);
  UString(info.shortTitle, USTRINGSIZE(info.shortTitle)).assign(shortTitle);
  UString(info.units, USTRINGSIZE(info.units)).assign(units);
  info.stepCount = stepCount;
  info.defaultNormalizedValue = defaultNormalized;
  info.unitId = unitID;
  info.flags = flags;
}

// Reads at most 128 characters, so a buffer without a terminator is not overrun; null gives an
// empty string.
std::u16string fromString128(const TChar* string) {
  std::u16string text;
  if (string != nullptr) {
    for (int32 i = 0; i < 128 && string[i] != 0; ++i) {
      text.push_back(string[i]);
    }
  }
  return text;
}

}  // namespace

Parameter::Parameter() : info{} {}

Parameter::Parameter(const ParameterInfo& paramInfo)
    : info(paramInfo), valueNormalized(paramInfo.defaultNormalizedValue) {}

Parameter::Parameter(const TChar* title, ParamID tag, const TChar* units, ParamValue defaultValueNormalized,
                     int32 stepCount, int32 flags, UnitID unitID, const TChar* shortTitle)
    : valueNormalized(defaultValueNormalized) {
  fillInfo(info, title, tag, units, defaultValueNormalized, stepCount, flags, unitID, shortTitle);
}

Parameter::~Parameter() = default;

// Returns true only when the stored value changes. With 1.0 stored, setting 1.5 clamps to 1.0,
// returns false and tells no dependent.
bool Parameter::setNormalized(ParamValue v) {
  if (std::isnan(v)) {
    return false;
  }
  if (v > 1.) {
    v = 1.;
  } else if (v < 0.) {
    v = 0.;
  }
  if (v == valueNormalized) {
    return false;
  }
  valueNormalized = v;
  // Comes after the store, so a dependent that reads the parameter in its update sees the new
  // value.
  changed();
  return true;
}

void Parameter::toString(ParamValue normalized, String128 string) const {
  if (string == nullptr) {
    return;
  }
  UString text(string, 128);
  if (info.stepCount == 1) {
    text.fromAscii(normalized > 0.5 ? "On" : "Off");
  } else if (!text.printFloat(normalized, precision)) {
    text.assign(u"");
  }
}

bool Parameter::fromString(const TChar* string, ParamValue& normalized) const {
  if (string == nullptr) {
    return false;
  }
  return UString(const_cast<TChar*>(string), 128).scanFloat(normalized);
}

ParamValue Parameter::toPlain(ParamValue normalized) const {
  return normalized;
}

ParamValue Parameter::toNormalized(ParamValue plainValue) const {
  return plainValue;
}

RangeParameter::RangeParameter(const ParameterInfo& paramInfo, ParamValue min, ParamValue max)
    : Parameter(paramInfo), minPlain(min), maxPlain(max) {}

RangeParameter::RangeParameter(const TChar* title, ParamID tag, const TChar* units, ParamValue min,
                               ParamValue max, ParamValue defaultValuePlain, int32 stepCount, int32 flags,
                               UnitID unitID, const TChar* shortTitle)
    : minPlain(min), maxPlain(max) {
  // The default goes in as 0 first, because toNormalized needs the step count that fillInfo sets.
  // For a range of -10 to 10 without steps, a plain default of 5 then becomes 0.75.
  fillInfo(info, title, tag, units, 0., stepCount, flags, unitID, shortTitle);
  info.defaultNormalizedValue = valueNormalized = toNormalized(defaultValuePlain);
}

void RangeParameter::toString(ParamValue normalized, String128 string) const {
  if (string == nullptr) {
    return;
  }
  if (info.stepCount > 1) {
    UString(string, 128).printInt(static_cast<int64>(toPlain(normalized)));
  } else {
    Parameter::toString(toPlain(normalized), string);
  }
}

bool RangeParameter::fromString(const TChar* string, ParamValue& normalized) const {
  if (string == nullptr) {
    return false;
  }
  const UString text(const_cast<TChar*>(string), 128);
  if (info.stepCount > 1) {
    int64 plain = 0;
    if (!text.scanInt(plain)) {
      return false;
    }
    normalized = toNormalized(static_cast<ParamValue>(plain));
    return true;
  }
  double plain = 0;
  if (!text.scanFloat(plain)) {
    return false;
  }
  // Text beyond the range lands on its nearest end: for 0 to 100, 150 is read as 100 and gives
  // 1.0.
  if (plain > maxPlain) {
    plain = maxPlain;
  } else if (plain < minPlain) {
    plain = minPlain;
  }
  normalized = toNormalized(plain);
  return true;
}

ParamValue RangeParameter::toPlain(ParamValue normalized) const {
  if (info.stepCount > 1) {
    // Stepped plain values lie 1 apart, starting at minPlain; maxPlain plays no part. With
    // minPlain 1 and 4 steps, 0.5 gives index 2 and so plain 3.
    return stepIndex(normalized, info.stepCount) + minPlain;
  }
  return normalized * (maxPlain - minPlain) + minPlain;
}

ParamValue RangeParameter::toNormalized(ParamValue plainValue) const {
  if (info.stepCount > 1) {
    // Divides by the step count to mirror toPlain: with minPlain 1 and 4 steps, plain 3 gives 2 /
    // 4 = 0.5.
    return (plainValue - minPlain) / info.stepCount;
  }
  // An empty range would divide by zero, so its values all map to 0.
  if (maxPlain == minPlain) {
    return 0.;
  }
  return (plainValue - minPlain) / (maxPlain - minPlain);
}

StringListParameter::StringListParameter(const ParameterInfo& paramInfo) : Parameter(paramInfo) {
  // The step count is kept at the number of strings minus one, so an empty list starts at -1
  // whatever the caller's info says.
  info.stepCount = -1;
}

StringListParameter::StringListParameter(const TChar* title, ParamID tag, const TChar* units, int32 flags,
                                         UnitID unitID, const TChar* shortTitle) {
  fillInfo(info, title, tag, units, 0., -1, flags, unitID, shortTitle);
}

StringListParameter::~StringListParameter() = default;

void StringListParameter::appendString(const String128 string) {
  strings.push_back(fromString128(string));
  // Keeps the step count in line with the list: three strings give 2 steps.
  info.stepCount++;
}

// Swaps the text in place, so the step count and the positions of the other entries stay the same.
bool StringListParameter::replaceString(int32 index, const String128 string) {
  if (index < 0 || index >= static_cast<int32>(strings.size())) {
    return false;
  }
  strings[static_cast<std::size_t>(index)] = fromString128(string);
  return true;
}

void StringListParameter::toString(ParamValue normalized, String128 string) const {
  if (string == nullptr) {
    return;
  }
  const auto index = static_cast<std::size_t>(toPlain(normalized));
  // An empty list also yields index 0, so the bound check is what turns that case into empty text.
  quarn::copyUtf16(string, 128, index < strings.size() ? std::u16string_view(strings[index]) : u"");
}

bool StringListParameter::fromString(const TChar* string, ParamValue& normalized) const {
  if (string == nullptr) {
    return false;
  }
  const std::u16string text = fromString128(string);
  // Needs an exact match. Of duplicate strings the first wins, and without a match normalized is
  // left untouched.
  for (std::size_t i = 0; i < strings.size(); ++i) {
    if (strings[i] == text) {
      normalized = toNormalized(static_cast<ParamValue>(i));
      return true;
    }
  }
  return false;
}

ParamValue StringListParameter::toPlain(ParamValue normalized) const {
  // With no string or just one there is nothing to choose between, so the index is 0.
  if (info.stepCount <= 0) {
    return 0;
  }
  return stepIndex(normalized, info.stepCount);
}

ParamValue StringListParameter::toNormalized(ParamValue plainValue) const {
  if (info.stepCount <= 0) {
    return 0;
  }
  // Of three strings, entry 1 becomes 1 / 2 = 0.5, and toPlain turns that back into index 1. The
  // check above keeps the divisor from being zero.
  return plainValue / info.stepCount;
}

ParameterContainer::ParameterContainer() = default;

ParameterContainer::~ParameterContainer() = default;

// Only reserves memory; the parameter count stays as it was.
void ParameterContainer::init(int32 initialSize, int32 /*resizeDelta*/) {
  if (initialSize > 0) {
    params.reserve(static_cast<std::size_t>(initialSize));
  }
}

// Takes over the caller's reference. The returned pointer is borrowed and adds none, so it must
// not be released by the caller.
Parameter* ParameterContainer::addParameter(Parameter* p) {
  if (p == nullptr) {
    return nullptr;
  }
  params.push_back(owned(p));
  // Stores the position of the new last entry. If an ID is added twice, lookup by ID finds the
  // later parameter, while the earlier one stays reachable by index.
  id2index[p->getInfo().id] = params.size() - 1;
  return p;
}

Parameter* ParameterContainer::addParameter(const ParameterInfo& info) {
  return addParameter(new Parameter(info));
}

Parameter* ParameterContainer::addParameter(const TChar* title, const TChar* units, int32 stepCount,
                                            ParamValue defaultValueNormalized, int32 flags, int32 tag,
                                            UnitID unitID, const TChar* shortTitle) {
  if (title == nullptr) {
    return nullptr;
  }
  ParameterInfo info;
  // A negative tag asks for an automatic ID equal to the current count, so the fourth parameter
  // added gets 3.
  fillInfo(info, title, tag < 0 ? static_cast<ParamID>(getParameterCount()) : static_cast<ParamID>(tag),
           units, defaultValueNormalized, stepCount, flags, unitID, shortTitle);
  return addParameter(info);
}

Parameter* ParameterContainer::getParameter(ParamID tag) const {
  const auto found = id2index.find(tag);
  return found != id2index.end() ? params[found->second].get() : nullptr;
}

Parameter* ParameterContainer::getParameterByIndex(int32 index) const {
  if (index < 0 || index >= getParameterCount()) {
    return nullptr;
  }
  return params[static_cast<std::size_t>(index)];
}

// Clears both together, because a position left in the map would point past the end of the emptied
// vector. Parameters referenced elsewhere outlive the call.
void ParameterContainer::removeAll() {
  id2index.clear();
  params.clear();
}

}  // namespace Vst
}  // namespace Steinberg
