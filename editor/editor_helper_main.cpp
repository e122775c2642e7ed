// tavisk-editor: the editor page in a web view, in a process of its own so that the plug-in never
// loads GTK or WebKit into its host. Started by the plug-in with one end of a socketpair, whose
// descriptor number is the only argument; it reads the plug-in's frames from it (editor_link.h) and
// ends when the socket closes or a quit frame comes, and when the process that started it dies.
//
// On load it makes an undecorated window, moves it into the host's window (the parent id of the
// load frame) and opens the page over the private scheme, answered from the UI root only. Texts
// from the plug-in go to the page through the page contract; texts the page posts go back as
// message frames, but only while the page shown is the one of the private scheme, so a page
// elsewhere can never drive the plug-in.
#include <X11/Xlib.h>
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "editor/editor_link.h"
#include "editor/page_contract.h"
#include "editor/page_safe_text.h"
#include "editor/resource_resolver.h"

namespace {

constexpr const char* kLogPrefix = "tavisk-editor: ";
constexpr std::string_view kSchemePrefix = "quarn-ui:";

struct Helper {
  int linkFd = -1;
  quarn::LinkFrameDecoder decoder{quarn::LinkReader::kHelper};
  bool loaded = false;
  std::string uiRoot;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  int exitCode = 0;
};

Helper helper;

bool onPrivateScheme(const char* uri) {
  return uri != nullptr && std::string_view(uri).substr(0, kSchemePrefix.size()) == kSchemePrefix;
}

bool pageIsOurs() {
  return helper.view != nullptr && onPrivateScheme(webkit_web_view_get_uri(helper.view));
}

void quit(int code) {
  if (code != 0) {
    helper.exitCode = code;
  }
  gtk_main_quit();
}

// Writes one frame whole. The socket is non-blocking (its reads are serviced from the main loop),
// so a full socket is waited on here; a closed one ends the helper.
void sendFrame(quarn::LinkFrameType type, std::string_view payload) {
  const std::optional<std::string> frame = quarn::encodeLinkFrame(type, payload);
  if (!frame || helper.linkFd < 0) {
    return;
  }
  size_t written = 0;
  while (written < frame->size()) {
    const ssize_t n = send(helper.linkFd, frame->data() + written, frame->size() - written, MSG_NOSIGNAL);
    if (n > 0) {
      written += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd waiter{helper.linkFd, POLLOUT, 0};
      poll(&waiter, 1, -1);
      continue;
    }
    close(helper.linkFd);
    helper.linkFd = -1;
    quit(0);
    return;
  }
}

void sendError(std::string_view text) {
  std::fprintf(stderr, "%s%.*s\n", kLogPrefix, static_cast<int>(text.size()), text.data());
  sendFrame(quarn::LinkFrameType::kError, text);
}

// ---- the page ----

void answerSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  quarn::UiResource resource;
  WebKitWebView* requester = webkit_uri_scheme_request_get_web_view(request);
  if (requester == helper.view && path != nullptr && quarn::loadUiResource(helper.uiRoot, path, resource)) {
    const size_t size = resource.data.size();
    GBytes* bytes = g_bytes_new(resource.data.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_content_type(response, resource.mimeType);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    return;
  }
  GError* error = g_error_new_literal(g_quark_from_static_string(quarn::kUiResourceError.domain),
                                      quarn::kUiResourceError.code, quarn::kUiResourceError.message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Only pages of the private scheme are shown, and no page opens another window.
gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                      gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    if (!onPrivateScheme(webkit_uri_request_get_uri(request))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

void scriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  if (!pageIsOurs()) {
    return;
  }
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) {
    return;
  }
  gchar* text = jsc_value_to_string(value);
  const std::string_view message(text);
  if (message.size() <= quarn::kLinkMaxPayload) {
    sendFrame(quarn::LinkFrameType::kMessage, message);
  }
  g_free(text);
}

void loadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED && onPrivateScheme(webkit_web_view_get_uri(view))) {
    sendFrame(quarn::LinkFrameType::kLoaded, {});
  }
}

gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  // A navigation this helper refused ends as a cancelled load: not a fault of the page.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    return FALSE;
  }
  sendError(std::string("page load failed: ") + (uri ? uri : "") + ": " + error->message);
  return FALSE;
}

void webProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) {
  sendError("web process ended");
  quit(1);
}

void windowDestroyed(GtkWidget*, gpointer) {
  // The host's window went away with ours inside it.
  helper.window = nullptr;
  helper.view = nullptr;
  sendError("editor window destroyed");
  quit(0);
}

// WebKit's sandbox refuses to start its processes as root; only then is it turned off.
void configureSandbox(WebKitWebContext* context) {
  if (geteuid() == 0) {
    g_setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", TRUE);
    webkit_web_context_set_sandbox_enabled(context, FALSE);
  } else {
    webkit_web_context_set_sandbox_enabled(context, TRUE);
  }
}

// The window lives inside a window of another program, so no window manager ever gives it the
// keyboard: a click into the page takes the X input focus for it (and GTK then marks it focused,
// so WebKit shows a caret and takes keys). When the window goes away the focus returns to the
// host's window; a click into the host's own widgets leaves it with the host to take back, as the
// host would from any embedded window.
gboolean takeFocusOnClick(GtkWidget*, GdkEvent* event, gpointer) {
  if (helper.window == nullptr) {
    return FALSE;
  }
  GdkWindow* own = gtk_widget_get_window(helper.window);
  GdkDisplay* display = gtk_widget_get_display(helper.window);
  gdk_x11_display_error_trap_push(display);
  XSetInputFocus(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(own), RevertToParent, gdk_event_get_time(event));
  gdk_x11_display_error_trap_pop_ignored(display);
  return FALSE;  // the page still gets the click
}

// Moves the realized window into the parent; false when the parent is not a usable window.
bool reparentInto(GtkWidget* window, uint64_t parent) {
  GdkWindow* own = gtk_widget_get_window(window);
  GdkDisplay* display = gtk_widget_get_display(window);
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  gdk_x11_display_error_trap_push(display);
  XWindowAttributes attributes;
  const Status found = XGetWindowAttributes(xdisplay, static_cast<Window>(parent), &attributes);
  if (found != 0) {
    XReparentWindow(xdisplay, GDK_WINDOW_XID(own), static_cast<Window>(parent), 0, 0);
  }
  const gint error = gdk_x11_display_error_trap_pop(display);
  return found != 0 && error == 0;
}

void load(const quarn::LinkLoad& request) {
  if (helper.loaded) {
    sendError("editor already loaded");
    return;
  }
  if (!onPrivateScheme(request.pageAddress.c_str()) || request.uiRoot.empty() || request.parentWindow == 0 ||
      request.parentWindow > 0xFFFFFFFFu || request.width == 0 || request.height == 0 ||
      request.width > 16384 || request.height > 16384) {
    sendError("load refused: bad page address, UI root, parent or size");
    return;
  }
  helper.loaded = true;
  helper.uiRoot = request.uiRoot;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Tavisk");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<gint>(request.width),
                              static_cast<gint>(request.height));
  gtk_widget_realize(window);
  if (!reparentInto(window, request.parentWindow)) {
    gtk_widget_destroy(window);
    sendError("parent window not usable");
    return;
  }
  helper.window = window;

  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  configureSandbox(context);
  webkit_web_context_register_uri_scheme(context, quarn::kUiSchemeName, answerSchemeRequest, nullptr,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, quarn::kUiSchemeName);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string contract(quarn::kPageContractScript);
  WebKitUserScript* script =
      webkit_user_script_new(contract.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  const std::string signal = std::string("script-message-received::") + quarn::kScriptMessageHandlerName;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(scriptMessage), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, quarn::kScriptMessageHandlerName);

  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(context);
  helper.view = WEBKIT_WEB_VIEW(view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decidePolicy), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(loadChanged), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(loadFailed), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(webProcessTerminated), nullptr);
  g_signal_connect(view, "button-press-event", G_CALLBACK(takeFocusOnClick), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(windowDestroyed), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(helper.view, request.pageAddress.c_str());
}

