// How the command-line host finds a plug-in parameter from the name a user
// types after --set, and how it reads the plain value that goes with it.
//
// A host knows a plug-in's parameters only by their ParameterInfo, so a name
// is matched against the ids and titles, in this order:
//   1. a decimal number that is the id of a parameter;
//   2. a title, exactly;
//   3. the name, then its last dot-separated segment, compared with the titles
//      ignoring ASCII case and spaces: "tavisk.velocityRand", "velocity rand"
//      and "VelocityRand" all name a parameter titled "Velocity Rand".
// A step that matches several parameters is an error, never a guess.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vst3/pluginterfaces/vst_types.h"

namespace quarn {

struct NamedParameter {
  Steinberg::Vst::ParamID id = 0;
  std::string title;  // UTF-8
};

// The index in `parameters` of the one parameter `name` stands for; nullopt
// with a one-line reason in `error` when none or several do.
std::optional<std::size_t> findParameterByName(std::span<const NamedParameter> parameters,
                                               std::string_view name, std::string& error);

// `text` as a finite decimal number (the whole text, "C" locale rules whatever
// the process locale), or nullopt.
std::optional<double> parsePlainValue(std::string_view text);

// The shortest text that reads back as `value`: 0.6, 65535, 1e-05.
std::string shortestNumberText(double value);

}  // namespace quarn
