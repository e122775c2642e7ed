/*
 * Produces the bytes a plug-in saves as its state, after an optional state file and settings have
 * been applied. preparePlugin builds the instance and sets the controller; flushSettings then
 * carries the same values to the processor, and only after that is getState called. The bytes end
 * up in `outcome.state` and, when an output path is given, in that file too.
 */
#include "tools/host/plugin_state.h"

#include <cstring>

#include "tools/host/midi_file.h"
#include "tools/host/plugin_setup.h"
#include "vst3/hosting/event_list.h"
#include "vst3/hosting/memory_stream.h"
#include "vst3/hosting/parameter_changes.h"

namespace quarn {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// The settings as parameter changes at offset 0 of a process call of 0 samples.
bool flushSettings(PreparedPlugin& prepared, std::string& error) {
  HostedPlugin& plugin = *prepared.plugin;
  if (!plugin.setupOffline(kDefaultRenderRate, kDefaultRenderBlock, error) || !plugin.start(error)) {
    return false;
  }
  IPtr<ParameterChanges> changes = owned(new ParameterChanges(static_cast<int32>(prepared.settings.size())));
  for (const ResolvedSetting& s : prepared.settings) {
    int32 queueIndex = 0;
    int32 pointIndex = 0;
    if (IParamValueQueue* queue = changes->addParameterData(s.id, queueIndex)) {
      queue->addPoint(0, s.normalized, pointIndex);
    }
  }
  IPtr<ParameterChanges> outputChanges = owned(new ParameterChanges(64));
  IPtr<EventList> inputEvents = owned(new EventList(1));
  IPtr<EventList> outputEvents = owned(new EventList(64));
  // Starts out with no audio buses, so the call carries only parameter changes and empty event
  // lists.
  ProcessData data{};
  data.processMode = kOffline;
  data.symbolicSampleSize = kSample32;
  data.numSamples = 0;
  data.inputParameterChanges = changes;
  data.outputParameterChanges = outputChanges;
  data.inputEvents = inputEvents;
  data.outputEvents = outputEvents;
  // The result is held back so that stop() also runs after a failed call.
  const bool flushed = plugin.processor()->process(data) == kResultOk;
  plugin.stop();
  if (!flushed) {
    error = "the plug-in's process failed on the call of 0 samples that hands it the settings";
    return false;
  }
  return true;
}

}  // namespace

bool savePluginState(const StateRequest& request, StateOutcome& outcome, std::string& error) {
  outcome = StateOutcome{};
  PreparedPlugin prepared;
  if (!preparePlugin(request.bundlePath, request.className, request.statePath, request.settings, prepared,
                     outcome.warnings, error)) {
    return false;
  }
  // Without settings the processor is not started at all; getState then follows directly on the
  // loaded state.
  if (!prepared.settings.empty() && !flushSettings(prepared, error)) {
    return false;
  }
  IPtr<MemoryStream> stream = owned(new MemoryStream());
  const tresult result = prepared.plugin->component()->getState(stream);
  // A copy, because `audioModule` points into the plug-in's module and the name is still needed
  // after the reset below.
  const std::string name = prepared.audioModule->name;
  if (result == kNotImplemented) {
    error = "\"" + name + "\" keeps no state: its getState is not implemented";
    return false;
  }
  if (result != kResultOk) {
    error = "\"" + name + "\" refused to write its state (getState failed)";
    return false;
  }
  std::vector<std::uint8_t> state(static_cast<std::size_t>(stream->getSize()));
  // An empty vector may have a null data pointer, which memcpy must not be given.
  if (!state.empty()) {
    std::memcpy(state.data(), stream->getData(), state.size());
  }
  std::string report;
  // Asks the controller for its texts, so it has to run before the plug-in is released.
  if (!prepared.settings.empty()) {
    report = settingsLine(prepared);
  }
  // State, name and report are all copies by now, so the plug-in can be released before the output
  // is written.
  prepared.plugin.reset();
  if (request.outputPath) {
    if (!saveFileBytes(*request.outputPath, state, error)) {
      return false;
    }
    outcome.report = "wrote the state of \"" + name + "\" (" + std::to_string(state.size()) + " byte" +
                     (state.size() == 1 ? "" : "s") + ") into " + *request.outputPath + "\n" + report;
  }
  // Reached only once a requested file has been saved; after a failed save `outcome.state` stays
  // empty.
  outcome.state = std::move(state);
  return true;
}

}  // namespace quarn
