// The controller's side of the editor bridge: the page's commands, the hello and the state reply.
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include "bridge/bridge_message.h"
#include "controller/quarn_controller.h"
#include "diagnostics/diagnostic_identity.h"
#include "json/json_primitives.h"
#include "params/quarn_params.h"
#include "state/state_document.h"

#ifndef QUARN_BUNDLE_ID
#error "QUARN_BUNDLE_ID names the bundle identifier"
#endif

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace quarn {
namespace {

// The parameter a message path names, or -1. A path with a NUL byte names none: it must not match
// on the part before the NUL.
int paramIdOf(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return -1;
  }
  return findParamByPath(path.c_str());
}

// A preview note number as a whole number: NaN counts as 0, values beyond the int range clamp,
// the rest is truncated.
int noteNumberOf(double note) {
  if (std::isnan(note)) {
    return 0;
  }
  constexpr double kLowest = static_cast<double>(std::numeric_limits<int>::min());
  constexpr double kHighest = static_cast<double>(std::numeric_limits<int>::max());
  if (note <= kLowest) {
    return std::numeric_limits<int>::min();
  }
  if (note >= kHighest) {
    return std::numeric_limits<int>::max();
  }
  return static_cast<int>(note);
}

}  // namespace

void QuarnController::handleBridgeMessage(const char* data, size_t length) {
  if (data == nullptr || length > kBridgeMessageMaxBytes) {
    std::fprintf(stderr, "quarn-plugin-shell: malformed bridge message (%zu bytes)\n", length);
    return;
  }
  // Fresh for every message, and on the heap: the record holds a whole state document.
  auto message = std::make_unique<BridgeMessage>();
  if (!parseBridgeMessage(data, length, *message)) {
    std::fprintf(stderr, "quarn-plugin-shell: malformed bridge message (%zu bytes)\n", length);
    return;
  }
  runBridgeMessage(*message, length);
}

void QuarnController::runBridgeMessage(const BridgeMessage& message, size_t length) {
  if (message.type == "quarn.ready") {
    sendHello();
    return;
  }
  if (message.diagCommand != kDiagCommandNone) {
    handleDiagnosticCommand(message.diagCommand, message.diagFeeds, message.diagHz);
    return;
  }
  if (message.type == "quarn.loadFactoryPreset" && !message.id.empty()) {
    applyFactoryPreset(-1);  // no factory preset carries any ID
    return;
  }
  if (bankControl.handleMessage(message)) {
    return;
  }
  runOwnBridgeCommand(message, length);
}

void QuarnController::runOwnBridgeCommand(const BridgeMessage& message, size_t length) {
  const std::string& type = message.type;
  if (type == "quarn.setParam") {
    const int id = paramIdOf(message.path);
    if (!message.hasValue || id < 0) {
      return;
    }
    const ParamID tag = static_cast<ParamID>(id);
    const double normalized = quarn_param_normalize(&QUARN_PARAMS[id], message.value);
    // The page shows its own edit already: the marker keeps the echo from going back to it.
    noteUiEdit(tag, normalized);
    setParamNormalized(tag, normalized);
    performEdit(tag, normalized);
  } else if (type == "quarn.beginEdit" || type == "quarn.endEdit") {
    const int id = paramIdOf(message.path);
    if (id < 0) {
      return;
    }
    if (type == "quarn.beginEdit") {
      beginEdit(static_cast<ParamID>(id));
    } else {
      endEdit(static_cast<ParamID>(id));
    }
  } else if (type == "quarn.getState") {
    sendStateToUi();
  } else if (type == "quarn.setCcMap") {
    if (message.hasCcMap) {
      adoptCcMap(message.ccMap, true);
    }
  } else if (type == "quarn.setState") {
    if (message.hasState) {
      applyUiState(message.state, length);
    }
  } else if (type == "quarn.noteOn" || type == "quarn.noteOff") {
    // The product plays no preview notes; the line shows that the page asked.
    std::fprintf(stderr, "quarn-plugin-shell: bridge %s note=%d\n", type.c_str(), noteNumberOf(message.note));
  }
}

