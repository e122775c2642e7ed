/*
 * Builds a readable text report about a plug-in bundle. It loads the module, writes the factory's
 * details and then walks the classes in the module's order. Each audio module class it reports is
 * instantiated so that its buses and parameters can be listed, and is released before the next
 * one. The helpers append to one local string, which reaches the caller only when the whole report
 * has succeeded.
 */
#include "tools/host/bundle_info.h"

#include <cstdio>
#include <initializer_list>
#include <utility>

#include "tools/host/hosted_plugin.h"
#include "tools/host/parameter_names.h"
#include "tools/host/plugin_setup.h"
#include "vst3/pluginterfaces/vst_component.h"
#include "vst3/pluginterfaces/vst_edit_controller.h"

namespace quarn {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

using FlagNames = std::initializer_list<std::pair<std::uint32_t, const char*>>;

// "0x11 (unicode, classes-discardable)"; "0x0 (none)".
std::string flagsText(std::uint32_t flags, FlagNames names) {
  // Room enough: "0x", eight digits for 32 bits and the terminator take 11 characters.
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%X", flags);
  std::string list;
  // Names appear in the order of the table passed in, not in bit order.
  for (const auto& [bit, name] : names) {
    if ((flags & bit) != 0) {
      list += list.empty() ? "" : ", ";
      list += name;
    }
  }
  // "unknown bits" appears only when no set bit has a name. If known and unknown bits are mixed,
  // the known names are listed and the others show in the hex number alone.
  return std::string(hex) + " (" + (flags == 0 ? "none" : list.empty() ? "unknown bits" : list) + ")";
}

std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

std::string cidText(const FUID& cid) {
  // An ID prints as 32 hex digits, and the 33rd character holds the terminator.
  char8 text[33] = {};
  cid.toString(text);
  return text;
}

// Appends one line per bus. Values outside the known constants still print: another media type
// shows as "media?" and another bus type as its number, so an odd plug-in can be inspected too.
void describeBuses(const std::vector<BusDescription>& buses, std::string& out) {
  out += "  buses: " + std::to_string(buses.size()) + "\n";
  for (const BusDescription& bus : buses) {
    out += std::string("    ") +
           (bus.mediaType == kAudio   ? "audio"
            : bus.mediaType == kEvent ? "event"
                                      : "media?") +
           (bus.direction == kInput ? " input " : " output ") + std::to_string(bus.index) + " " +
           quoted(bus.name) + ": " + std::to_string(bus.channelCount) +
           (bus.channelCount == 1 ? " channel, " : " channels, ") +
           (bus.busType == kMain  ? "main"
            : bus.busType == kAux ? "aux"
                                  : "type " + std::to_string(bus.busType)) +
           ", flags " +
           flagsText(bus.flags, {{BusInfo::kDefaultActive, "default-active"},
                                 {BusInfo::kIsControlVoltage, "control-voltage"}}) +
           "\n";
  }
}

void describeParameters(const std::vector<ParameterDescription>& parameters, bool hasController,
                        std::string& out) {
  // Keeps a class without a controller apart from one whose controller has no parameters, which
  // prints a count of 0.
  if (!hasController) {
    out += "  parameters: no edit controller\n";
    return;
  }
  out += "  parameters: " + std::to_string(parameters.size()) + "\n";
  for (const ParameterDescription& p : parameters) {
    out +=
        "    id " + std::to_string(p.id) + " " + quoted(p.title) + ": units " + quoted(p.units) +
        ", step count " + std::to_string(p.stepCount) + ", default " +
        shortestNumberText(p.defaultNormalized) + " shown as " + quoted(p.defaultText) + ", flags " +
        flagsText(static_cast<std::uint32_t>(p.flags), {{ParameterInfo::kCanAutomate, "can-automate"},
                                                        {ParameterInfo::kIsReadOnly, "read-only"},
                                                        {ParameterInfo::kIsWrapAround, "wrap-around"},
                                                        {ParameterInfo::kIsList, "list"},
                                                        {ParameterInfo::kIsHidden, "hidden"},
                                                        {ParameterInfo::kIsProgramChange, "program-change"},
                                                        {ParameterInfo::kIsBypass, "bypass"}}) +
        "\n";
  }
}

}  // namespace

