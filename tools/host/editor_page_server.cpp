/*
 * Serves a plug-in's editor page over HTTP and carries texts between page and plug-in. Each
 * request first passes Impl::screen; a GET then goes to serveFile, which gives out page files, the
 * shim script or the event stream, and a POST goes to receive, which splits the body and calls
 * onPageMessage. In the other direction sendToPage queues a text on the current client, and that
 * client's stream provider wakes and writes it out. The mutex guards the current client, its queue
 * and flags, and `stopping`; the other fields are set before the server thread starts.
 */
#include "tools/host/editor_page_server.h"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "editor/page_contract.h"
#include "editor/page_safe_text.h"
#include "editor/resource_resolver.h"
#include "platform/random_numbers.h"

namespace quarn {
namespace {

// How long an event stream stays silent before a keep-alive comment (which also finds a closed
// connection).
constexpr auto kKeepAliveInterval = std::chrono::seconds(10);
// The largest POST: a batch of page messages.
constexpr size_t kMaxPostBytes = 16u * 1024u * 1024u;

// The part of the shim before and after the contract script. The page's messages queue up and go
// out one POST at a time, joined by line feeds (JSON.stringify never writes a raw one), once the
// event stream is open, so no reply can be sent before the page listens for it.
constexpr std::string_view kShimHead = R"JS((function () {
  'use strict';
  var here = document.currentScript ? document.currentScript.src : location.href;
  var postUrl = new URL('post', here).href;
  var eventsUrl = new URL('events', here).href;
  var outbox = [];
  var sending = false;
  var open = false;
  function flush() {
    if (!open || sending || outbox.length === 0) { return; }
    sending = true;
    var body = outbox.splice(0).join('\n');
    fetch(postUrl, { method: 'POST', body: body, headers: { 'Content-Type': 'text/plain;charset=utf-8' }, cache: 'no-store' })
      .catch(function (error) { console.warn('tavisk-host: a message did not reach the plug-in', error); })
      .then(function () { sending = false; flush(); });
  }
  window.webkit = { messageHandlers: { quarn: { postMessage: function (text) { outbox.push(String(text)); flush(); } } } };
)JS";

// The first open of the stream releases the messages queued so far. On "superseded" the page
// closes the stream itself, because an EventSource reconnects on its own when a stream ends, and
// two open pages would then keep taking the plug-in from each other.
constexpr std::string_view kShimTail = R"JS(
  var events = new EventSource(eventsUrl);
  events.onopen = function () { open = true; flush(); };
  events.onmessage = function (event) {
    var message;
    try { message = JSON.parse(event.data); } catch (error) { return; }
    window.quarnHost._deliver(message);
  };
  events.addEventListener('superseded', function () { open = false; events.close(); });
})();
)JS";

// The address is relative: from /TOKEN/ it leads to /TOKEN/__host/shim.js, and the shim builds the
// "post" and "events" addresses from its own, so the token need not be written into the page or
// the script.
constexpr std::string_view kShimElement = "<script src=\"__host/shim.js\"></script>\n  ";

// Compares the whole text, port included and case-sensitive. For port 8080 and an empty prefix,
// "localhost:8080" matches, while "localhost", "localhost:80801" and "localhost:8080.example" do
// not.
bool equalsLoopback(std::string_view text, std::string_view prefix, uint16_t port) {
  const std::string portText = ":" + std::to_string(port);
  for (const std::string_view name : {std::string_view("127.0.0.1"), std::string_view("localhost")}) {
    if (text == std::string(prefix) + std::string(name) + portText) {
      return true;
    }
  }
  return false;
}

void refuse(httplib::Response& response, int status) {
  response.status = status;
  response.set_header("Cache-Control", "no-store");
  response.set_content("", "text/plain");
}

}  // namespace

bool editorHostAllowed(std::string_view host, uint16_t port) {
  return equalsLoopback(host, "", port);
}

// Browsers leave Origin out of many plain GET requests, such as opening the address by hand, so an
// empty one has to pass. The text "null", which a browser sends for an opaque origin, does not
// match.
bool editorOriginAllowed(std::string_view origin, uint16_t port) {
  return origin.empty() || equalsLoopback(origin, "http://", port);
}

// The contract script runs inside the shim's function, after window.webkit has been set up and
// before the event stream is opened, so window.quarnHost is there when the first text comes.
std::string editorShimScript() {
  std::string script(kShimHead);
  script += "  ";
  script += kPageContractScript;
  script += kShimTail;
  return script;
}

// The search is for the literal lower-case text "<script", then "</head>". A page with neither
// gets the element at its very start.
std::string withEditorShim(std::string html) {
  size_t at = html.find("<script");
  if (at == std::string::npos) {
    at = html.find("</head>");
  }
  if (at == std::string::npos) {
    return std::string(kShimElement) + html;
  }
  html.insert(at, kShimElement);
  return html;
}

