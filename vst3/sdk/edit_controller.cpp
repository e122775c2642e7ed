/*
 * Implements the plug-in's control side: parameters the host reads and writes, edit notifications
 * to the host, editor view callbacks, and units with program lists. Host calls with a parameter
 * tag are resolved to a Parameter object and delegated to it, while edits made in the plug-in go
 * out through componentHandler once setComponentHandler has stored it. EditControllerEx1 registers
 * as a dependent of each program list it is given, so a renamed program travels from
 * ProgramList::setProgramName through changed and update to the host's IUnitHandler. terminate
 * drops the lists, parameters and handlers.
 */
#include "vst3/sdk/edit_controller.h"

#include <cmath>

#include "vst3/sdk/ustring.h"

namespace Steinberg {
namespace Vst {
namespace {

// Stops at the first zero or after 128 units, so a String128 filled without a terminator isn't
// read past its end. Null gives an empty string.
std::u16string fromString128(const char16* string) {
  std::u16string text;
  if (string != nullptr) {
    for (int32 i = 0; i < 128 && string[i] != 0; ++i) {
      text.push_back(string[i]);
    }
  }
  return text;
}

}  // namespace

// Static, so one value is shared by the controllers in this module, and the last setKnobMode call
// wins for them all.
KnobMode EditController::hostKnobMode = kCircularMode;

EditController::EditController() = default;

EditController::~EditController() = default;

tresult PLUGIN_API EditController::initialize(FUnknown* context) {
  return ComponentBase::initialize(context);
}

tresult PLUGIN_API EditController::terminate() {
  parameters.removeAll();
  componentHandler = nullptr;
  componentHandler2 = nullptr;
  return ComponentBase::terminate();
}

tresult PLUGIN_API EditController::setComponentState(IBStream* /*state*/) {
  return kNotImplemented;
}

tresult PLUGIN_API EditController::setState(IBStream* /*state*/) {
  return kNotImplemented;
}

tresult PLUGIN_API EditController::getState(IBStream* /*state*/) {
  return kNotImplemented;
}

int32 PLUGIN_API EditController::getParameterCount() {
  return parameters.getParameterCount();
}

tresult PLUGIN_API EditController::getParameterInfo(int32 paramIndex, ParameterInfo& info) {
  if (Parameter* parameter = parameters.getParameterByIndex(paramIndex)) {
    info = parameter->getInfo();
    return kResultTrue;
  }
  return kResultFalse;
}

tresult PLUGIN_API EditController::getParamStringByValue(ParamID tag, ParamValue valueNormalized,
                                                         String128 string) {
  if (string == nullptr) {
    return kInvalidArgument;
  }
  if (Parameter* parameter = getParameterObject(tag)) {
    parameter->toString(valueNormalized, string);
    return kResultTrue;
  }
  return kResultFalse;
}

tresult PLUGIN_API EditController::getParamValueByString(ParamID tag, TChar* string,
                                                         ParamValue& valueNormalized) {
  if (string == nullptr) {
    return kInvalidArgument;
  }
  Parameter* parameter = getParameterObject(tag);
  if (parameter != nullptr && parameter->fromString(string, valueNormalized)) {
    return kResultTrue;
  }
  return kResultFalse;
}

// An unknown tag returns the input unchanged, so the result alone doesn't show that the lookup
// failed.
ParamValue PLUGIN_API EditController::normalizedParamToPlain(ParamID tag, ParamValue valueNormalized) {
  const Parameter* parameter = getParameterObject(tag);
  return parameter != nullptr ? parameter->toPlain(valueNormalized) : valueNormalized;
}

ParamValue PLUGIN_API EditController::plainParamToNormalized(ParamID tag, ParamValue plainValue) {
  const Parameter* parameter = getParameterObject(tag);
  return parameter != nullptr ? parameter->toNormalized(plainValue) : plainValue;
}

ParamValue PLUGIN_API EditController::getParamNormalized(ParamID tag) {
  const Parameter* parameter = getParameterObject(tag);
  return parameter != nullptr ? parameter->getNormalized() : 0.;
}

tresult PLUGIN_API EditController::setParamNormalized(ParamID tag, ParamValue value) {
  Parameter* parameter = getParameterObject(tag);
  if (parameter == nullptr) {
    return kResultFalse;
  }
  // NaN fails ordered comparisons, so a range clamp could let it through; it is refused before it
  // reaches the parameter.
  if (std::isnan(value)) {
    return kInvalidArgument;
  }
  parameter->setNormalized(value);
  return kResultTrue;
}

tresult PLUGIN_API EditController::setComponentHandler(IComponentHandler* handler) {
  if (handler == componentHandler.get()) {
    return kResultTrue;
  }
  componentHandler = handler;
  // Reset first, so that a null handler, or a new one lacking IComponentHandler2, doesn't leave
  // calls going to the old host object.
  componentHandler2 = nullptr;
  if (handler != nullptr) {
    FUnknownPtr<IComponentHandler2> handler2(handler);
    componentHandler2 = handler2.get();
  }
  return kResultTrue;
}

IPlugView* PLUGIN_API EditController::createView(FIDString /*name*/) {
  return nullptr;
}

tresult PLUGIN_API EditController::setKnobMode(KnobMode mode) {
  hostKnobMode = mode;
  return kResultTrue;
}

tresult PLUGIN_API EditController::openHelp(TBool /*onlyCheck*/) {
  return kResultFalse;
}

tresult PLUGIN_API EditController::openAboutBox(TBool /*onlyCheck*/) {
  return kResultFalse;
}

// An edit gesture is beginEdit, one or more performEdit calls, then endEdit, with the same tag.
// These wrappers just forward to the host and leave the controller's own parameter value alone.
tresult EditController::beginEdit(ParamID tag) {
  return componentHandler ? componentHandler->beginEdit(tag) : kResultFalse;
}

tresult EditController::performEdit(ParamID tag, ParamValue valueNormalized) {
  return componentHandler ? componentHandler->performEdit(tag, valueNormalized) : kResultFalse;
}

tresult EditController::endEdit(ParamID tag) {
  return componentHandler ? componentHandler->endEdit(tag) : kResultFalse;
}

// The group, dirty and open-editor calls need the optional second interface. kNotImplemented means
// it isn't available, where the three edit calls above answer kResultFalse without a handler.
tresult EditController::startGroupEdit() {
  return componentHandler2 ? componentHandler2->startGroupEdit() : kNotImplemented;
}

tresult EditController::finishGroupEdit() {
  return componentHandler2 ? componentHandler2->finishGroupEdit() : kNotImplemented;
}

tresult EditController::setDirty(TBool state) {
  return componentHandler2 ? componentHandler2->setDirty(state) : kNotImplemented;
}

tresult EditController::requestOpenEditor(FIDString name) {
  return componentHandler2 ? componentHandler2->requestOpenEditor(name) : kNotImplemented;
}

tresult EditController::getParameterInfoByTag(ParamID tag, ParameterInfo& info) {
  if (Parameter* parameter = getParameterObject(tag)) {
    info = parameter->getInfo();
    return kResultTrue;
  }
  return kResultFalse;
}

EditorView::EditorView(EditController* editController, ViewRect* size)
    : CPluginView(size), controller(editController) {}

// The derived part of the view is already destroyed when this runs, so editorDestroyed may use the
// pointer to identify the view but must not rely on the derived class.
EditorView::~EditorView() {
  if (controller) {
    controller->editorDestroyed(this);
  }
}

void EditorView::attachedToParent() {
  if (controller) {
    controller->editorAttached(this);
  }
}

void EditorView::removedFromParent() {
  if (controller) {
    controller->editorRemoved(this);
  }
}

// info{} zeroes the whole struct before the fields are set, so no field starts out with leftover
// memory.
Unit::Unit(const String128 name, UnitID unitId, UnitID parentUnitId, ProgramListID programListId) : info{} {
  info.id = unitId;
  info.parentUnitId = parentUnitId;
  info.programListId = programListId;
  setName(name);
}

Unit::Unit(const UnitInfo& unit) : info(unit) {}

void Unit::setName(const String128 newName) {
  quarn::copyUtf16(info.name, 128, fromString128(newName));
}

// unitId isn't part of ProgramListInfo; it is kept aside so that getParameter can place the
// program change parameter in that unit.
ProgramList::ProgramList(const String128 name, ProgramListID listId, UnitID unit) : info{}, unitId(unit) {
  info.id = listId;
  quarn::copyUtf16(info.name, 128, fromString128(name));
}

ProgramList::~ProgramList() = default;

// Names and attribute maps grow together, so one index fits both. The result is the count before
// the increment: the first program returns 0 and leaves programCount at 1. Add programs before the
// first getParameter call, because the parameter is filled from the names just once.
int32 ProgramList::addProgram(const String128 name) {
  programNames.push_back(fromString128(name));
  programInfos.emplace_back();
  return info.programCount++;
}

tresult ProgramList::getProgramName(int32 programIndex, String128 name) {
  if (!validIndex(programIndex) || name == nullptr) {
    return kResultFalse;
  }
  quarn::copyUtf16(name, 128, programNames[static_cast<std::size_t>(programIndex)]);
  return kResultTrue;
}

tresult ProgramList::setProgramName(int32 programIndex, const String128 name) {
  if (!validIndex(programIndex)) {
    return kResultFalse;
  }
  programNames[static_cast<std::size_t>(programIndex)] = fromString128(name);
  // An existing parameter was filled with the old name, so it is updated too. If getParameter
  // hasn't run yet, nothing is needed: it will read the new name.
  if (parameter) {
    static_cast<StringListParameter*>(parameter.get())->replaceString(programIndex, name);
  }
  // Leads to EditControllerEx1::update for a list added to that controller, so it comes last, when
  // the new name is in place.
  changed();
  return kResultTrue;
}

bool ProgramList::setProgramInfo(int32 programIndex, CString attributeId, const String128 value) {
  if (!validIndex(programIndex) || attributeId == nullptr) {
    return false;
  }
  programInfos[static_cast<std::size_t>(programIndex)][attributeId] = fromString128(value);
  return true;
}

tresult ProgramList::getProgramInfo(int32 programIndex, CString attributeId, String128 value) {
  if (!validIndex(programIndex) || attributeId == nullptr || value == nullptr) {
    return kResultFalse;
  }
  const auto& attributes = programInfos[static_cast<std::size_t>(programIndex)];
  const auto found = attributes.find(attributeId);
  // A stored empty value is reported like a missing one, so setting an attribute to empty text
  // hides it from the host.
  if (found == attributes.end() || found->second.empty()) {
    return kResultFalse;
  }
  quarn::copyUtf16(value, 128, found->second);
  return kResultTrue;
}

// Builds the program change parameter on first use and returns the same object afterwards. Its tag
// is the list ID cast to ParamID: a list with ID 5 gets tag 5, so list IDs must not collide with
// other parameter tags. The list keeps its own reference and each call adds one for the caller,
// who must release it or hand it to an owner.
Parameter* ProgramList::getParameter() {
  if (!parameter) {
    auto* list = new StringListParameter(
        info.name, static_cast<ParamID>(info.id), nullptr,
        ParameterInfo::kCanAutomate | ParameterInfo::kIsList | ParameterInfo::kIsProgramChange, unitId);
    for (const std::u16string& name : programNames) {
      String128 text;
      quarn::copyUtf16(text, 128, name);
      list->appendString(text);
    }
    parameter = owned<Parameter>(list);
  }
  parameter->addRef();
  return parameter;
}

EditControllerEx1::EditControllerEx1() = default;

EditControllerEx1::~EditControllerEx1() {
  removeUnitsAndProgramLists();
}

tresult PLUGIN_API EditControllerEx1::terminate() {
  removeUnitsAndProgramLists();
  return EditController::terminate();
}

void EditControllerEx1::removeUnitsAndProgramLists() {
  // A list can outlive the controller when someone else holds a reference. Detaching first keeps
  // its later changes from reaching a destroyed controller.
  for (auto& list : programLists) {
    list->removeDependent(this);
  }
  programLists.clear();
  // The map stores positions in programLists, so the two have to be emptied together.
  programIndexMap.clear();
  units.clear();
}

// Takes over the caller's reference. Once a unit is added, getUnitInfo no longer makes up a root,
// so a plug-in with its own units has to add the root as well.
bool EditControllerEx1::addUnit(Unit* unit) {
  if (unit == nullptr) {
    return false;
  }
  units.push_back(owned(unit));
  return true;
}

bool EditControllerEx1::addProgramList(ProgramList* list) {
  if (list == nullptr) {
    return false;
  }
  programLists.push_back(owned(list));
  // Position of the list just added: the first gets 1 - 1 = 0. IDs should be unique, since a
  // repeated one redirects the lookup to the newer list.
  programIndexMap[list->getID()] = programLists.size() - 1;
  list->addDependent(this);
  return true;
}

ProgramList* EditControllerEx1::getProgramList(ProgramListID listId) const {
  const auto found = programIndexMap.find(listId);
  return found != programIndexMap.end() ? programLists[found->second].get() : nullptr;
}

tresult EditControllerEx1::setProgramName(ProgramListID listId, int32 programIndex, const String128 name) {
  ProgramList* list = getProgramList(listId);
  return list != nullptr ? list->setProgramName(programIndex, name) : kResultFalse;
}

tresult EditControllerEx1::notifyUnitSelection() {
  // The unit interface is queried at each call rather than cached, so a replaced component handler
  // needs no extra bookkeeping here.
  FUnknownPtr<IUnitHandler> unitHandler(componentHandler);
  return unitHandler ? unitHandler->notifyUnitSelection(selectedUnit) : kResultFalse;
}

tresult EditControllerEx1::notifyProgramListChange(ProgramListID listId, int32 programIndex) {
  FUnknownPtr<IUnitHandler> unitHandler(componentHandler);
  return unitHandler ? unitHandler->notifyProgramListChange(listId, programIndex) : kResultFalse;
}

int32 PLUGIN_API EditControllerEx1::getUnitCount() {
  // Counts the root that getUnitInfo makes up when no unit was added; index 0 is then valid and
  // index 1 fails.
  return units.empty() ? 1 : static_cast<int32>(units.size());
}

tresult PLUGIN_API EditControllerEx1::getUnitInfo(int32 unitIndex, UnitInfo& info) {
  if (units.empty()) {
    if (unitIndex != 0) {
      return kResultFalse;
    }
    info = UnitInfo{};
    info.id = kRootUnitId;
    info.parentUnitId = kNoParentUnitId;
    info.programListId = kNoProgramListId;
    quarn::copyUtf16(info.name, 128, u"Root");
    return kResultTrue;
  }
  if (unitIndex < 0 || unitIndex >= static_cast<int32>(units.size())) {
    return kResultFalse;
  }
  info = units[static_cast<std::size_t>(unitIndex)]->getInfo();
  return kResultTrue;
}

int32 PLUGIN_API EditControllerEx1::getProgramListCount() {
  return static_cast<int32>(programLists.size());
}

tresult PLUGIN_API EditControllerEx1::getProgramListInfo(int32 listIndex, ProgramListInfo& info) {
  if (listIndex < 0 || listIndex >= static_cast<int32>(programLists.size())) {
    return kResultFalse;
  }
  info = programLists[static_cast<std::size_t>(listIndex)]->getInfo();
  return kResultTrue;
}

tresult PLUGIN_API EditControllerEx1::getProgramName(ProgramListID listId, int32 programIndex,
                                                     String128 name) {
  ProgramList* list = getProgramList(listId);
  return list != nullptr ? list->getProgramName(programIndex, name) : kResultFalse;
}

tresult PLUGIN_API EditControllerEx1::getProgramInfo(ProgramListID listId, int32 programIndex,
                                                     CString attributeId, String128 attributeValue) {
  ProgramList* list = getProgramList(listId);
  return list != nullptr ? list->getProgramInfo(programIndex, attributeId, attributeValue) : kResultFalse;
}

tresult PLUGIN_API EditControllerEx1::hasProgramPitchNames(ProgramListID listId, int32 programIndex) {
  ProgramList* list = getProgramList(listId);
  return list != nullptr ? list->hasPitchNames(programIndex) : kResultFalse;
}

tresult PLUGIN_API EditControllerEx1::getProgramPitchName(ProgramListID listId, int32 programIndex,
                                                          int16 midiPitch, String128 name) {
  ProgramList* list = getProgramList(listId);
  return list != nullptr ? list->getPitchName(programIndex, midiPitch, name) : kResultFalse;
}

// Stores the choice without checking that the unit exists and without notifying the host;
// notifyUnitSelection is the separate call that reports selectedUnit.
tresult PLUGIN_API EditControllerEx1::selectUnit(UnitID unitId) {
  selectedUnit = unitId;
  return kResultTrue;
}

tresult PLUGIN_API EditControllerEx1::getUnitByBus(MediaType /*type*/, BusDirection /*dir*/,
                                                   int32 /*busIndex*/, int32 /*channel*/,
                                                   UnitID& /*unitId*/) {
  return kResultFalse;
}

tresult PLUGIN_API EditControllerEx1::setUnitProgramData(int32 /*listOrUnitId*/, int32 /*programIndex*/,
                                                         IBStream* /*data*/) {
  return kResultFalse;
}

void PLUGIN_API EditControllerEx1::update(FUnknown* changedUnknown, int32 message) {
  if (message != kChanged) {
    return;
  }
  for (const auto& list : programLists) {
    // An object with several interface bases can have several addresses, so the list is compared
    // by the FUnknown pointer that unknownCast gives.
    if (list->unknownCast() == changedUnknown) {
      // update receives no program index, so the host is told that the whole list changed even
      // after a single rename.
      notifyProgramListChange(list->getID(), kAllProgramInvalid);
      return;
    }
  }
}

}  // namespace Vst
}  // namespace Steinberg
