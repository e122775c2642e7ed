/*
 * Turns the edit, restart, group and unit notifications a plug-in controller sends to its host
 * into a list that can be examined afterwards. Each notification method packs its arguments into
 * the shared fields of a Record through record(), which appends the entry and returns the one
 * configured result. The list therefore keeps the order of the calls across all three interfaces.
 * queryInterface decides whether the two optional interfaces can be reached at all.
 */
#include "vst3/hosting/component_handler.h"

namespace quarn::hosting {

using namespace Steinberg;
using namespace Steinberg::Vst;

RecordingComponentHandler::RecordingComponentHandler(bool withExtensions) : extensions(withExtensions) {}

tresult PLUGIN_API RecordingComponentHandler::queryInterface(const TUID _iid, void** obj) {
  // The arguments are checked first because this branch writes to obj; invalid ones fall through
  // to HostObject, which answers kInvalidArgument without writing.
  if (!extensions && queryArgumentsValid(_iid, obj) &&
      (FUnknownPrivate::iidEqual(_iid, IComponentHandler2::iid) ||
       FUnknownPrivate::iidEqual(_iid, IUnitHandler::iid))) {
    *obj = nullptr;
    return kNoInterface;
  }
  return HostObject::queryInterface(_iid, obj);
}

tresult RecordingComponentHandler::record(Call call, ParamID id, ParamValue value, int32 flags,
                                          std::string text) {
  Record entry;
  entry.call = call;
  entry.id = id;
  entry.value = value;
  entry.flags = flags;
  entry.text = std::move(text);
  calls.push_back(std::move(entry));
  return answer;
}

tresult PLUGIN_API RecordingComponentHandler::beginEdit(ParamID id) {
  return record(Call::beginEdit, id);
}

tresult PLUGIN_API RecordingComponentHandler::performEdit(ParamID id, ParamValue valueNormalized) {
  return record(Call::performEdit, id, valueNormalized);
}

tresult PLUGIN_API RecordingComponentHandler::endEdit(ParamID id) {
  return record(Call::endEdit, id);
}

tresult PLUGIN_API RecordingComponentHandler::restartComponent(int32 flags) {
  return record(Call::restartComponent, 0, 0, flags);
}

tresult PLUGIN_API RecordingComponentHandler::setDirty(TBool state) {
  return record(Call::setDirty, 0, 0, state);
}

tresult PLUGIN_API RecordingComponentHandler::requestOpenEditor(FIDString name) {
  // A std::string cannot be built from a null pointer, so a null name is recorded as empty text.
  return record(Call::requestOpenEditor, 0, 0, 0, name != nullptr ? name : "");
}

tresult PLUGIN_API RecordingComponentHandler::startGroupEdit() {
  return record(Call::startGroupEdit);
}

tresult PLUGIN_API RecordingComponentHandler::finishGroupEdit() {
  return record(Call::finishGroupEdit);
}

tresult PLUGIN_API RecordingComponentHandler::notifyUnitSelection(UnitID unitId) {
  // The signed ID shares the unsigned id field: -1 is stored as 4294967295, and casting back to
  // UnitID restores it.
  return record(Call::notifyUnitSelection, static_cast<ParamID>(unitId));
}

tresult PLUGIN_API RecordingComponentHandler::notifyProgramListChange(ProgramListID listId,
                                                                      int32 programIndex) {
  return record(Call::notifyProgramListChange, static_cast<ParamID>(listId), 0, programIndex);
}

}  // namespace quarn::hosting
