// Parameter objects of an edit controller (Parameter, RangeParameter, StringListParameter) and the
// container that owns them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "vst3/pluginterfaces/vst_edit_controller.h"
#include "vst3/pluginterfaces/vst_units.h"
#include "vst3/sdk/fobject.h"

namespace Steinberg {
namespace Vst {

// A parameter: its ParameterInfo, the current normalized value and a display precision (default 4).
class Parameter : public FObject {
 public:
  Parameter();
  explicit Parameter(const ParameterInfo& paramInfo);
  Parameter(const TChar* title, ParamID tag, const TChar* units = nullptr,
            ParamValue defaultValueNormalized = 0., int32 stepCount = 0,
            int32 flags = ParameterInfo::kCanAutomate, UnitID unitID = kRootUnitId,
            const TChar* shortTitle = nullptr);
  ~Parameter() override;

  virtual const ParameterInfo& getInfo() const { return info; }
  virtual ParameterInfo& getInfo() { return info; }

  virtual void setUnitID(UnitID id) { info.unitId = id; }
  virtual UnitID getUnitID() { return info.unitId; }

  virtual ParamValue getNormalized() const { return valueNormalized; }
  // Clamps to [0, 1]; true (and a change notification) when the stored value changed. NaN is refused.
  virtual bool setNormalized(ParamValue v);

  // Stepcount 1: "On" above 0.5, else "Off"; otherwise the normalized value with `precision` decimals.
  virtual void toString(ParamValue valueNormalized, String128 string) const;
  // A number read from the text; no clamping.
  virtual bool fromString(const TChar* string, ParamValue& valueNormalized) const;
  // Identity here; subclasses map to and from their plain range.
  virtual ParamValue toPlain(ParamValue valueNormalized) const;
  virtual ParamValue toNormalized(ParamValue plainValue) const;

  virtual int32 getPrecision() const { return precision; }
  virtual void setPrecision(int32 val) { precision = val; }

  OBJ_METHODS(Parameter, FObject)

 protected:
  ParameterInfo info;
  ParamValue valueNormalized = 0.;
  int32 precision = 4;
};

// A parameter with a plain range [min, max]; with stepCount > 1 the plain values are min + 0..stepCount.
class RangeParameter : public Parameter {
 public:
  RangeParameter(const ParameterInfo& paramInfo, ParamValue min, ParamValue max);
  RangeParameter(const TChar* title, ParamID tag, const TChar* units = nullptr, ParamValue minPlain = 0.,
                 ParamValue maxPlain = 1., ParamValue defaultValuePlain = 0., int32 stepCount = 0,
                 int32 flags = ParameterInfo::kCanAutomate, UnitID unitID = kRootUnitId,
                 const TChar* shortTitle = nullptr);

  virtual ParamValue getMin() const { return minPlain; }
  virtual void setMin(ParamValue value) { minPlain = value; }
  virtual ParamValue getMax() const { return maxPlain; }
  virtual void setMax(ParamValue value) { maxPlain = value; }

  void toString(ParamValue valueNormalized, String128 string) const override;
  bool fromString(const TChar* string, ParamValue& valueNormalized) const override;
  ParamValue toPlain(ParamValue valueNormalized) const override;
  ParamValue toNormalized(ParamValue plainValue) const override;

  OBJ_METHODS(RangeParameter, Parameter)

 protected:
  ParamValue minPlain;
  ParamValue maxPlain;
};

// A list parameter: the plain value is an index into its strings (stepCount = strings - 1).
class StringListParameter : public Parameter {
 public:
  explicit StringListParameter(const ParameterInfo& paramInfo);
  StringListParameter(const TChar* title, ParamID tag, const TChar* units = nullptr,
                      int32 flags = ParameterInfo::kCanAutomate | ParameterInfo::kIsList,
                      UnitID unitID = kRootUnitId, const TChar* shortTitle = nullptr);
  ~StringListParameter() override;

  virtual void appendString(const String128 string);
  virtual bool replaceString(int32 index, const String128 string);

  // The string at the value's index (empty for an empty list).
  void toString(ParamValue valueNormalized, String128 string) const override;
  // Exact match of a whole string.
  bool fromString(const TChar* string, ParamValue& valueNormalized) const override;
  ParamValue toPlain(ParamValue valueNormalized) const override;
  ParamValue toNormalized(ParamValue plainValue) const override;

  OBJ_METHODS(StringListParameter, Parameter)

 protected:
  std::vector<std::u16string> strings;
};

// Owns the parameters of a controller, in insertion order, with a lookup by ID.
class ParameterContainer {
 public:
  ParameterContainer();
  ~ParameterContainer();
  ParameterContainer(const ParameterContainer&) = delete;
  ParameterContainer& operator=(const ParameterContainer&) = delete;

  // Reserves room for `initialSize` parameters.
  void init(int32 initialSize = 10, int32 resizeDelta = 100);

  // Takes over the caller's reference. A later parameter with the same ID replaces the earlier one in
  // the lookup by ID. Null is ignored (returns null).
  Parameter* addParameter(Parameter* p);
  Parameter* addParameter(const ParameterInfo& info);
  // A negative tag uses the current parameter count as ID; a null title adds nothing.
  Parameter* addParameter(const TChar* title, const TChar* units = nullptr, int32 stepCount = 0,
                          ParamValue defaultValueNormalized = 0., int32 flags = ParameterInfo::kCanAutomate,
                          int32 tag = -1, UnitID unitID = kRootUnitId, const TChar* shortTitle = nullptr);

  Parameter* getParameter(ParamID tag) const;
  Parameter* getParameterByIndex(int32 index) const;
  int32 getParameterCount() const { return static_cast<int32>(params.size()); }
  void removeAll();

 protected:
  std::vector<IPtr<Parameter>> params;
  std::map<ParamID, std::size_t> id2index;
};

}  // namespace Vst
}  // namespace Steinberg
