// QuarnParameter: the host-visible parameter of one QUARN_PARAMS row. Its info, its display text and
// its plain/normalized conversions all come from the row, so hosts, the editor and the state
// document read the same values.
#pragma once

#include "params/quarn_params.h"
#include "vst3/sdk/parameters.h"

namespace quarn {

class QuarnParameter : public Steinberg::Vst::Parameter {
 public:
  // [main thread] Fills the info from the row (title and short title from its name, step count by
  // kind, automatable, root unit) and starts at the row's normalized default. The table outlives
  // every parameter, so only a pointer to the row is kept.
  explicit QuarnParameter(const quarn_param_desc& desc);
  ~QuarnParameter() override;

  // The row's display text of a normalized value, cut to 127 units.
  void toString(Steinberg::Vst::ParamValue normalized, Steinberg::Vst::String128 string) const override;
  // Keywords, labels or a leading number read back to a normalized value; false, with the value
  // untouched, when nothing matched.
  bool fromString(const Steinberg::Vst::TChar* string, Steinberg::Vst::ParamValue& normalized) const override;
  Steinberg::Vst::ParamValue toPlain(Steinberg::Vst::ParamValue normalized) const override;
  Steinberg::Vst::ParamValue toNormalized(Steinberg::Vst::ParamValue plainValue) const override;

  const quarn_param_desc& descriptor() const { return *desc; }

  OBJ_METHODS(QuarnParameter, Parameter)

 private:
  const quarn_param_desc* desc;
};

}  // namespace quarn
