/*
 * Turns a bundle path, an optional class name, an optional state file and the --set settings into
 * a plug-in instance that is ready to process or to save. preparePlugin drives the helpers in a
 * fixed order: state file read, bundle load, class choice, instance, state, settings. The state
 * goes in before the settings, so a setting overrides what the state holds. The first failing step
 * ends the run with its reason in `error`, and `prepared` is filled only after the last step has
 * succeeded. settingsLine later asks the same controller how the stored values read.
 */
#include "tools/host/plugin_setup.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tools/host/midi_file.h"
#include "tools/host/parameter_names.h"
#include "vst3/hosting/memory_stream.h"
#include "vst3/pluginterfaces/vst_component.h"
#include "vst3/sdk/ustring.h"

namespace quarn {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Only converts and checks; the controller is not changed here. preparePlugin applies the list
// once every setting has resolved, so a bad third setting does not leave the first two applied. An
// empty list succeeds even for a plug-in without a controller.
bool resolveSettings(std::span<const ParameterSetting> settings, HostedPlugin& plugin,
                     std::vector<ResolvedSetting>& out, std::string& error) {
  if (settings.empty()) {
    return true;
  }
  IEditController* controller = plugin.controller();
  if (controller == nullptr) {
    error = "--set " + settings.front().argument + ": the plug-in has no edit controller to name parameters";
    return false;
  }
  const std::vector<ParameterDescription> described = plugin.parameters();
  // Built parallel to `described`, so the index found by name in one selects the parameter in the
  // other.
  std::vector<NamedParameter> named;
  for (const ParameterDescription& p : described) {
    named.push_back({p.id, p.title});
  }
  for (const ParameterSetting& setting : settings) {
    std::string reason;
    const std::optional<std::size_t> index = findParameterByName(named, setting.name, reason);
    if (!index) {
      error = "--set " + setting.argument + ": " + reason + " (tavisk-host info lists the parameters)";
      return false;
    }
    const ParameterDescription& p = described[*index];
    // The plain range comes from converting both normalized ends. A parameter may run downwards,
    // with its larger plain value at 0, hence the min and max.
    const double a = controller->normalizedParamToPlain(p.id, 0.0);
    const double b = controller->normalizedParamToPlain(p.id, 1.0);
    const double low = std::min(a, b);
    const double high = std::max(a, b);
    // Tolerates rounding at the ends of the range: 1e-9 for a range of 0 to 1, 2e-5 for a range of
    // 0 to 20000.
    const double slack = 1e-9 * std::max(1.0, high - low);
    // Written as a negated test so that NaN, which fails both comparisons, is refused as well.
    if (!(setting.plainValue >= low - slack && setting.plainValue <= high + slack)) {
      error = "--set " + setting.argument + ": \"" + p.title + "\" takes " + shortestNumberText(low) +
              " to " + shortestNumberText(high);
      return false;
    }
    const double normalized = controller->plainParamToNormalized(p.id, setting.plainValue);
    // Has to come before the clamp, which would let a NaN through.
    if (!std::isfinite(normalized)) {
      error = "--set " + setting.argument + ": the controller gave no normalized value for it";
      return false;
    }
    // The clamp pulls back a value that the slack let slightly past an end.
    ResolvedSetting resolved{p.id, std::clamp(normalized, 0.0, 1.0), p.title};
    // A repeated parameter keeps its first place in the list and takes the last value: A=1, B=2,
    // A=3 ends as A=3, B=2.
    auto same = std::find_if(out.begin(), out.end(), [&](const ResolvedSetting& r) { return r.id == p.id; });
    if (same != out.end()) {
      *same = resolved;
    } else {
      out.push_back(resolved);
    }
  }
  return true;
}

// Puts the bytes in a memory stream that the processor and then the controller read from its
// start. A refusal by the processor is an error; one by the controller only adds a warning.
bool applyState(const std::string& path, const std::vector<std::uint8_t>& bytes, HostedPlugin& plugin,
                std::string& warnings, std::string& error) {
  // The stream counts bytes in int32, so a larger size would not survive the casts below.
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int32>::max())) {
    error = "the state file " + path + " is too large";
    return false;
  }
  IPtr<MemoryStream> stream = owned(new MemoryStream());
  // IBStream::write takes a pointer to non-const data, so it gets a copy.
  std::vector<std::uint8_t> copy = bytes;
  int32 written = 0;
  // An empty state file skips the write but still reaches setState, as an empty stream.
  if (!copy.empty() && (stream->write(copy.data(), static_cast<int32>(copy.size()), &written) != kResultOk ||
                        written != static_cast<int32>(copy.size()))) {
    error = "cannot hold the state file " + path + " in memory";
    return false;
  }
  // The write left the position at the end; without this the processor would find nothing to read.
  stream->seek(0, IBStream::kIBSeekSet, nullptr);
  if (plugin.component()->setState(stream) != kResultOk) {
    error = "the plug-in refused the state in " + path;
    return false;
  }
  if (IEditController* controller = plugin.controller()) {
    // setState has moved the position, so the controller needs its own rewind.
    stream->seek(0, IBStream::kIBSeekSet, nullptr);
    const tresult result = controller->setComponentState(stream);
    if (result != kResultOk && result != kNotImplemented) {
      warnings += "warning: the edit controller refused the state in " + path +
                  "; the processor took it, so it is used\n";
    }
  }
  return true;
}

