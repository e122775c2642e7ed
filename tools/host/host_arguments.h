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

// `editor`: the plug-in's editor page served on 127.0.0.1 with the plug-in behind it.
struct EditorRequest {
  std::string bundlePath;
  std::uint16_t port = 0;                 // --port; 0 lets the system pick a free port
  std::optional<std::string> className;   // --class
  std::optional<std::string> recordPath;  // --record: the component handler's calls, one JSON line each
};

struct HostCommand {
  enum class Kind { help, info, render, state, editor };
  Kind kind = Kind::help;
  std::string bundlePath;                // info
  std::optional<std::string> className;  // info: only this class
  RenderRequest render;                  // render
  StateRequest state;                    // state
  EditorRequest editor;                  // editor
};

// `args` without the program name. False with a one-line reason in `error`
// for a command line that cannot run.
bool parseHostArguments(std::span<const std::string_view> args, HostCommand& command, std::string& error);

// The --help text, ending in a newline.
std::string hostUsage();

}  // namespace quarn
