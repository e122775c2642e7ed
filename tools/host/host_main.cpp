// tavisk-host: a small command-line VST3 host. `info` describes a bundle,
// `render` plays a MIDI file through its plug-in, `state` writes its state
// (see --help).
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tools/host/bundle_info.h"
#include "tools/host/editor_command.h"
#include "tools/host/host_arguments.h"
#include "tools/host/plugin_render.h"
#include "tools/host/plugin_state.h"

namespace {

// Exit codes: 1 means an accepted command failed, 2 means the command line itself was not
// accepted. Success returns 0.
constexpr int kFailed = 1;
constexpr int kUsageError = 2;

// The text goes out by length, not through a format string, so percent signs and NUL characters in
// it pass through unchanged. The flush after each call keeps both streams in the order of the
// calls.
void printTo(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// Each line of `lines` on standard error, after the program's name.
void printLinesToStderr(const std::string& lines) {
  std::size_t start = 0;
  // Empty text prints nothing, so callers pass warnings without testing them first. A final
  // newline adds no blank line: for "a\nb\n" the start moves 0, 2, 4 and the loop ends.
  while (start < lines.size()) {
    const std::size_t end = lines.find('\n', start);
    const std::size_t stop = end == std::string::npos ? lines.size() : end;
    printTo(stderr, "tavisk-host: " + lines.substr(start, stop - start) + "\n");
    start = stop + 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // With an argc of 0 there is no program name to skip, and the range stays empty instead of
  // running backwards.
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  quarn::HostCommand command;
  std::string error;
  if (!quarn::parseHostArguments(args, command, error)) {
    printLinesToStderr(error);
    return kUsageError;
  }
  switch (command.kind) {
    case quarn::HostCommand::Kind::help:
      printTo(stdout, quarn::hostUsage());
      return 0;
    case quarn::HostCommand::Kind::info: {
      std::string text;
      if (!quarn::describeBundle(command.bundlePath, command.className, text, error)) {
        printLinesToStderr(error);
        return kFailed;
      }
      printTo(stdout, text);
      return 0;
    }
    case quarn::HostCommand::Kind::render: {
      quarn::RenderOutcome outcome;
      const bool rendered = quarn::renderThroughPlugin(command.render, outcome, error);
      // Warnings are printed before the result is checked, so they appear even when the render
      // fails.
      printLinesToStderr(outcome.warnings);
      if (!rendered) {
        printLinesToStderr(error);
        return kFailed;
      }
      printTo(stdout, outcome.report);
      return 0;
    }
    case quarn::HostCommand::Kind::state: {
      quarn::StateOutcome outcome;
      const bool saved = quarn::savePluginState(command.state, outcome, error);
      printLinesToStderr(outcome.warnings);
      if (!saved) {
        printLinesToStderr(error);
        return kFailed;
      }
      // Without -o the raw state bytes occupy standard output, so the report is left out of them.
      // The flush is checked too because buffered bytes may fail only then.
      if (command.state.outputPath) {
        printTo(stdout, outcome.report);
      } else if (std::fwrite(outcome.state.data(), 1, outcome.state.size(), stdout) != outcome.state.size() ||
                 std::fflush(stdout) != 0) {
        printLinesToStderr("cannot write the state to standard output");
        return kFailed;
      }
      return 0;
    }
    case quarn::HostCommand::Kind::editor: {
      if (!quarn::runEditorCommand(command.editor, error)) {
        printLinesToStderr(error);
        return kFailed;
      }
      return 0;
    }
  }
  return kFailed;
}