void QuarnController::sendStateToUi() {
  double plain[kParamCount];
  for (uint32_t id = 0; id < kParamCount; ++id) {
    plain[id] = paramToPlain(QUARN_PARAMS[id], getParamNormalized(id));
  }
  const std::string document = writeStateJson(
      plain, -1, ccMapSet ? &ccMap : nullptr, SamplerAssetDiagnostic::none,
      SamplerZoneProgram::legacySingleZone, nullptr, &bankControl.currentPadOverrides(), nullptr);
  presetState.lastStateBytes = static_cast<int64_t>(document.size());
  DiagnosticLifecycleEvent& event = recordLifecycle(DiagnosticLifecycleKind::kStateSaved);
  event.addNumber("stateBytes", static_cast<double>(document.size()));
  event.addString("source", "ui");
  publishLastLifecycle();
  sendToUi("{\"type\":\"quarn.state\",\"state\":" + document + "}");
}

void QuarnController::applyUiState(const StateChunk& chunk, size_t messageBytes) {
  for (uint32_t id = 0; id < kParamCount; ++id) {
    if (!chunk.paramPresent[id]) {
      continue;
    }
    const double normalized = quarn_param_normalize(&QUARN_PARAMS[id], chunk.params[id]);
    beginEdit(id);
    setParamNormalized(id, normalized);
    performEdit(id, normalized);
    endEdit(id);
  }
  if (chunk.ccMapPresent) {
    adoptCcMap(chunk.ccMap, true);
  }
  // The processor must hold the overrides before the controller shows them as current.
  const SamplerPadOverrides overrides =
      chunk.padOverridesPresent ? chunk.padOverrides : SamplerPadOverrides{};
  if (bankBridge.applyPadOverrides(overrides)) {
    bankControl.adoptRestoredPadOverrides(overrides);
  }
  bankControl.sendBankState("restore", nullptr, nullptr);
  DiagnosticLifecycleEvent& event = recordLifecycle(DiagnosticLifecycleKind::kStateRestored);
  event.addNumber("stateBytes", static_cast<double>(messageBytes));
  event.addString("source", "ui");
  publishLastLifecycle();
}

void QuarnController::sendHello() {
  std::string text = "{\"type\":\"quarn.hello\",\"plugin\":{\"id\":";
  jsonAppendQuoted(text, QUARN_BUNDLE_ID);
  text += ",\"name\":";
  jsonAppendQuoted(text, QUARN_PRODUCT_NAME);
  text += ",\"vendor\":";
  jsonAppendQuoted(text, QUARN_VENDOR);
  text += ",\"version\":";
  jsonAppendQuoted(text, QUARN_VERSION_TEXT);
  text += "},\"params\":[";
  for (uint32_t id = 0; id < kParamCount; ++id) {
    const double normalized = getParamNormalized(id);
    text += id == 0 ? "{\"path\":" : ",{\"path\":";
    jsonAppendQuoted(text, QUARN_PARAMS[id].path);
    text += ",\"value\":";
    jsonAppendNumber(text, paramToPlain(QUARN_PARAMS[id], normalized));
    text += ",\"normalized\":";
    jsonAppendNumber(text, normalized);
    text += "}";
  }
  text += "],\"factoryPresets\":[]";
  if (ccMapSet) {
    text += ",\"ccMap\":";
    writeCcMapJson(text, ccMap);
  }
  if (!runtimeHealthJson.empty()) {
    text += ",\"runtimeHealth\":";
    text += runtimeHealthJson;
  }
  refreshPresetState();
  appendDiagnosticHelloBlocks(text, DiagnosticTarget::kVst3, hostFacts, presetState);
  text += "}";
  sendToUi(text);
  helloSent = true;
}

}  // namespace quarn
