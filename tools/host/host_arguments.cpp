/*
 * Turns the command line into a HostCommand or a one-line error, without touching the file system
 * or the bundle. parseHostArguments settles help first, then uses the first argument to choose the
 * command, tells parseOptions which groups of options it takes, checks the number of positional
 * arguments and fills in that command's request. ParsedOptions keeps "not given" apart from a
 * given value, so defaults are applied per command at the end. The help text is a separate literal
 * that has to be kept in step by hand.
 */
#include "tools/host/host_arguments.h"

#include <charconv>
#include <limits>

#include "tools/host/parameter_names.h"

namespace quarn {
namespace {

// The whole text must be the number. from_chars skips no spaces and takes no plus sign, so " 5"
// and "+5" fail; "48k" fails because parsing stops before the end; a value too large for Integer
// fails through `ec`. Zero and negative numbers are refused last.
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
  // Splits at the last equals sign, because a parameter title may contain one but a plain number
  // cannot: "a=b=0.6" sets "a=b" to 0.6. A sign at position 0 would leave the name empty, so it is
  // refused.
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
  // Callers check with optionNamed first, so `arg` is either the bare name or "name=value".
  // "--rate=44100" leaves `i` alone; "--rate 44100" moves it onto the value, which the caller's
  // loop then steps past. The next argument is taken whatever it looks like, and "--rate=" gives
  // an empty value and true.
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

// The character after the name must be "=", so that "--settings" is not taken for "--set". The
// size test comes first and keeps the index in range.
bool optionNamed(std::string_view arg, std::string_view name) {
  return arg == name ||
         (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=');
}

// What the options of one command line set; each command takes some of them.
struct ParsedOptions {
  // These views point into the caller's argument list. parseHostArguments copies them into strings
  // before it returns, so a request does not depend on that list.
  std::vector<std::string_view> positional;
  std::optional<std::uint32_t> sampleRate;
  std::optional<std::int32_t> blockSize;
  std::vector<ParameterSetting> settings;
  std::optional<std::string> statePath;
  std::optional<std::string> className;
  std::optional<std::string> outputPath;
  std::optional<std::uint16_t> port;
  std::optional<std::string> recordPath;
  bool dropUnmapped = false;
};

// Options a command accepts; anything else is "unknown".
struct AcceptedOptions {
  // A command names the groups it takes in a designated initializer and the rest stay false; info
  // passes none. --class has no flag here because parseOptions takes it for every command.
  bool processing = false;  // --rate, --block, --drop-unmapped
  bool settings = false;    // --set, --state
  bool output = false;      // -o
  bool editor = false;      // --port, --record
};

// Refuses a second value instead of letting the later one win, so a file or class name given twice
// is reported. The number options do not use it: "--rate 44100 --rate 48000" ends up as 48000.
bool takeOnce(std::optional<std::string>& slot, std::string_view value, const char* name,
              std::string& error) {
  if (slot) {
    error = std::string(name) + " is given more than once";
    return false;
  }
  slot = std::string(value);
  return true;
}

bool parseOptions(std::string_view command, std::span<const std::string_view> args, AcceptedOptions accepted,
                  ParsedOptions& parsed, std::string& error) {
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // A lone "-" is too short to be an option and counts as positional. After "--" everything
    // does, so a file named "-x.mid" can be given as "-- -x.mid"; a second "--" is then positional
    // too.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      parsed.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::string_view value;
    if (accepted.processing && optionNamed(arg, "--rate")) {
      if (!optionValue(args, i, "--rate", value)) {
        error = "--rate needs a sample rate in Hz";
        return false;
      }
      // The optional goes straight into the result: it is empty exactly when the text was refused,
      // and then the command line fails, so an empty sampleRate after success means the option was
      // not given.
      parsed.sampleRate = parsePositive<std::uint32_t>(value);
      if (!parsed.sampleRate) {
        error = "--rate " + std::string(value) + ": the sample rate must be a whole number of Hz above 0";
        return false;
      }
    } else if (accepted.processing && optionNamed(arg, "--block")) {
      if (!optionValue(args, i, "--block", value)) {
        error = "--block needs a block size in samples";
        return false;
      }
      parsed.blockSize = parsePositive<std::int32_t>(value);
      if (!parsed.blockSize) {
        error =
            "--block " + std::string(value) + ": the block size must be a whole number of samples above 0";
        return false;
      }
    } else if (accepted.processing && arg == "--drop-unmapped") {
      parsed.dropUnmapped = true;
    } else if (accepted.settings && optionNamed(arg, "--set")) {
      if (!optionValue(args, i, "--set", value)) {
        error = "--set needs PATH=VALUE";
        return false;
      }
      ParameterSetting setting;
      if (!parseSetting(value, setting, error)) {
        return false;
      }
      // Settings pile up in the order they were given, repeats included. Names are not looked up
      // here, since that needs the loaded plug-in's parameters.
      parsed.settings.push_back(std::move(setting));
    } else if (accepted.settings && optionNamed(arg, "--state")) {
      if (!optionValue(args, i, "--state", value)) {
        error = "--state needs a file";
        return false;
      }
      if (!takeOnce(parsed.statePath, value, "--state", error)) {
        return false;
      }
    } else if (optionNamed(arg, "--class")) {
      // The empty test catches "--class=", which optionValue accepts as a value.
      if (!optionValue(args, i, "--class", value) || value.empty()) {
        error = "--class needs a class name (tavisk-host info lists them)";
        return false;
      }
      if (!takeOnce(parsed.className, value, "--class", error)) {
        return false;
      }
    } else if (accepted.editor && optionNamed(arg, "--port")) {
      if (!optionValue(args, i, "--port", value)) {
        error = "--port needs a port number";
        return false;
      }
      // Read as 32 bits and then limited, so the cast below loses nothing: 65535 passes and 65536
      // is refused. parsePositive already turns away 0, so a free port is asked for by leaving the
      // option out.
      const std::optional<std::uint32_t> port = parsePositive<std::uint32_t>(value);
      if (!port || *port > 65535) {
        error = "--port " + std::string(value) + ": the port must be a whole number from 1 to 65535";
        return false;
      }
      parsed.port = static_cast<std::uint16_t>(*port);
    } else if (accepted.editor && optionNamed(arg, "--record")) {
      if (!optionValue(args, i, "--record", value) || value.empty()) {
        error = "--record needs a file";
        return false;
      }
      if (!takeOnce(parsed.recordPath, value, "--record", error)) {
        return false;
      }
    } else if (accepted.output && (arg == "-o" || optionNamed(arg, "--output"))) {
      if (!optionValue(args, i, arg == "-o" ? "-o" : "--output", value) || value.empty()) {
        error = std::string(arg) + " needs a file";
        return false;
      }
      if (!takeOnce(parsed.outputPath, value, "-o", error)) {
        return false;
      }
    } else {
      // An option of another command lands here as well, because its branch is closed by the
      // accepted flags: "info --rate 48000" reports "info: unknown option --rate".
      error = std::string(command) + ": unknown option " + std::string(arg);
      return false;
    }
  }
  return true;
}

// Ends the wrong-count messages: 1 gives "1 argument", while 0 and 2 give "0 arguments" and "2
// arguments".
std::string argumentCount(std::size_t n) {
  return std::to_string(n) + " argument" + (n == 1 ? "" : "s");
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
  // Filled in privately and moved out at the very end, so `command` keeps its old value whenever
  // false is returned.
  HostCommand parsed;
  // The word "help" counts only in first place; in "info help" it is the name of a bundle. A
  // default-made HostCommand is the answer to each form of help.
  if (args[0] == "help") {
    command = HostCommand{};
    return true;
  }
  // Looks at every argument before any parsing, so --help wins over an unknown command, a missing
  // file name or a bad option. It does so even where the text would have been an option's value,
  // as in "--class -h", or comes after "--".
  for (std::string_view arg : args) {
    if (isHelp(arg)) {
      command = HostCommand{};
      return true;
    }
  }
  const std::string_view name = args[0];
  const std::span<const std::string_view> rest = args.subspan(1);
  ParsedOptions options;
  if (name == "info") {
    if (!parseOptions(name, rest, {}, options, error)) {
      return false;
    }
    // Positional arguments are counted after the options, so a mistake in an option is reported
    // before a missing bundle.
    if (options.positional.size() != 1) {
      error = "info takes one BUNDLE, got " + argumentCount(options.positional.size());
      return false;
    }
    parsed.kind = HostCommand::Kind::info;
    parsed.bundlePath = std::string(options.positional[0]);
    parsed.className = options.className;
  } else if (name == "render") {
    if (!parseOptions(name, rest, {.processing = true, .settings = true}, options, error)) {
      return false;
    }
    if (options.positional.size() != 3) {
      error = "render takes BUNDLE IN.mid OUT.mid, got " + argumentCount(options.positional.size());
      return false;
    }
    parsed.kind = HostCommand::Kind::render;
    RenderRequest& request = parsed.render;
    // The three positional arguments keep their order wherever options stand between them: "render
    // B --rate 44100 in.mid out.mid" still gives B, in.mid and out.mid.
    request.bundlePath = std::string(options.positional[0]);
    request.inputPath = std::string(options.positional[1]);
    request.outputPath = std::string(options.positional[2]);
    // The defaults come in only here, when the option was not given; a bad value has already ended
    // the parse above.
    request.sampleRate = options.sampleRate.value_or(kDefaultRenderRate);
    request.blockSize = options.blockSize.value_or(kDefaultRenderBlock);
    request.settings = std::move(options.settings);
    request.statePath = std::move(options.statePath);
    request.className = std::move(options.className);
    request.dropUnmapped = options.dropUnmapped;
  } else if (name == "state") {
    if (!parseOptions(name, rest, {.settings = true, .output = true}, options, error)) {
      return false;
    }
    if (options.positional.size() != 1) {
      error = "state takes one BUNDLE, got " + argumentCount(options.positional.size());
      return false;
    }
    parsed.kind = HostCommand::Kind::state;
    StateRequest& request = parsed.state;
    request.bundlePath = std::string(options.positional[0]);
    request.settings = std::move(options.settings);
    request.statePath = std::move(options.statePath);
    request.className = std::move(options.className);
    // Stays empty without -o, so the command can tell standard output from a file.
    request.outputPath = std::move(options.outputPath);
  } else if (name == "editor") {
    if (!parseOptions(name, rest, {.editor = true}, options, error)) {
      return false;
    }
    if (options.positional.size() != 1) {
      error = "editor takes one BUNDLE, got " + argumentCount(options.positional.size());
      return false;
    }
    parsed.kind = HostCommand::Kind::editor;
    EditorRequest& request = parsed.editor;
    request.bundlePath = std::string(options.positional[0]);
    // 0 stands for "not given", which EditorPageServer::start takes as a request for a free port.
    // It cannot clash with a typed port, since those start at 1.
    request.port = options.port.value_or(0);
    request.className = std::move(options.className);
    request.recordPath = std::move(options.recordPath);
  } else {
    // Reached before the options are looked at, so a mistyped command is named first. The list in
    // the message is written out by hand and must grow with the branches above.
    error =
        "unknown command \"" + std::string(name) + "\" (commands: info, render, state, editor; try --help)";
    return false;
  }
  command = std::move(parsed);
  return true;
}

// One raw literal, printed with its line breaks and indentation as they stand. The default rate
// and block size appear in it as plain text, so a change to kDefaultRenderRate,
// kDefaultRenderBlock or an option in parseOptions needs a matching change here.
std::string hostUsage() {
  return R"(usage: tavisk-host info BUNDLE [--class NAME]
       tavisk-host render BUNDLE IN.mid OUT.mid [--rate R] [--block N] [--set PATH=VALUE]... [--state FILE]
                          [--class NAME] [--drop-unmapped]
       tavisk-host state BUNDLE [--set PATH=VALUE]... [--state FILE] [--class NAME] [-o OUT]
       tavisk-host editor BUNDLE [--port N] [--class NAME] [--record FILE]

A small VST3 host. BUNDLE is a .vst3 bundle folder (or the shared object in it).

info    Prints the factory, every class, and for each audio module class its
        buses and the edit controller's parameters.

render  Plays the Standard MIDI File IN.mid (format 0 or 1, tempo map honoured)
        through an audio module of the bundle (the first, or --class NAME),
        offline, block by block, and
        writes what the plug-in sends back to OUT.mid with the input's
        resolution, tempo map and time signatures. Note-ons and note-offs go
        through the plug-in (each note with a note id of its own). Control
        changes, channel pressure and pitch bend go to the edit controller's
        MIDI mapping, as real hosts send them: a mapped one becomes a change of
        its parameter at its sample (value CC/127) and leaves the file; an
        unmapped one passes around the plug-in into OUT.mid unchanged, as do
        program changes and poly pressure. A plug-in without an event input or
        output is refused. Processing runs on for at least one second after the
        last input event, so that delayed notes come out. Notes are then paired
        so that the file has no stuck or lost note, and a summary is printed:
        notes in and out, the timing shift and velocity change of each note
        (mean and range), the notes the repair pass mended, the controllers the
        mapping took, and the plug-in's own messages other than notes. When the
        plug-in's own output left notes sounding or ended notes that were not
        sounding, a warning on standard error gives the counts. OUT.mid is
        replaced only when the whole render succeeded.

state   Writes the audio module's processor state (getState) after --state and
        --set, to OUT with -o (replaced whole) or to standard output. Settings
        reach the processor in a process call of 0 samples.
editor  Serves the plug-in's editor page on 127.0.0.1 with the plug-in behind
        it (processor and controller connected) and prints the address to open
        in a browser; the address carries a random token, and requests from
        other sites are refused. Standard input takes "set ID VALUE" (a host
        change of parameter ID to the normalized VALUE) and "quit"; Ctrl-C
        stops it too.

  --rate R           render: sample rate in Hz (default 48000)
  --block N          render: samples per block (default 512)
  --set PATH=VALUE   sets a parameter through the edit controller and, for the
                     processor, as a parameter change at the start of the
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
  --class NAME       the class named NAME where a bundle has several (render and
                     state: an audio module class; info: only that class).
  --drop-unmapped    render: drops the controllers the MIDI mapping does not
                     take, as real hosts do, instead of passing them around.
  -o OUT             state: the file to write instead of standard output.
  --port N           editor: the port on 127.0.0.1 (default: a free one).
  --record FILE      editor: appends every call of the plug-in to the host's
                     component handler to FILE, one JSON object a line.

Input and state files must be regular files (at most 64 MiB of MIDI, 256 MiB of
state); an output path that exists must be a regular file.

Exit status: 0 on success, 1 when loading, processing or writing failed, 2 for
a command line that cannot run. Errors are one line on standard error.
)";
}

}  // namespace quarn
