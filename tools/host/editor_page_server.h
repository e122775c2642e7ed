// The editor page of a loaded plug-in, served to a browser on 127.0.0.1: the bundle's page folder
// through the same resolver the native view uses, and a relay for the bridge texts both ways. The
// page gets window.quarnHost from the very contract script the native view injects, run by a small
// shim script that stands in for the native message handler: the page's messages go up as POSTs
// (in order, one request at a time) and the plug-in's texts come down as server-sent events, each
// made safe for the page first. The newest page to connect is the one the plug-in talks to; an
// older one is told it was superseded.
//
// Safe form: the server listens on 127.0.0.1 only; every request must name a random token as the
// first segment of its path; a request whose Host is not this server's loopback address, or whose
// Origin is another site's, is refused (a web site in the same browser cannot reach the plug-in,
// also not through a name that resolves to 127.0.0.1).
//
// Threads: the server runs on threads of its own. Page messages reach the plug-in only through the
// callback given at construction, which must hand them to the thread of the plug-in's run loop;
// sendToPage may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quarn {

// The folder of the relay's own resources inside the token's path.
inline constexpr std::string_view kEditorRelayFolder = "__host/";
// Texts kept for a page that reads them slowly; older ones are dropped first.
inline constexpr size_t kEditorRelayQueueMax = 4096;

// [any thread] True when a request's Host header names this server: "127.0.0.1:PORT" or
// "localhost:PORT" exactly.
bool editorHostAllowed(std::string_view host, uint16_t port);
// [any thread] True when a request's Origin header is absent (empty) or this server's own origin,
// "http://127.0.0.1:PORT" or "http://localhost:PORT".
bool editorOriginAllowed(std::string_view origin, uint16_t port);
// [any thread] The shim script: stands in for the native "quarn" message handler, runs the page
// contract script and feeds the page from the event stream.
std::string editorShimScript();
// [any thread] The page's index.html with the shim's script element put before its first script (or
// before </head>), so the shim runs before any of the page's modules.
std::string withEditorShim(std::string html);
// [any thread] 32 lower-case hexadecimal digits from the kernel's random source; empty when it is
// unavailable.
std::string newEditorToken();

class EditorPageServer {
 public:
  // `uiRoot`: the page folder; `token`: the secret first path segment; `onPageMessage`: each text
  // the page posts, called on a server thread.
  EditorPageServer(std::string uiRoot, std::string token, std::function<void(std::string)> onPageMessage);
  ~EditorPageServer();
  EditorPageServer(const EditorPageServer&) = delete;
  EditorPageServer& operator=(const EditorPageServer&) = delete;

  // [main thread] Binds 127.0.0.1:port (0: a free port) and starts serving. False with a reason.
  bool start(uint16_t port, std::string& error);
  // [main thread] Stops serving and ends every event stream; safe to call again.
  void stop();
  uint16_t port() const;
  // The address to open: "http://127.0.0.1:PORT/TOKEN/".
  std::string address() const;

  // [any thread] One text from the plug-in for the connected page: made safe for it (dropped when
  // it is not one JSON object) and queued on its event stream; dropped when no page is connected.
  void sendToPage(const std::string& text);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

}  // namespace quarn
