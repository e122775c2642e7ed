// A controller under test with everything a host gives it: a host context that answers a hand-driven
// run loop, a recording component handler, a page sink, and a scripted processor peer that records
// the controller's messages and answers bank requests as the processor does.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "controller/quarn_controller.h"
#include "vst3/hosting/component_handler.h"
#include "vst3/hosting/host_application.h"
#include "vst3/hosting/host_object.h"
#include "vst3/hosting/memory_stream.h"
#include "vst3/hosting/run_loop.h"

namespace quarn::test {

// One message the controller sent: its ID, its "json" bytes and its "reset" integer.
struct SentMessage {
  std::string id;
  bool hasPayload = false;
  std::string payload;
  bool hasReset = false;
  long long reset = 0;
};

// Stands where the processor would.
class ScriptedProcessor : public quarn::hosting::HostObject<Steinberg::Vst::IConnectionPoint> {
 public:
  Steinberg::tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint*) override {
    return Steinberg::kResultOk;
  }
  Steinberg::tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint*) override {
    return Steinberg::kResultOk;
  }
  Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;

  std::vector<SentMessage> withId(const std::string& id) const;

  std::vector<SentMessage> received;
  // Called with the request text of "quarn.loadRuntimeBank"; returns the reply to send back at once
  // (inside the request, as connections deliver), or nothing when it returns an empty text.
  std::function<std::string(const std::string&)> bankReply;
  Steinberg::Vst::IConnectionPoint* controller = nullptr;
  Steinberg::tresult answer = Steinberg::kResultOk;
};

// Sends `id` with a "json" payload to `target` as the processor would.
Steinberg::tresult sendToController(Steinberg::Vst::IConnectionPoint* target, const char* id,
                                    const void* data, size_t length);

class ControllerRig {
 public:
  // With `withRunLoop` false the host context answers no run loop.
  explicit ControllerRig(bool withRunLoop = true, const char16_t* hostName = u"Test Host");
  ~ControllerRig();

  // The state calls with a text in a memory stream.
  Steinberg::tresult setComponentState(const std::string& text);
  Steinberg::tresult setState(const std::string& text);
  std::string getState();
  // Page texts whose "type" is `type`.
  std::vector<std::string> pageTexts(const std::string& type) const;

  Steinberg::IPtr<quarn::hosting::ManualRunLoop> loop = Steinberg::owned(new quarn::hosting::ManualRunLoop());
  Steinberg::IPtr<Steinberg::Vst::HostApplication> host;
  Steinberg::IPtr<quarn::hosting::RecordingComponentHandler> handler =
      Steinberg::owned(new quarn::hosting::RecordingComponentHandler());
  Steinberg::IPtr<ScriptedProcessor> peer = Steinberg::owned(new ScriptedProcessor());
  Steinberg::IPtr<QuarnController> controller;
  std::vector<std::string> page;
  bool terminated = false;
};

}  // namespace quarn::test
