// The command line of tavisk-host: its two commands, their options, and the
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
};

struct HostCommand {
  enum class Kind { help, info, render };
  Kind kind = Kind::help;
  std::string bundlePath;  // info
  RenderRequest render;    // render
};

// `args` without the program name. False with a one-line reason in `error`
// for a command line that cannot run.
bool parseHostArguments(std::span<const std::string_view> args, HostCommand& command, std::string& error);

// The --help text, ending in a newline.
std::string hostUsage();

}  // namespace quarn
