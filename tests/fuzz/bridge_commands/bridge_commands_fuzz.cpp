// Guards the controller against hostile editor messages: nothing crashes, and a message the reader
// refuses leaves parameters, CC map, pad overrides, bank state, subscription and lifecycle as they
// were, with nothing sent to the host or the page.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bridge/bridge_message.h"
#include "controller/quarn_controller.h"
#include "params/quarn_params.h"
#include "vst3/hosting/component_handler.h"
#include "vst3/hosting/host_application.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "bridge_commands_fuzz: %s\n", what);
    std::abort();
  }
}

bool sameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// One controller for the whole run, as a host would keep it. Hosted downloads are never started:
// the starter claims them and never finishes, so no input reaches the network.
struct Rig {
  Rig() {
    controller = owned(static_cast<quarn::QuarnController*>(
        static_cast<IEditController*>(quarn::QuarnController::createInstance(nullptr))));
    controller->initialize(host);
    controller->setComponentHandler(handler);
    controller->banks().setHostedFetchStarter(
        [](const std::string&, const std::string&, std::function<void(const quarn::HostedFetchResult&)>) {
          return true;
        });
    controller->setBridgeSink([this](const std::string& text) { page.push_back(text); });
  }

  IPtr<HostApplication> host = owned(new HostApplication());
  IPtr<quarn::hosting::RecordingComponentHandler> handler =
      owned(new quarn::hosting::RecordingComponentHandler());
  IPtr<quarn::QuarnController> controller;
  std::vector<std::string> page;
};

struct Snapshot {
  double params[quarn::kParamCount];
  quarn::CcMap ccMap;
  bool hasCcMap;
  quarn::SamplerPadOverrides pads;
  std::string bankState;
  uint32_t feeds;
  double hz;
  uint32_t lifecycleEvents;
  uint32_t lifecycleDropped;
  int64_t lastStateBytes;
};

Snapshot take(Rig& rig) {
  Snapshot s{};
  for (uint32_t id = 0; id < quarn::kParamCount; ++id) {
    s.params[id] = rig.controller->getParamNormalized(id);
  }
  s.ccMap = rig.controller->currentCcMap();
  s.hasCcMap = rig.controller->hasCcMap();
  s.pads = rig.controller->banks().currentPadOverrides();
  s.bankState = rig.controller->banks().bankStateJson("query", nullptr, nullptr);
  s.feeds = rig.controller->subscribedFeeds();
  s.hz = rig.controller->subscribedHz();
  s.lifecycleEvents = rig.controller->lifecycle().count();
  s.lifecycleDropped = rig.controller->lifecycle().dropped();
  s.lastStateBytes = rig.controller->currentPresetState().lastStateBytes;
  return s;
}

void compare(const Snapshot& a, const Snapshot& b) {
  for (uint32_t id = 0; id < quarn::kParamCount; ++id) {
    check(sameBits(a.params[id], b.params[id]), "a refused message changed a parameter");
  }
  check(a.ccMap == b.ccMap && a.hasCcMap == b.hasCcMap, "a refused message changed the CC map");
  check(a.pads == b.pads, "a refused message changed the pad overrides");
  check(a.bankState == b.bankState, "a refused message changed the bank state");
  check(a.feeds == b.feeds && sameBits(a.hz, b.hz), "a refused message changed the subscription");
  check(a.lifecycleEvents == b.lifecycleEvents && a.lifecycleDropped == b.lifecycleDropped,
        "a refused message recorded a lifecycle event");
  check(a.lastStateBytes == b.lastStateBytes, "a refused message changed the preset state");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig rig;
  rig.page.clear();
  rig.handler->clear();
  // The page's texts as the page would send them: terminated after the last byte.
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto parsed = std::make_unique<quarn::BridgeMessage>();
  const bool accepted = quarn::parseBridgeMessage(text.c_str(), text.size(), *parsed);
  const Snapshot before = take(rig);
  rig.controller->handleBridgeMessage(text.c_str(), text.size());
  if (!accepted) {
    compare(before, take(rig));
    check(rig.page.empty(), "a refused message reached the page");
    check(rig.handler->records().empty(), "a refused message reached the host");
  }
  for (const std::string& sent : rig.page) {
    check(!sent.empty() && sent.front() == '{' && sent.back() == '}', "a text for the page is no object");
  }
  return 0;
}
