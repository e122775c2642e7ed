/*
 * Builds a host-visible parameter from one table row. The constructor copies the row's texts,
 * default and step count into the SDK's info structure, then sets the starting value. Display,
 * parsing and both conversions later go through that same row to the shared parameter functions.
 */
#include "controller/quarn_parameter.h"

#include <cstddef>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace quarn {
namespace {

// ASCII widened unit by unit, cut to 127 units and terminated; null is empty.
void widen(const char* text, String128 out) {
  size_t length = 0;
  if (text != nullptr) {
    for (; length < 127 && text[length] != '\0'; ++length) {
      // The cast through unsigned char keeps a byte above 127 positive: 0xE9 becomes 0x00E9 even
      // where char is signed.
      out[length] = static_cast<char16>(static_cast<unsigned char>(text[length]));
    }
  }
  out[length] = 0;
}

// A step count is one less than the number of values, so 5 entries give 4. A list with fewer than
// 2 entries still reports 1, because VST3 reads 0 as continuous.
int32 stepCountOf(const quarn_param_desc& desc) {
  switch (desc.kind) {
    case kParamList:
      return desc.count < 2 ? 1 : desc.count - 1;
    case kParamToggle:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

QuarnParameter::QuarnParameter(const quarn_param_desc& row) : desc(&row) {
  info = ParameterInfo{};
  info.id = row.id;
  widen(row.name, info.title);
  widen(row.name, info.shortTitle);
  widen(row.unit, info.units);
  info.stepCount = stepCountOf(row);
  info.defaultNormalizedValue = row.default_normalized;
  info.unitId = kRootUnitId;
  info.flags = ParameterInfo::kCanAutomate;
  setNormalized(row.default_normalized);
}

QuarnParameter::~QuarnParameter() = default;

void QuarnParameter::toString(ParamValue normalized, String128 string) const {
  paramToString(*desc, normalized, string);
}

bool QuarnParameter::fromString(const TChar* string, ParamValue& normalized) const {
  return string != nullptr && paramFromString(*desc, string, normalized);
}

ParamValue QuarnParameter::toPlain(ParamValue normalized) const {
  return paramToPlain(*desc, normalized);
}

ParamValue QuarnParameter::toNormalized(ParamValue plainValue) const {
  return paramToNormalized(*desc, plainValue);
}

}  // namespace quarn