std::string newEditorToken() {
  unsigned char bytes[16];
  // An empty token is the failure signal, and EditorPageServer::start refuses to run with one.
  // Each byte gives its high digit first: 0xa7 becomes "a7".
  if (!secureRandomBytes(bytes, sizeof bytes)) {
    return {};
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char byte : bytes) {
    token.push_back(kHex[byte >> 4]);
    token.push_back(kHex[byte & 15]);
  }
  return token;
}

struct EditorPageServer::Impl {
  // One connected page's event stream.
  struct Client {
    // These three fields are read and written under Impl::mutex. The provider and release
    // callbacks share ownership of the client, so it outlives its place in `current`.
    std::deque<std::string> queue;
    bool greeted = false;
    bool superseded = false;
  };

  std::string uiRoot;
  std::string token;
  std::function<void(std::string)> onPageMessage;
  httplib::Server server;
  std::thread thread;
  uint16_t boundPort = 0;

  std::mutex mutex;
  std::condition_variable wake;
  std::shared_ptr<Client> current;  // guarded by mutex
  bool stopping = false;            // guarded by mutex

  // The request's path below "/TOKEN/", still percent-encoded, or none when it is not below it.
  std::optional<std::string> pathBelowToken(const httplib::Request& request) const {
    std::string_view target = request.target;
    target = target.substr(0, target.find('?'));
    const std::string prefix = "/" + token + "/";
    if (target.substr(0, prefix.size()) != prefix) {
      return std::nullopt;
    }
    return std::string(target.substr(prefix.size()));
  }

  // Runs before routing. Unhandled lets the request go on to the Get or Post handler; Handled
  // means the response is already complete. Since only paths below the token get through,
  // serveFile and receive can dereference pathBelowToken without a check.
  httplib::Server::HandlerResponse screen(const httplib::Request& request,
                                          httplib::Response& response) const {
    if (!editorHostAllowed(request.get_header_value("Host"), boundPort) ||
        !editorOriginAllowed(request.get_header_value("Origin"), boundPort)) {
      refuse(response, 403);
      return httplib::Server::HandlerResponse::Handled;
    }
    std::string_view target = request.target;
    target = target.substr(0, target.find('?'));
    // The address without its last slash is redirected, because the page's relative links would
    // otherwise resolve against "/" and lose the token.
    if (target == "/" + token) {
      response.set_redirect("/" + token + "/");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!pathBelowToken(request)) {
      refuse(response, 404);
      return httplib::Server::HandlerResponse::Handled;
    }
    response.set_header("Cache-Control", "no-store");
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Referrer-Policy", "no-referrer");
    return httplib::Server::HandlerResponse::Unhandled;
  }

  void serveFile(const httplib::Request& request, httplib::Response& response) {
    const std::string path = *pathBelowToken(request);
    if (path == std::string(kEditorRelayFolder) + "shim.js") {
      response.set_content(editorShimScript(), "text/javascript; charset=utf-8");
      return;
    }
    if (path == std::string(kEditorRelayFolder) + "events") {
      openEvents(response);
      return;
    }
    UiResource resource;
    if (!loadUiResource(uiRoot, "/" + path, resource)) {
      refuse(response, 404);
      return;
    }
    // An empty path is the page opened as "/TOKEN/"; it needs the shim just as index.html does.
    // Other files go out as they are.
    if (path.empty() || path == "index.html") {
      resource.data = withEditorShim(std::move(resource.data));
    }
    response.set_content(std::move(resource.data),
                         std::string(resource.mimeType) + "; charset=" + resource.textEncodingName);
  }

  void receive(const httplib::Request& request, httplib::Response& response) {
    if (*pathBelowToken(request) != std::string(kEditorRelayFolder) + "post") {
      refuse(response, 404);
      return;
    }
    size_t start = 0;
    const std::string& body = request.body;
    while (start < body.size()) {
      size_t end = body.find('\n', start);
      if (end == std::string::npos) {
        end = body.size();
      }
      // Empty lines are skipped: "a\n\nb" gives the two messages "a" and "b", in that order. The
      // last one needs no line feed.
      if (end > start) {
        onPageMessage(body.substr(start, end - start));
      }
      start = end + 1;
    }
    // Sent once onPageMessage has returned for each message. With a callback that only queues, it
    // means the texts were handed over, not that the plug-in has acted on them.
    response.status = 204;
  }

