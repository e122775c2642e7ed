// `tavisk-host editor`: loads a bundle, creates its audio module with the processor and controller
// connected, and serves the controller's editor page to a browser (EditorPageServer), relaying the
// bridge texts through the bundle's diagnostic harness functions. The calling thread plays the
// host's main thread: it turns the run loop (every timer of the plug-in) and runs, in order, every
// page message and standard-input command the server and reader threads hand over; nothing else
// calls into the plug-in.
#pragma once

#include <string>

#include "tools/host/host_arguments.h"

namespace quarn {

// The run loop's timer period.
inline constexpr int kEditorRunLoopMilliseconds = 20;

// [main thread] Runs until "quit" on standard input, SIGINT or SIGTERM. Prints the page's address
// as "editor: http://127.0.0.1:PORT/TOKEN/" on standard output once it is served. False with a
// one-line reason when the plug-in cannot be loaded or the page cannot be served.
bool runEditorCommand(const EditorRequest& request, std::string& error);

}  // namespace quarn
