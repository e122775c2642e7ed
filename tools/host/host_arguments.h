// The command line of tavisk-host: its three commands, their options, and the
// help text. Parsing checks everything that can be checked without loading
// the plug-in, so a typo fails before anything runs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

inline constexpr std::uint32_t kDefaultRenderRate = 48000;
inline constexpr std::int32_t kDefaultRenderBlock = 512;

// One --set PATH=VALUE.
struct ParameterSetting {
  std::string name;       // PATH: a parameter id, title or dotted name
  double plainValue = 0;  // VALUE, a plain (not normalized) number
  std::string argument;   // PATH=VALUE as given, for messages
};

struct RenderRequest {
  std::string bundlePath;
  std::string inputPath;
  std::string outputPath;
  std::uint32_t sampleRate = kDefaultRenderRate;
  std::int32_t blockSize = kDefaultRenderBlock;
  std::vector<ParameterSetting> settings;  // in command-line order; a later one for a parameter wins
  std::optional<std::string> statePath;
  std::optional<std::string> className;  // --class: the audio module to play through; else the first
  bool dropUnmapped = false;             // --drop-unmapped: controllers without a mapping are dropped
};

// `state`: the processor's state after the state file and the settings.
struct StateRequest {
  std::string bundlePath;
  std::vector<ParameterSetting> settings;
  std::optional<std::string> statePath;
  std::optional<std::string> className;
  std::optional<std::string> outputPath;  // -o; standard output without it
};

struct HostCommand {
  enum class Kind { help, info, render, state };
  Kind kind = Kind::help;
  std::string bundlePath;                // info
  std::optional<std::string> className;  // info: only this class
  RenderRequest render;                  // render
  StateRequest state;                    // state
};

// `args` without the program name. False with a one-line reason in `error`
// for a command line that cannot run.
bool parseHostArguments(std::span<const std::string_view> args, HostCommand& command, std::string& error);

// The --help text, ending in a newline.
std::string hostUsage();

}  // namespace quarn
