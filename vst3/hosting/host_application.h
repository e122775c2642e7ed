// The host context of the hosting kit: HostApplication (IHostApplication) creating HostMessage and
// HostAttributeList objects, and PlugInterfaceSupport.
#pragma once

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "vst3/hosting/host_object.h"
#include "vst3/pluginterfaces/plug_view.h"
#include "vst3/pluginterfaces/vst_host_application.h"
#include "vst3/pluginterfaces/vst_message.h"

namespace Steinberg {
namespace Vst {

// A typed key/value list. Null keys answer kInvalidArgument; a get succeeds only when the key holds a
// value of that type.
class HostAttributeList : public quarn::hosting::HostObject<IAttributeList> {
 public:
  HostAttributeList();
  ~HostAttributeList() override;

  tresult PLUGIN_API setInt(AttrID id, int64 value) override;
  tresult PLUGIN_API getInt(AttrID id, int64& value) override;
  tresult PLUGIN_API setFloat(AttrID id, double value) override;
  tresult PLUGIN_API getFloat(AttrID id, double& value) override;
  tresult PLUGIN_API setString(AttrID id, const TChar* string) override;
  // Copies as much as fits and always terminates the buffer (at least 2 bytes).
  tresult PLUGIN_API getString(AttrID id, TChar* string, uint32 sizeInBytes) override;
  tresult PLUGIN_API setBinary(AttrID id, const void* data, uint32 sizeInBytes) override;
  // A pointer to the stored copy (never null for a stored value, also when it is empty).
  tresult PLUGIN_API getBinary(AttrID id, const void*& data, uint32& sizeInBytes) override;

  // Whether the key holds any value.
  bool contains(AttrID id) const;
  void removeAll() { values.clear(); }

 private:
  using Value = std::variant<int64, double, std::u16string, std::vector<uint8>>;
  std::map<std::string, Value, std::less<>> values;
};

// A message with an ID and an attribute list made on first use.
class HostMessage : public quarn::hosting::HostObject<IMessage> {
 public:
  HostMessage();
  ~HostMessage() override;

  FIDString PLUGIN_API getMessageID() override;
  // Copies the text; null clears the ID.
  void PLUGIN_API setMessageID(FIDString id) override;
  IAttributeList* PLUGIN_API getAttributes() override;

 private:
  std::string messageId;
  bool hasId = false;
  IPtr<HostAttributeList> attributes;
};

// The plug-in interfaces the host uses; starts with IComponent, IAudioProcessor, IEditController,
// IConnectionPoint, IUnitInfo, IUnitData, IProgramListData, IMidiMapping and IEditController2.
class PlugInterfaceSupport : public quarn::hosting::HostObject<IPlugInterfaceSupport> {
 public:
  PlugInterfaceSupport();

  tresult PLUGIN_API isPlugInterfaceSupported(const TUID _iid) override;

  void addPlugInterfaceSupported(const TUID _iid);
  bool removePlugInterfaceSupported(const TUID _iid);

 private:
  std::vector<FUID> supported;
};

// The host context handed to initialize. Answers IHostApplication, IPlugInterfaceSupport (a helper
// object) and, once a run loop was given, Linux::IRunLoop (the run loop object).
class HostApplication : public quarn::hosting::HostObject<IHostApplication> {
 public:
  explicit HostApplication(const char16* name = u"My VST3 HostApplication");
  ~HostApplication() override;

  tresult PLUGIN_API getName(String128 name) override;
  // The IMessage ID as class and interface: a HostMessage; the IAttributeList ID as both: a
  // HostAttributeList; anything else: kResultFalse and null.
  tresult PLUGIN_API createInstance(TUID cid, TUID _iid, void** obj) override;

  PlugInterfaceSupport* getPlugInterfaceSupport() const { return interfaceSupport; }
  void setRunLoop(Linux::IRunLoop* loop) { runLoop = loop; }

 protected:
  bool queryMore(const TUID _iid, void** obj) override;

 private:
  std::u16string hostName;
  IPtr<PlugInterfaceSupport> interfaceSupport;
  IPtr<Linux::IRunLoop> runLoop;
};

}  // namespace Vst
}  // namespace Steinberg
