// EditController and EditControllerEx1: the edit controller bases with their parameter container,
// the edits sent to the host's component handler, units and program lists; EditorView, a view that
// keeps its controller alive.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "vst3/pluginterfaces/vst_edit_controller.h"
#include "vst3/pluginterfaces/vst_units.h"
#include "vst3/sdk/component_base.h"
#include "vst3/sdk/parameters.h"
#include "vst3/sdk/plugin_view.h"

namespace Steinberg {
namespace Vst {

class EditorView;

class EditController : public ComponentBase, public IEditController, public IEditController2 {
 public:
  EditController();
  ~EditController() override;

  // [main thread] IPluginBase. terminate removes every parameter and releases the component handler.
  tresult PLUGIN_API initialize(FUnknown* context) override;
  tresult PLUGIN_API terminate() override;

  // [main thread] IEditController
  tresult PLUGIN_API setComponentState(IBStream* state) override;
  tresult PLUGIN_API setState(IBStream* state) override;
  tresult PLUGIN_API getState(IBStream* state) override;
  int32 PLUGIN_API getParameterCount() override;
  // An index out of range answers kResultFalse.
  tresult PLUGIN_API getParameterInfo(int32 paramIndex, ParameterInfo& info) override;
  tresult PLUGIN_API getParamStringByValue(ParamID tag, ParamValue valueNormalized,
                                           String128 string) override;
  tresult PLUGIN_API getParamValueByString(ParamID tag, TChar* string, ParamValue& valueNormalized) override;
  // Unknown IDs give the value back unchanged.
  ParamValue PLUGIN_API normalizedParamToPlain(ParamID tag, ParamValue valueNormalized) override;
  ParamValue PLUGIN_API plainParamToNormalized(ParamID tag, ParamValue plainValue) override;
  // Unknown IDs give 0.
  ParamValue PLUGIN_API getParamNormalized(ParamID tag) override;
  // Clamps to [0, 1]; kResultTrue even when unchanged, kResultFalse for unknown IDs, kInvalidArgument
  // for NaN. Never calls the component handler.
  tresult PLUGIN_API setParamNormalized(ParamID tag, ParamValue value) override;
  tresult PLUGIN_API setComponentHandler(IComponentHandler* handler) override;
  // No editor unless overridden.
  IPlugView* PLUGIN_API createView(FIDString name) override;

  // [main thread] IEditController2. The knob mode is shared by every instance in the module.
  tresult PLUGIN_API setKnobMode(KnobMode mode) override;
  tresult PLUGIN_API openHelp(TBool onlyCheck) override;
  tresult PLUGIN_API openAboutBox(TBool onlyCheck) override;

  // [main thread] A user gesture, forwarded to the component handler (kResultFalse without one).
  virtual tresult beginEdit(ParamID tag);
  virtual tresult performEdit(ParamID tag, ParamValue valueNormalized);
  virtual tresult endEdit(ParamID tag);
  // [main thread] Forwarded to IComponentHandler2 when the host has it, else kNotImplemented.
  virtual tresult startGroupEdit();
  virtual tresult finishGroupEdit();
  virtual tresult setDirty(TBool state);
  virtual tresult requestOpenEditor(FIDString name = ViewType::kEditor);

  // Told by EditorView; do nothing by default.
  virtual void editorDestroyed(EditorView* /*editor*/) {}
  virtual void editorAttached(EditorView* /*editor*/) {}
  virtual void editorRemoved(EditorView* /*editor*/) {}

  virtual Parameter* getParameterObject(ParamID tag) { return parameters.getParameter(tag); }
  virtual tresult getParameterInfoByTag(ParamID tag, ParameterInfo& info);

  IComponentHandler* getComponentHandler() const { return componentHandler; }
  static KnobMode getHostKnobMode() { return hostKnobMode; }

  OBJ_METHODS(EditController, ComponentBase)
  DEFINE_INTERFACES
  DEF_INTERFACE(IEditController)
  DEF_INTERFACE(IEditController2)
  END_DEFINE_INTERFACES(ComponentBase)
  REFCOUNT_METHODS(ComponentBase)

 protected:
  IPtr<IComponentHandler> componentHandler;
  IPtr<IComponentHandler2> componentHandler2;
  ParameterContainer parameters;

  static KnobMode hostKnobMode;
};

// A view that holds a reference to its controller and tells it when it is attached, removed and
// destroyed.
class EditorView : public CPluginView {
 public:
  explicit EditorView(EditController* controller, ViewRect* size = nullptr);
  ~EditorView() override;

  EditController* getController() const { return controller; }

  void attachedToParent() override;
  void removedFromParent() override;

  OBJ_METHODS(EditorView, CPluginView)

 protected:
  IPtr<EditController> controller;
};

// One unit of the unit tree.
class Unit : public FObject {
 public:
  // The default parent is the root unit: create the root unit itself with kNoParentUnitId.
  Unit(const String128 name, UnitID unitId, UnitID parentUnitId = kRootUnitId,
       ProgramListID programListId = kNoProgramListId);
  explicit Unit(const UnitInfo& unit);

