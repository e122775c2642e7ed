// What `render` and `state` do before a plug-in runs: pick the class, create
// the instance, hand it the state file and resolve the --set settings against
// its edit controller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/host/host_arguments.h"
#include "tools/host/hosted_plugin.h"

namespace quarn {

// Largest --state file the host reads. Plug-ins that keep samples in their state write tens of
// megabytes; this is far above that and far below what would exhaust memory.
inline constexpr std::size_t kMaxStateFileBytes = std::size_t{256} << 20;

// One --set, resolved against the controller.
struct ResolvedSetting {
  Steinberg::Vst::ParamID id = 0;
  Steinberg::Vst::ParamValue normalized = 0;
  std::string title;
};

// The class of `module` named `name` exactly; a bundle's audio module when several classes
// share the name. Null with a one-line reason naming the classes there are.
const hosting::ClassInfo* findClassNamed(const hosting::Module& module, const std::string& name,
                                         std::string& error);

// A plug-in loaded and made ready to run or to save.
struct PreparedPlugin {
  std::unique_ptr<HostedPlugin> plugin;
  const hosting::ClassInfo* audioModule = nullptr;  // in plugin->module()
  std::vector<ResolvedSetting> settings;            // one per parameter, the last --set of it
};

// [main thread] Reads the state file (when given), loads `bundlePath`, creates the audio module
// `className` names (the first audio module without it), hands it the state through the
// processor's setState and the controller's setComponentState, then resolves `settings` and
// sets each on the controller. The settings still have to reach the processor (as parameter
// changes of a process call). False with a one-line reason in `error` when a step fails;
// `warnings` gets "warning: ..." lines for what did not stop it.
bool preparePlugin(const std::string& bundlePath, const std::optional<std::string>& className,
                   const std::optional<std::string>& statePath, std::span<const ParameterSetting> settings,
                   PreparedPlugin& prepared, std::string& warnings, std::string& error);

// "settings: Timing 0.6, Seed 7\n": each setting as the controller shows it, with its units.
std::string settingsLine(const PreparedPlugin& prepared);

}  // namespace quarn
