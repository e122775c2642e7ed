/*
 * Provides the host services a plug-in can ask for: a name, fresh message and attribute list
 * objects, and a list of interfaces the host uses. A sender gets a message from createInstance,
 * sets its ID and fills the attribute list, which is made on the first getAttributes call. The
 * receiver reads values back with the getter matching the setter's type. Lifetimes follow
 * HostObject's reference counts, so ownership depends on who holds the first reference.
 */
#include "vst3/hosting/host_application.h"

#include <algorithm>

#include "vst3/pluginterfaces/vst_audio_processor.h"
#include "vst3/pluginterfaces/vst_edit_controller.h"
#include "vst3/pluginterfaces/vst_units.h"
#include "vst3/sdk/ustring.h"

namespace Steinberg {
namespace Vst {
namespace {

// Interfaces known only by ID here.
inline constexpr TUID kUnitDataIid = INLINE_UID(0x6C389611, 0xD391455D, 0xB870B833, 0x94A0EFDD);
inline constexpr TUID kProgramListDataIid = INLINE_UID(0x8683B01F, 0x7B354F70, 0xA2651DEC, 0x353AF4FF);

// Just its address matters: data() of an empty vector may be null, and getBinary needs something
// else to point at.
const uint8 kEmptyBinary = 0;

}  // namespace

HostAttributeList::HostAttributeList() = default;

HostAttributeList::~HostAttributeList() = default;

tresult PLUGIN_API HostAttributeList::setInt(AttrID id, int64 value) {
  if (id == nullptr) {
    return kInvalidArgument;
  }
  // The key text is copied into the map. An existing value is replaced even if it had another
  // type, so a key holds one value at a time.
  values[id] = value;
  return kResultTrue;
}

tresult PLUGIN_API HostAttributeList::getInt(AttrID id, int64& value) {
  if (id == nullptr) {
    return kInvalidArgument;
  }
  const auto found = values.find(id);
  // No conversion between types: a key set with setFloat to 3.0 answers kResultFalse here, and
  // value keeps what the caller had in it.
  if (found == values.end() || !std::holds_alternative<int64>(found->second)) {
    return kResultFalse;
  }
  value = std::get<int64>(found->second);
  return kResultTrue;
}

tresult PLUGIN_API HostAttributeList::setFloat(AttrID id, double value) {
  if (id == nullptr) {
    return kInvalidArgument;
  }
  values[id] = value;
  return kResultTrue;
}

tresult PLUGIN_API HostAttributeList::getFloat(AttrID id, double& value) {
  if (id == nullptr) {
    return kInvalidArgument;
  }
  const auto found = values.find(id);
  if (found == values.end() || !std::holds_alternative<double>(found->second)) {
    return kResultFalse;
  }
  value = std::get<double>(found->second);
  return kResultTrue;
}

tresult PLUGIN_API HostAttributeList::setString(AttrID id, const TChar* string) {
  if (id == nullptr || string == nullptr) {
    return kInvalidArgument;
  }
  // Copies up to the first zero character, so the caller's string must be terminated and may be
  // freed afterwards.
  values[id] = std::u16string(string);
  return kResultTrue;
}

tresult PLUGIN_API HostAttributeList::getString(AttrID id, TChar* string, uint32 sizeInBytes) {
  if (id == nullptr || string == nullptr || sizeInBytes < sizeof(TChar)) {
    return kInvalidArgument;
  }
  const auto found = values.find(id);
  if (found == values.end() || !std::holds_alternative<std::u16string>(found->second)) {
    return kResultFalse;
  }
  const std::u16string& stored = std::get<std::u16string>(found->second);
  // Counts characters and keeps one back for the terminator: 8 bytes leave room for 3 characters,
  // 2 bytes for none. The minimum size checked above keeps the subtraction from wrapping.
  const std::size_t room = sizeInBytes / sizeof(TChar) - 1;
  const std::size_t count = std::min(stored.size(), room);
  std::copy_n(stored.data(), count, string);
  string[count] = 0;
  return kResultTrue;
}

tresult PLUGIN_API HostAttributeList::setBinary(AttrID id, const void* data, uint32 sizeInBytes) {
  // Null data is accepted with size 0 and stores an empty value, which differs from a missing key.
  if (id == nullptr || (data == nullptr && sizeInBytes > 0)) {
    return kInvalidArgument;
  }
  const auto* bytes = static_cast<const uint8*>(data);
  values[id] = std::vector<uint8>(bytes, bytes + sizeInBytes);
  return kResultTrue;
}

tresult PLUGIN_API HostAttributeList::getBinary(AttrID id, const void*& data, uint32& sizeInBytes) {
  if (id == nullptr) {
    return kInvalidArgument;
  }
  const auto found = values.find(id);
  if (found == values.end() || !std::holds_alternative<std::vector<uint8>>(found->second)) {
    // A failed lookup clears the size but leaves data as it was, so callers must look at the
    // result before using the pointer.
    sizeInBytes = 0;
    return kResultFalse;
  }
  const std::vector<uint8>& stored = std::get<std::vector<uint8>>(found->second);
  // The pointer leads into the map's own storage; it lasts until the key is set again or the list
  // is emptied or destroyed.
  data = stored.empty() ? &kEmptyBinary : stored.data();
  sizeInBytes = static_cast<uint32>(stored.size());
  return kResultTrue;
}

bool HostAttributeList::contains(AttrID id) const {
  return id != nullptr && values.find(id) != values.end();
}

HostMessage::HostMessage() = default;

HostMessage::~HostMessage() = default;

FIDString PLUGIN_API HostMessage::getMessageID() {
  // The flag separates no ID (null) from an ID that is the empty text, which messageId alone could
  // not do.
  return hasId ? messageId.c_str() : nullptr;
}

void PLUGIN_API HostMessage::setMessageID(FIDString id) {
  hasId = id != nullptr;
  messageId = id != nullptr ? id : "";
}

IAttributeList* PLUGIN_API HostMessage::getAttributes() {
  if (!attributes) {
    // owned takes over the reference the new object starts with. The caller receives a plain
    // pointer with no added reference, so it must add one to keep the list beyond the message.
    attributes = owned(new HostAttributeList());
  }
  return attributes;
}

PlugInterfaceSupport::PlugInterfaceSupport() {
  for (const TUID* id :
       {&IComponent_iid, &IAudioProcessor_iid, &IEditController_iid, &IConnectionPoint_iid, &IUnitInfo_iid,
        &kUnitDataIid, &kProgramListDataIid, &IMidiMapping_iid, &IEditController2_iid}) {
    supported.push_back(FUID(*id));
  }
}

tresult PLUGIN_API PlugInterfaceSupport::isPlugInterfaceSupported(const TUID _iid) {
  if (_iid == nullptr) {
    return kInvalidArgument;
  }
  return std::find(supported.begin(), supported.end(), FUID(_iid)) != supported.end() ? kResultTrue
                                                                                      : kResultFalse;
}

void PlugInterfaceSupport::addPlugInterfaceSupported(const TUID _iid) {
  // Skipping IDs already present keeps each at most once, so the single erase in
  // removePlugInterfaceSupported really removes the interface.
  if (_iid != nullptr && isPlugInterfaceSupported(_iid) != kResultTrue) {
    supported.push_back(FUID(_iid));
  }
}

bool PlugInterfaceSupport::removePlugInterfaceSupported(const TUID _iid) {
  const auto found = std::find(supported.begin(), supported.end(), FUID(_iid));
  if (_iid == nullptr || found == supported.end()) {
    return false;
  }
  supported.erase(found);
  return true;
}

// A null name becomes an empty one. The support object is made here and lives at least as long as
// the application.
HostApplication::HostApplication(const char16* name)
    : hostName(name != nullptr ? name : u""), interfaceSupport(owned(new PlugInterfaceSupport())) {}

HostApplication::~HostApplication() = default;

tresult PLUGIN_API HostApplication::getName(String128 name) {
  if (name == nullptr) {
    return kInvalidArgument;
  }
  quarn::copyUtf16(name, 128, hostName);
  return kResultTrue;
}

tresult PLUGIN_API HostApplication::createInstance(TUID cid, TUID _iid, void** obj) {
  if (obj == nullptr) {
    return kInvalidArgument;
  }
  *obj = nullptr;
  // The output is already null at this point, so a failing call leaves no stale pointer behind.
  if (cid == nullptr || _iid == nullptr) {
    return kInvalidArgument;
  }
  // The new object's initial reference passes to the caller, which is why no addRef is needed; the
  // caller's release deletes it. The cast selects the interface pointer that the void pointer will
  // be read back as.
  if (FUnknownPrivate::iidEqual(cid, IMessage::iid) && FUnknownPrivate::iidEqual(_iid, IMessage::iid)) {
    *obj = static_cast<IMessage*>(new HostMessage());
    return kResultTrue;
  }
  if (FUnknownPrivate::iidEqual(cid, IAttributeList::iid) &&
      FUnknownPrivate::iidEqual(_iid, IAttributeList::iid)) {
    *obj = static_cast<IAttributeList*>(new HostAttributeList());
    return kResultTrue;
  }
  return kResultFalse;
}

bool HostApplication::queryMore(const TUID _iid, void** obj) {
  // The answer is a separate object, so the reference is taken on it and not on the application. A
  // query for IHostApplication made through it does not lead back here.
  if (FUnknownPrivate::iidEqual(_iid, IPlugInterfaceSupport::iid)) {
    interfaceSupport->addRef();
    *obj = static_cast<IPlugInterfaceSupport*>(interfaceSupport.get());
    return true;
  }
  // Without a run loop the query falls through, and HostObject answers kNoInterface.
  if (runLoop && FUnknownPrivate::iidEqual(_iid, Linux::IRunLoop::iid)) {
    runLoop->addRef();
    *obj = runLoop.get();
    return true;
  }
  return false;
}

}  // namespace Vst
}  // namespace Steinberg