// Without className all classes are reported, otherwise just the named one. On failure it returns
// false with the reason in error and leaves text as it was.
bool describeBundle(const std::string& bundlePath, const std::optional<std::string>& className,
                    std::string& text, std::string& error) {
  std::unique_ptr<HostedPlugin> plugin = HostedPlugin::load(bundlePath, error);
  if (!plugin) {
    return false;
  }
  const hosting::ClassInfo* only = nullptr;
  if (className) {
    // The pointer is compared by address further down, so it has to point into the module's own
    // class list and not at a copy.
    only = findClassNamed(plugin->module(), *className, error);
    if (only == nullptr) {
      return false;
    }
  }
  const hosting::FactoryInfo& factory = plugin->module().factoryInfo();
  std::string out = "factory\n";
  out += "  vendor: " + factory.vendor + "\n";
  out += "  url: " + factory.url + "\n";
  out += "  email: " + factory.email + "\n";
  out += "  flags: " +
         flagsText(static_cast<std::uint32_t>(factory.flags),
                   {{PFactoryInfo::kClassesDiscardable, "classes-discardable"},
                    {PFactoryInfo::kLicenseCheck, "license-check"},
                    {PFactoryInfo::kComponentNonDiscardable, "component-non-discardable"},
                    {PFactoryInfo::kUnicode, "unicode"}}) +
         "\n";
  const std::vector<hosting::ClassInfo>& classes = plugin->module().classes();
  // This is the module's full class count, even when className narrows the report to one.
  out += "classes: " + std::to_string(classes.size()) + "\n";
  for (std::size_t index = 0; index < classes.size(); ++index) {
    const hosting::ClassInfo& c = classes[index];
    // Comparing addresses rather than names picks exactly the class that was found, even if
    // another has the same name. The printed index stays the position in the full list.
    if (only != nullptr && &c != only) {
      continue;
    }
    out += "class " + std::to_string(index) + ": " + quoted(c.name) + "\n";
    out += "  category: " + c.category + "\n";
    out +=
        "  sub-categories: " + (c.subCategoriesText.empty() ? std::string("(none)") : c.subCategoriesText) +
        "\n";
    out += "  vendor: " + c.vendor + "\n";
    out += "  version: " + c.version + "\n";
    out += "  sdk version: " + c.sdkVersion + "\n";
    out += "  cid: " + cidText(c.cid) + "\n";
    out += "  cardinality: " +
           (c.cardinality == PClassInfo::kManyInstances ? std::string("many instances")
                                                        : std::to_string(c.cardinality)) +
           "\n";
    out +=
        "  class flags: " +
        flagsText(c.classFlags, {{kDistributable, "distributable"}, {kSimpleModeSupported, "simple-mode"}}) +
        "\n";
    // Classes of other categories, such as edit controllers, end here with their factory data and
    // are never instantiated.
    if (c.category != kVstAudioEffectClass) {
      continue;
    }
    std::string reason;
    // One class that cannot be created fails the whole call, and the text gathered so far is
    // discarded.
    if (!plugin->createInstance(c, reason)) {
      error = "cannot create the audio module " + quoted(c.name) + ": " + reason;
      return false;
    }
    // buses, parameters and controller take no class argument: they describe the instance just
    // created, so they must be called before it is released.
    describeBuses(plugin->buses(), out);
    describeParameters(plugin->parameters(), plugin->controller() != nullptr, out);
    plugin->releaseInstance();
  }
  // Handed over as the last step, so the caller never sees a partial report.
  text = std::move(out);
  return true;
}

}  // namespace quarn
