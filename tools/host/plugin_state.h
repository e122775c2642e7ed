// `tavisk-host state`: a plug-in's processor state after a state file and
// settings, so that presets can be made, inspected and compared without a
// host application.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/host/host_arguments.h"

namespace quarn {

struct StateOutcome {
  std::vector<std::uint8_t> state;  // what the processor's getState wrote
  std::string report;               // with -o: lines for standard output; empty without
  std::string warnings;             // "warning: ..." lines for standard error; may be empty
};

// [main thread] Loads the bundle, creates the audio module (`request.className` or the first),
// applies the state file (setState, setComponentState) and then the settings: on the controller,
// and on the processor as parameter changes of one process call of 0 samples without audio
// buses (the usual parameter flush), between setActive/setProcessing and their undoing. Then
// reads IComponent::getState. With an output path the state replaces that file whole
// (saveFileBytes); without one it is left in `outcome.state` for standard output. False with a
// one-line reason in `error` when a step fails, and no file written.
bool savePluginState(const StateRequest& request, StateOutcome& outcome, std::string& error);

}  // namespace quarn
