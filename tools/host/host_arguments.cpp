#include "tools/host/host_arguments.h"

#include <charconv>
#include <limits>

#include "tools/host/parameter_names.h"

namespace quarn {
namespace {

template <typename Integer>
std::optional<Integer> parsePositive(std::string_view text) {
  Integer value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc{} || ptr != end || value <= 0) {
    return std::nullopt;
  }
  return value;
}

bool parseSetting(std::string_view argument, ParameterSetting& setting, std::string& error) {
  const std::size_t equals = argument.rfind('=');
  if (equals == std::string_view::npos || equals == 0) {
    error = "--set " + std::string(argument) + ": expected PATH=VALUE";
    return false;
  }
  const std::optional<double> value = parsePlainValue(argument.substr(equals + 1));
  if (!value) {
    error = "--set " + std::string(argument) + ": the value must be a plain number such as 0.6 or 42";
    return false;
  }
  setting.name = std::string(argument.substr(0, equals));
  setting.plainValue = *value;
  setting.argument = std::string(argument);
  return true;
}

// Takes the value of option `name` from "--name=value" or from the next
// argument; false when there is none.
bool optionValue(std::span<const std::string_view> args, std::size_t& i, std::string_view name,
                 std::string_view& value) {
  const std::string_view arg = args[i];
  if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=') {
    value = arg.substr(name.size() + 1);
    return true;
  }
  if (i + 1 >= args.size()) {
    return false;
  }
  value = args[++i];
  return true;
}

bool optionNamed(std::string_view arg, std::string_view name) {
  return arg == name ||
         (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=');
}

bool parseRender(std::span<const std::string_view> args, RenderRequest& request, std::string& error) {
  std::vector<std::string_view> positional;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::string_view value;
    if (optionNamed(arg, "--rate")) {
      if (!optionValue(args, i, "--rate", value)) {
        error = "--rate needs a sample rate in Hz";
        return false;
      }
      const auto rate = parsePositive<std::uint32_t>(value);
      if (!rate) {
        error = "--rate " + std::string(value) + ": the sample rate must be a whole number of Hz above 0";
        return false;
      }
      request.sampleRate = *rate;
    } else if (optionNamed(arg, "--block")) {
      if (!optionValue(args, i, "--block", value)) {
        error = "--block needs a block size in samples";
        return false;
      }
      const auto block = parsePositive<std::int32_t>(value);
      if (!block) {
        error =
            "--block " + std::string(value) + ": the block size must be a whole number of samples above 0";
        return false;
      }
      request.blockSize = *block;
    } else if (optionNamed(arg, "--set")) {
      if (!optionValue(args, i, "--set", value)) {
        error = "--set needs PATH=VALUE";
        return false;
      }
      ParameterSetting setting;
      if (!parseSetting(value, setting, error)) {
        return false;
      }
      request.settings.push_back(std::move(setting));
    } else if (optionNamed(arg, "--state")) {
      if (!optionValue(args, i, "--state", value)) {
        error = "--state needs a file";
        return false;
      }
      if (request.statePath) {
        error = "--state is given more than once";
        return false;
      }
      request.statePath = std::string(value);
    } else {
      error = "render: unknown option " + std::string(arg);
      return false;
    }
  }
  if (positional.size() != 3) {
    error = "render takes BUNDLE IN.mid OUT.mid, got " + std::to_string(positional.size()) + " argument" +
            (positional.size() == 1 ? "" : "s");
    return false;
  }
  request.bundlePath = std::string(positional[0]);
  request.inputPath = std::string(positional[1]);
  request.outputPath = std::string(positional[2]);
  return true;
}

bool isHelp(std::string_view arg) {
  return arg == "--help" || arg == "-h";
}

}  // namespace

bool parseHostArguments(std::span<const std::string_view> args, HostCommand& command, std::string& error) {
  if (args.empty()) {
    error = "no command given (try --help)";
    return false;
  }
  HostCommand parsed;
  if (args[0] == "help") {
    command = HostCommand{};
    return true;
  }
  for (std::string_view arg : args) {
    if (isHelp(arg)) {
      command = HostCommand{};
      return true;
    }
  }
  const std::string_view name = args[0];
  const std::span<const std::string_view> rest = args.subspan(1);
  if (name == "info") {
    if (rest.size() != 1 || (rest[0].size() > 1 && rest[0][0] == '-')) {
      error = "info takes one BUNDLE and no options";
      return false;
    }
    parsed.kind = HostCommand::Kind::info;
    parsed.bundlePath = std::string(rest[0]);
  } else if (name == "render") {
    parsed.kind = HostCommand::Kind::render;
    if (!parseRender(rest, parsed.render, error)) {
      return false;
    }
  } else {
    error = "unknown command \"" + std::string(name) + "\" (commands: info, render; try --help)";
    return false;
  }
  command = std::move(parsed);
  return true;
}

std::string hostUsage() {
  return R"(usage: tavisk-host info BUNDLE
       tavisk-host render BUNDLE IN.mid OUT.mid [--rate R] [--block N] [--set PATH=VALUE]... [--state FILE]

A small VST3 host. BUNDLE is a .vst3 bundle folder (or the shared object in it).

info    Prints the factory, every class, and for each audio module class its
        buses and the edit controller's parameters.

render  Plays the Standard MIDI File IN.mid (format 0 or 1, tempo map honoured)
        through the plug-in's first audio module, offline, block by block, and
        writes what the plug-in sends back to OUT.mid with the input's
        resolution, tempo map and time signatures. Note-ons and note-offs go
        through the plug-in; the input's other channel messages (controllers,
        program changes, pitch bend, pressure) pass around it into OUT.mid
        unchanged. Processing runs on for at least one second after the last
        input event, so that delayed notes come out. Notes are then paired so
        that the file has no stuck or lost note, and a summary is printed: notes
        in and out, the timing shift and velocity change (mean and range), and
        how many note pairs were repaired. OUT.mid is replaced only when the
        whole render succeeded.

  --rate R           sample rate in Hz (default 48000)
  --block N          samples per block (default 512)
  --set PATH=VALUE   sets a parameter before processing, through the edit
                     controller and as a parameter change at the start of the
                     first block. VALUE is a plain value, as the plug-in shows
                     it (tavisk.seed=42, tavisk.timing=0.6), and must lie in the
                     parameter's range. PATH names the parameter by, in order:
                     its id (a decimal number); its exact title; or the name,
                     then the name's last dot-separated segment, compared with
                     the titles ignoring case and spaces, so that
                     "tavisk.velocityRand" finds the parameter titled
                     "Velocity Rand". A name that fits several parameters is
                     refused. `tavisk-host info BUNDLE` lists ids and titles.
                     May be repeated; a later --set of a parameter wins.
  --state FILE       hands FILE's bytes to the processor's setState and the
                     controller's setComponentState before the settings and
                     before processing.

Exit status: 0 on success, 1 when loading, processing or writing failed, 2 for
a command line that cannot run. Errors are one line on standard error.
)";
}

}  // namespace quarn