// Gives the names quoted and separated by commas, as in "A", "B", or the word none for a module
// without classes.
std::string classList(const hosting::Module& module) {
  std::string list;
  for (const hosting::ClassInfo& c : module.classes()) {
    list += (list.empty() ? "\"" : ", \"") + c.name + "\"";
  }
  return list.empty() ? "none" : list;
}

}  // namespace

// The first match is kept unless it is of another category and a later class of the same name is
// an audio module. Once an audio module is found nothing replaces it. The result points into the
// module's class list and must not outlive the module.
const hosting::ClassInfo* findClassNamed(const hosting::Module& module, const std::string& name,
                                         std::string& error) {
  const hosting::ClassInfo* found = nullptr;
  for (const hosting::ClassInfo& c : module.classes()) {
    if (c.name == name && (found == nullptr ||
                           (found->category != kVstAudioEffectClass && c.category == kVstAudioEffectClass))) {
      found = &c;
    }
  }
  if (found == nullptr) {
    error = "--class \"" + name +
            "\": the bundle has no class of that name (its classes: " + classList(module) + ")";
  }
  return found;
}

bool preparePlugin(const std::string& bundlePath, const std::optional<std::string>& className,
                   const std::optional<std::string>& statePath, std::span<const ParameterSetting> settings,
                   PreparedPlugin& prepared, std::string& warnings, std::string& error) {
  std::vector<std::uint8_t> state;
  // Read before the bundle is loaded, so an unreadable file fails before any plug-in code runs.
  if (statePath && !readFileBytes(*statePath, state, error, kMaxStateFileBytes)) {
    return false;
  }
  std::unique_ptr<HostedPlugin> plugin = HostedPlugin::load(bundlePath, error);
  if (!plugin) {
    return false;
  }
  const hosting::ClassInfo* audioModule = nullptr;
  if (className) {
    audioModule = findClassNamed(plugin->module(), *className, error);
    if (audioModule == nullptr) {
      return false;
    }
    // findClassNamed returns another category only when no audio module has this name.
    if (audioModule->category != kVstAudioEffectClass) {
      error =
          "--class \"" + *className + "\" is a " + audioModule->category + ", not an " + kVstAudioEffectClass;
      return false;
    }
  } else {
    audioModule = plugin->firstAudioModule();
    if (audioModule == nullptr) {
      error = bundlePath + " has no audio module class";
      return false;
    }
  }
  std::string reason;
  if (!plugin->createInstance(*audioModule, reason)) {
    error = "cannot create the audio module \"" + audioModule->name + "\": " + reason;
    return false;
  }
  if (statePath && !applyState(*statePath, state, *plugin, warnings, error)) {
    return false;
  }
  std::vector<ResolvedSetting> resolved;
  if (!resolveSettings(settings, *plugin, resolved, error)) {
    return false;
  }
  // The controller is not null inside this loop: resolveSettings fails without one as soon as
  // there is a setting.
  for (const ResolvedSetting& s : resolved) {
    if (plugin->controller()->setParamNormalized(s.id, s.normalized) != kResultOk) {
      error = "the edit controller refused the value of \"" + s.title + "\"";
      return false;
    }
  }
  // Moving the unique_ptr does not move the HostedPlugin itself, so `audioModule`, which points
  // into its module, stays valid.
  prepared.plugin = std::move(plugin);
  prepared.audioModule = audioModule;
  prepared.settings = std::move(resolved);
  return true;
}

// Needs the plug-in still loaded, since it queries the controller. With settings present the
// controller exists, because preparePlugin would have failed otherwise.
std::string settingsLine(const PreparedPlugin& prepared) {
  IEditController* controller = prepared.plugin->controller();
  const std::vector<ParameterDescription> described = prepared.plugin->parameters();
  std::string line = "settings:";
  for (std::size_t i = 0; i < prepared.settings.size(); ++i) {
    const ResolvedSetting& s = prepared.settings[i];
    String128 text{};
    // The plain number stands in when the controller offers no text of its own.
    std::string shown = shortestNumberText(controller->normalizedParamToPlain(s.id, s.normalized));
    if (controller->getParamStringByValue(s.id, s.normalized, text) == kResultOk) {
      // Ends the text even if the controller filled all 128 units.
      text[127] = 0;
      shown = utf16ToUtf8(text, 128);
    }
    for (const ParameterDescription& p : described) {
      if (p.id == s.id && !p.units.empty()) {
        shown += " " + p.units;
      }
    }
    line += (i == 0 ? " " : ", ") + s.title + " " + shown;
  }
  return line + "\n";
}

}  // namespace quarn