void deliver(std::string_view text) {
  if (!pageIsOurs()) {
    return;
  }
  const std::optional<std::string> safe = quarn::pageSafeText(text);
  if (!safe) {
    return;
  }
  const std::string script = quarn::pageDeliverScript(*safe);
  webkit_web_view_evaluate_javascript(helper.view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void resize(quarn::LinkSize size) {
  if (helper.window == nullptr || size.width == 0 || size.height == 0 || size.width > 16384 ||
      size.height > 16384) {
    return;
  }
  gtk_window_resize(GTK_WINDOW(helper.window), static_cast<gint>(size.width), static_cast<gint>(size.height));
}

// ---- the link ----

void handleFrame(quarn::LinkFrame frame) {
  switch (frame.type) {
    case quarn::LinkFrameType::kLoad:
      if (const std::optional<quarn::LinkLoad> request = quarn::parseLinkLoad(frame.payload)) {
        load(*request);
      } else {
        sendError("load refused: malformed frame");
      }
      break;
    case quarn::LinkFrameType::kDeliver:
      deliver(frame.payload);
      break;
    case quarn::LinkFrameType::kResize:
      if (const std::optional<quarn::LinkSize> size = quarn::parseLinkResize(frame.payload)) {
        resize(*size);
      }
      break;
    case quarn::LinkFrameType::kQuit:
      quit(0);
      break;
    default:
      break;
  }
}

gboolean linkReadable(gint fd, GIOCondition, gpointer) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return G_SOURCE_CONTINUE;
    }
    if (n <= 0) {
      // The plug-in closed its end (or the socket broke): the editor is done.
      quit(0);
      return G_SOURCE_REMOVE;
    }
    size_t used = 0;
    while (used < static_cast<size_t>(n)) {
      used += helper.decoder.feed(buffer + used, static_cast<size_t>(n) - used);
      if (helper.decoder.failed()) {
        sendError(std::string("link refused: ") + helper.decoder.error());
        quit(1);
        return G_SOURCE_REMOVE;
      }
      if (helper.decoder.hasFrame()) {
        handleFrame(helper.decoder.takeFrame());
      }
    }
  }
}

// X errors outside a trap (a parent destroyed under us, for example) are reported, never fatal.
int reportXError(Display* display, XErrorEvent* event) {
  char text[128] = {};
  XGetErrorText(display, event->error_code, text, sizeof text);
  std::fprintf(stderr, "%sX error ignored: %s\n", kLogPrefix, text);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  char* end = nullptr;
  const long fd = argc == 2 ? std::strtol(argv[1], &end, 10) : -1;
  if (argc != 2 || end == argv[1] || *end != '\0' || fd < 0 || fd > 1 << 20 ||
      fcntl(static_cast<int>(fd), F_GETFD) < 0) {
    std::fprintf(stderr, "%susage: tavisk-editor SOCKET-FD\n", kLogPrefix);
    return 2;
  }
  helper.linkFd = static_cast<int>(fd);
  fcntl(helper.linkFd, F_SETFD, FD_CLOEXEC);
  fcntl(helper.linkFd, F_SETFL, fcntl(helper.linkFd, F_GETFL) | O_NONBLOCK);

  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(&argc, &argv)) {
    sendError("cannot open the X display");
    return 1;
  }
  XSetErrorHandler(reportXError);
  g_unix_fd_add(helper.linkFd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), linkReadable,
                nullptr);
  gtk_main();
  if (helper.window != nullptr) {
    g_signal_handlers_disconnect_by_func(helper.window, reinterpret_cast<gpointer>(windowDestroyed), nullptr);
    gtk_widget_destroy(helper.window);
  }
  if (helper.linkFd >= 0) {
    close(helper.linkFd);
  }
  return helper.exitCode;
}
