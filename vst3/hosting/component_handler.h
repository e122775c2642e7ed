// RecordingComponentHandler: a component handler that records every call the controller makes.
#pragma once

#include <string>
#include <vector>

#include "vst3/hosting/host_object.h"
#include "vst3/pluginterfaces/vst_edit_controller.h"
#include "vst3/pluginterfaces/vst_units.h"

namespace quarn::hosting {

class RecordingComponentHandler
    : public HostObject<Steinberg::Vst::IComponentHandler, Steinberg::Vst::IComponentHandler2,
                        Steinberg::Vst::IUnitHandler> {
 public:
  // One value per notification method; it tells a reader of a Record which of the shared fields
  // carry meaning.
  enum class Call {
    beginEdit,
    performEdit,
    endEdit,
    restartComponent,
    setDirty,
    requestOpenEditor,
    startGroupEdit,
    finishGroupEdit,
    notifyUnitSelection,
    notifyProgramListChange,
  };

  // One call with its arguments: `id` (parameter, unit or list), `value` (performEdit), `flags`
  // (restartComponent flags, setDirty state, program index), `text` (editor name).
  struct Record {
    // Has no default, unlike the other fields, so code that builds a Record must set it; record()
    // does so first.
    Call call;
    Steinberg::Vst::ParamID id = 0;
    Steinberg::Vst::ParamValue value = 0;
    Steinberg::int32 flags = 0;
    std::string text;
  };

  // Without `withExtensions` the handler answers only IComponentHandler.
  explicit RecordingComponentHandler(bool withExtensions = true);

  // The reference shows later calls too, but references to single entries can dangle once another
  // call makes the vector grow, and clear() ends them.
  const std::vector<Record>& records() const { return calls; }
  // Forgets the calls but keeps the result chosen with setResult.
  void clear() { calls.clear(); }
  // The result every call answers (kResultOk unless changed).
  void setResult(Steinberg::tresult result) { answer = result; }

  Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID _iid, void** obj) override;

  Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override;
  Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id,
                                            Steinberg::Vst::ParamValue valueNormalized) override;
  Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override;
  Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32 flags) override;

  Steinberg::tresult PLUGIN_API setDirty(Steinberg::TBool state) override;
  Steinberg::tresult PLUGIN_API requestOpenEditor(Steinberg::FIDString name) override;
  Steinberg::tresult PLUGIN_API startGroupEdit() override;
  Steinberg::tresult PLUGIN_API finishGroupEdit() override;

  Steinberg::tresult PLUGIN_API notifyUnitSelection(Steinberg::Vst::UnitID unitId) override;
  Steinberg::tresult PLUGIN_API notifyProgramListChange(Steinberg::Vst::ProgramListID listId,
                                                        Steinberg::int32 programIndex) override;

 private:
  // The defaults let each caller pass just the arguments its notification has; the rest read as
  // zero or empty in the Record.
  Steinberg::tresult record(Call call, Steinberg::Vst::ParamID id = 0, Steinberg::Vst::ParamValue value = 0,
                            Steinberg::int32 flags = 0, std::string text = {});

  // Set at construction and consulted on each query, so one object gives the same answer for its
  // whole life.
  bool extensions;
  Steinberg::tresult answer = Steinberg::kResultOk;
  std::vector<Record> calls;
};

}  // namespace quarn::hosting
