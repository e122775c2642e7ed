// Guards the editor message reader against hostile text: no crash, no read past the end, accepted
// records within their limits, the command derived from the type, and the same answer every time.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bridge/bridge_message.h"

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "bridge_message_fuzz: %s\n", what);
    std::abort();
  }
}

uint8_t expectedCommand(const std::string& type) {
  if (type == "quarn.diag.subscribe") {
    return quarn::kDiagCommandSubscribe;
  }
  if (type == "quarn.diag.unsubscribe") {
    return quarn::kDiagCommandUnsubscribe;
  }
  if (type == "quarn.diag.stimulus") {
    return quarn::kDiagCommandStimulus;
  }
  return quarn::kDiagCommandNone;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  auto first = std::make_unique<quarn::BridgeMessage>();
  const bool accepted = quarn::parseBridgeMessage(text, size, *first);
  auto second = std::make_unique<quarn::BridgeMessage>();
  check(quarn::parseBridgeMessage(text, size, *second) == accepted, "the same text gave another answer");
  if (!accepted) {
    return 0;
  }
  check(first->diagCommand == expectedCommand(first->type), "the command does not follow the type");
  check(first->ccMap.count <= quarn::kCcMapMaxBindings, "too many CC bindings");
  check(first->pads.size() <= quarn::kSamplerPadOverridesMax, "too many pad overrides");
  check(first->hasPads || first->pads.empty(), "pads without hasPads");
  check(first->hasCcMap || first->ccMap.count == 0, "CC bindings without hasCcMap");
  check(first->type == second->type && first->diagFeeds == second->diagFeeds, "a second read differs");
  return 0;
}