  virtual const UnitInfo& getInfo() const { return info; }
  UnitID getID() const { return info.id; }
  void setID(UnitID newID) { info.id = newID; }
  const char16* getName() const { return info.name; }
  void setName(const String128 newName);
  ProgramListID getProgramListID() const { return info.programListId; }
  void setProgramListID(ProgramListID newID) { info.programListId = newID; }

  OBJ_METHODS(Unit, FObject)

 protected:
  UnitInfo info;
};

// A program list: names and string attributes per program. setProgramName reports a change to the
// controller that holds the list.
class ProgramList : public FObject {
 public:
  ProgramList(const String128 name, ProgramListID listId, UnitID unitId);
  ~ProgramList() override;

  virtual const ProgramListInfo& getInfo() const { return info; }
  ProgramListID getID() const { return info.id; }
  const char16* getName() const { return info.name; }
  int32 getCount() const { return info.programCount; }

  // Appends a program; returns its index.
  virtual int32 addProgram(const String128 name);
  virtual tresult getProgramName(int32 programIndex, String128 name);
  virtual tresult setProgramName(int32 programIndex, const String128 name);
  virtual bool setProgramInfo(int32 programIndex, CString attributeId, const String128 value);
  // kResultFalse for a missing or empty attribute.
  virtual tresult getProgramInfo(int32 programIndex, CString attributeId, String128 value);
  virtual tresult hasPitchNames(int32 /*programIndex*/) { return kResultFalse; }
  virtual tresult getPitchName(int32 /*programIndex*/, int16 /*midiPitch*/, String128 /*name*/) {
    return kResultFalse;
  }

  // A list parameter for program changes (ID = list ID), made on first use; the list keeps a reference.
  virtual Parameter* getParameter();

  OBJ_METHODS(ProgramList, FObject)

 protected:
  bool validIndex(int32 programIndex) const { return programIndex >= 0 && programIndex < info.programCount; }

  ProgramListInfo info;
  UnitID unitId;
  std::vector<std::u16string> programNames;
  std::vector<std::map<std::string, std::u16string>> programInfos;
  IPtr<Parameter> parameter;
};

class EditControllerEx1 : public EditController, public IUnitInfo {
 public:
  EditControllerEx1();
  ~EditControllerEx1() override;

  // [main thread] Clears units and program lists, then EditController::terminate.
  tresult PLUGIN_API terminate() override;

  // [main thread] Take over the caller's reference. While no unit was added, the controller reports
  // the root unit (ID kRootUnitId, no parent, no program list).
  bool addUnit(Unit* unit);
  bool addProgramList(ProgramList* list);
  ProgramList* getProgramList(ProgramListID listId) const;
  tresult setProgramName(ProgramListID listId, int32 programIndex, const String128 name);

  // [main thread] Forwarded to the host's IUnitHandler; kResultFalse when it has none.
  tresult notifyUnitSelection();
  tresult notifyProgramListChange(ProgramListID listId, int32 programIndex = kAllProgramInvalid);

  // [main thread] IUnitInfo
  int32 PLUGIN_API getUnitCount() override;
  tresult PLUGIN_API getUnitInfo(int32 unitIndex, UnitInfo& info) override;
  int32 PLUGIN_API getProgramListCount() override;
  tresult PLUGIN_API getProgramListInfo(int32 listIndex, ProgramListInfo& info) override;
  tresult PLUGIN_API getProgramName(ProgramListID listId, int32 programIndex, String128 name) override;
  tresult PLUGIN_API getProgramInfo(ProgramListID listId, int32 programIndex, CString attributeId,
                                    String128 attributeValue) override;
  tresult PLUGIN_API hasProgramPitchNames(ProgramListID listId, int32 programIndex) override;
  tresult PLUGIN_API getProgramPitchName(ProgramListID listId, int32 programIndex, int16 midiPitch,
                                         String128 name) override;
  UnitID PLUGIN_API getSelectedUnit() override { return selectedUnit; }
  tresult PLUGIN_API selectUnit(UnitID unitId) override;
  tresult PLUGIN_API getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 channel,
                                  UnitID& unitId) override;
  tresult PLUGIN_API setUnitProgramData(int32 listOrUnitId, int32 programIndex, IBStream* data) override;

  // A registered program list changed.
  void PLUGIN_API update(FUnknown* changedUnknown, int32 message) override;

  OBJ_METHODS(EditControllerEx1, EditController)
  DEFINE_INTERFACES
  DEF_INTERFACE(IUnitInfo)
  END_DEFINE_INTERFACES(EditController)
  REFCOUNT_METHODS(EditController)

 protected:
  void removeUnitsAndProgramLists();

  std::vector<IPtr<Unit>> units;
  std::vector<IPtr<ProgramList>> programLists;
  std::map<ProgramListID, std::size_t> programIndexMap;
  UnitID selectedUnit = kRootUnitId;
};

}  // namespace Vst
}  // namespace Steinberg