  void openEvents(httplib::Response& response) {
    auto client = std::make_shared<Client>();
    {
      const std::lock_guard<std::mutex> lock(mutex);
      // The older stream is only marked here; its own provider sends the farewell event and ends
      // it after the wake below.
      if (current) {
        current->superseded = true;
      }
      current = client;
    }
    wake.notify_all();
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, client](size_t /*offset*/, httplib::DataSink& sink) {
          std::string out;
          bool finished = false;
          {
            std::unique_lock<std::mutex> lock(mutex);
            // The first call does not wait, so something is written at once and the page learns
            // that the stream is open. Later calls sleep until there is a text, a newer page or a
            // stop, or until the keep-alive time is up.
            if (client->greeted) {
              wake.wait_for(lock, kKeepAliveInterval,
                            [&] { return stopping || client->superseded || !client->queue.empty(); });
            }
            client->greeted = true;
            for (const std::string& text : client->queue) {
              // Each text becomes one "data:" line closed by a blank line, so it must not contain
              // a raw line break, which would cut the event short.
              out += "data: " + text + "\n\n";
            }
            client->queue.clear();
            if (client->superseded) {
              out += "event: superseded\ndata: {}\n\n";
              finished = true;
            }
            finished = finished || stopping;
          }
          if (out.empty()) {
            // A line that begins with a colon is a comment in an event stream, which the page
            // ignores. It serves both as the greeting and as the keep-alive.
            out = ": open\n\n";
          }
          if (!sink.write(out.data(), out.size())) {
            return false;
          }
          if (finished) {
            sink.done();
          }
          return true;
        },
        [this, client](bool /*success*/) {
          const std::lock_guard<std::mutex> lock(mutex);
          // A superseded stream ends after the newer client has taken its place, so it must not
          // clear a `current` that is no longer its own.
          if (current == client) {
            current.reset();
          }
        });
  }
};

EditorPageServer::EditorPageServer(std::string uiRoot, std::string token,
                                   std::function<void(std::string)> onPageMessage)
    : impl(std::make_unique<Impl>()) {
  impl->uiRoot = std::move(uiRoot);
  impl->token = std::move(token);
  impl->onPageMessage = std::move(onPageMessage);
}

EditorPageServer::~EditorPageServer() {
  stop();
}

bool EditorPageServer::start(uint16_t port, std::string& error) {
  Impl& self = *impl;
  if (self.token.empty()) {
    error = "no random token could be made (the kernel's random source is unavailable)";
    return false;
  }
  self.server.set_payload_max_length(kMaxPostBytes);
  self.server.set_pre_routing_handler([&self](const httplib::Request& request, httplib::Response& response) {
    return self.screen(request, response);
  });
  self.server.Get(".*", [&self](const httplib::Request& request, httplib::Response& response) {
    self.serveFile(request, response);
  });
  self.server.Post(".*", [&self](const httplib::Request& request, httplib::Response& response) {
    self.receive(request, response);
  });
  // Binding happens on the calling thread, so a port in use is reported as this function's result.
  // It also sets boundPort before the server thread exists, which is why screen reads it without
  // the lock.
  if (port == 0) {
    const int bound = self.server.bind_to_any_port("127.0.0.1");
    if (bound <= 0) {
      error = "cannot listen on 127.0.0.1";
      return false;
    }
    self.boundPort = static_cast<uint16_t>(bound);
  } else {
    if (!self.server.bind_to_port("127.0.0.1", port)) {
      error = "cannot listen on 127.0.0.1:" + std::to_string(port) + " (in use?)";
      return false;
    }
    self.boundPort = port;
  }
  self.thread = std::thread([&self] { self.server.listen_after_bind(); });
  return true;
}

void EditorPageServer::stop() {
  Impl& self = *impl;
  {
    const std::lock_guard<std::mutex> lock(self.mutex);
    // Set and announced before the join, since a provider may be asleep for up to the 10 s
    // keep-alive time and the server thread would wait for it. The flag is never cleared, so a
    // stopped server cannot serve event streams again.
    self.stopping = true;
  }
  self.wake.notify_all();
  if (self.thread.joinable()) {
    self.server.stop();
    self.thread.join();
  }
}

uint16_t EditorPageServer::port() const {
  return impl->boundPort;
}

std::string EditorPageServer::address() const {
  return "http://127.0.0.1:" + std::to_string(impl->boundPort) + "/" + impl->token + "/";
}

void EditorPageServer::sendToPage(const std::string& text) {
  // Done before the lock is taken, so a long text does not hold up the stream or other senders.
  std::optional<std::string> safe = pageSafeText(text);
  if (!safe) {
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(impl->mutex);
    if (!impl->current) {
      return;
    }
    std::deque<std::string>& queue = impl->current->queue;
    if (queue.size() >= kEditorRelayQueueMax) {
      queue.pop_front();
    }
    queue.push_back(std::move(*safe));
  }
  // Several providers can be asleep on the one condition variable, the current page's and a
  // superseded one's. Waking a single one could pick the wrong stream.
  impl->wake.notify_all();
}

}  // namespace quarn
