/*
 * Embeds a web page, run by a helper process, in a host window and relays text between that page
 * and the bridge host. attached picks a run loop, starts the helper and only then installs the
 * sink. From there, outgoing texts pass through deliverToPage, while the page's messages and
 * faults come back through the callbacks set in openPage. Three pieces of state end separately:
 * opened (close still to be reported), sinkToken (sink still installed) and page (helper held). A
 * page that fails therefore loses its sink at once, but the close is reported only on removal or
 * destruction.
 */
#include "editor/web_view_plug_view.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "controller/cadence_clock.h"
#include "controller/quarn_controller.h"
#include "editor/helper_page.h"
#include "editor/page_contract.h"
#include "editor/page_safe_text.h"
#include "editor/ui_root.h"

namespace quarn {

using namespace Steinberg;

void clampEditorRect(ViewRect& rect) {
  // The subtraction is done in 64 bits because two int32 edges can lie further apart than an int32
  // holds. An inverted rectangle gives a negative width and gets the minimum: left 100, right 50
  // becomes right 420.
  const int64_t width =
      std::clamp<int64_t>(int64_t{rect.right} - rect.left, kEditorMinWidth, kEditorMaxWidth);
  const int64_t height =
      std::clamp<int64_t>(int64_t{rect.bottom} - rect.top, kEditorMinHeight, kEditorMaxHeight);
  rect.right = static_cast<int32>(rect.left + width);
  rect.bottom = static_cast<int32>(rect.top + height);
}

namespace {
const ViewRect kStartRect(0, 0, kEditorStartWidth, kEditorStartHeight);
}  // namespace

// The page address is built from the member root, since uiRoot has been moved from by then; root
// must stay declared before address.
WebViewPlugView::WebViewPlugView(BridgeHost* bridgeHost, QuarnController* owner, std::string uiRoot)
    : CPluginView(&kStartRect),
      host(bridgeHost),
      controller(owner),
      root(std::move(uiRoot)),
      address(pageAddress(root)),
      helperPath(pluginEditorHelper()) {
  if (controller != nullptr) {
    controller->addRef();
  }
}

WebViewPlugView::~WebViewPlugView() {
  // A host may release an attached view without removed.
  closeBridge();
  closePage();
  // Released last: createWebViewEditor passes one object as both host and controller, so
  // closeBridge may still be calling it.
  if (controller != nullptr) {
    controller->release();
  }
}

tresult PLUGIN_API WebViewPlugView::isPlatformTypeSupported(FIDString type) {
  return type != nullptr && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultTrue
                                                                                  : kResultFalse;
}

tresult PLUGIN_API WebViewPlugView::attached(void* parent, FIDString type) {
  // A second attach without removed in between is refused, so a running page is not replaced.
  if (parent == nullptr || isPlatformTypeSupported(type) != kResultTrue || isAttached()) {
    return kResultFalse;
  }
  if (host == nullptr || root.empty()) {
    if (host != nullptr) {
      host->onEditorError("no ui root");
    }
    return kResultFalse;
  }
  // Some hosts hand their run loop over only with a view's frame; the page's link is served by
  // that one, else by the controller's or the module's.
  IPtr<Linux::IRunLoop> runLoop;
  if (plugFrame) {
    void* loop = nullptr;
    if (plugFrame->queryInterface(Linux::IRunLoop::iid, &loop) == kResultOk && loop != nullptr) {
      // queryInterface has already added a reference; owned takes it over without adding another.
      runLoop = owned(static_cast<Linux::IRunLoop*>(loop));
      if (controller != nullptr) {
        controller->adoptRunLoop(runLoop.get());
      }
    }
  }
  if (!runLoop && controller != nullptr) {
    runLoop = controller->runLoop();
  }
  if (!runLoop) {
    runLoop = currentModuleRunLoop();
  }
  std::string why;
  if (!openPage(parent, runLoop.get(), why)) {
    std::fprintf(stderr, "quarn-plugin-shell: editor: %s\n", why.c_str());
    host->onEditorError("webview allocation failed");
    return kResultFalse;
  }
  // The sink captures this, so it has to be taken away before the view dies; the destructor does
  // that through closeBridge.
  sinkToken = host->setBridgeSink([this](const std::string& text) { deliverToPage(text); });
  opened = true;
  host->onEditorOpened();
  return CPluginView::attached(parent, type);
}

tresult PLUGIN_API WebViewPlugView::removed() {
  if (!isAttached()) {
    return kResultFalse;
  }
  closeBridge();
  closePage();
  return CPluginView::removed();
}

tresult PLUGIN_API WebViewPlugView::onSize(ViewRect* newSize) {
  if (newSize == nullptr) {
    return kResultFalse;
  }
  // Clamped before the base class and the page see it, so both get the same size and the casts
  // below get positive values.
  clampEditorRect(*newSize);
  const tresult result = CPluginView::onSize(newSize);
  if (page) {
    page->resize(static_cast<uint32_t>(newSize->getWidth()), static_cast<uint32_t>(newSize->getHeight()));
  }
  return result;
}

tresult PLUGIN_API WebViewPlugView::canResize() {
  return kResultTrue;
}

tresult PLUGIN_API WebViewPlugView::checkSizeConstraint(ViewRect* candidate) {
  if (candidate == nullptr) {
    return kInvalidArgument;
  }
  clampEditorRect(*candidate);
  return kResultTrue;
}

int WebViewPlugView::helperProcessId() const {
  return page ? page->processId() : 0;
}

void WebViewPlugView::deliverToPage(const std::string& text) {
  if (!page) {
    return;
  }
  const std::optional<std::string> safe = pageSafeText(text);
  if (!safe) {
    return;
  }
  if (notResponding && !page->sendPending()) {
    notResponding = false;  // the helper caught up
  }
  // deliver is tried even while notResponding is set; the flag only silences repeats. Three
  // refused texts in a row give one report.
  if (!page->deliver(*safe) && !notResponding) {
    notResponding = true;
    host->onEditorError("webview not responding");
  }
}

void WebViewPlugView::closeBridge() {
  if (!opened) {
    return;
  }
  opened = false;
  host->onEditorClosed();
  detachSink();
}

void WebViewPlugView::detachSink() {
  // The token is zeroed before the call, so closeBridge after pageError or pageEnded does not
  // clear the sink twice.
  if (const uint64_t token = std::exchange(sinkToken, 0); token != 0) {
    host->clearBridgeSink(token);
  }
}

bool WebViewPlugView::openPage(void* parent, Linux::IRunLoop* runLoop, std::string& why) {
  HelperPageLaunch launch;
  launch.program = helperPath;
  // For this window type the pointer's value is itself the X11 window id, not an address to read.
  launch.parentWindow = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(parent));
  launch.width = static_cast<uint32_t>(rect.getWidth());
  launch.height = static_cast<uint32_t>(rect.getHeight());
  launch.uiRoot = root;
  launch.pageAddress = address;
  HelperPageEvents events;
  events.message = [this](std::string_view text) { host->handleBridgeMessage(text.data(), text.size()); };
  events.loaded = [this] { loaded = true; };
  events.error = [this](std::string_view line) { pageError(line); };
  events.ended = [this] { pageEnded(); };
  // Reset before the start, so that nothing from an earlier attach carries over and no report from
  // the new helper is overwritten.
  loaded = false;
  notResponding = false;
  page = HelperPage::start(launch, runLoop, std::move(events), why);
  return static_cast<bool>(page);
}

void WebViewPlugView::closePage() {
  // Moved out first: page is already null while stop runs, and the local reference keeps the
  // object alive until stop returns, even when the call came from the helper's own error callback.
  if (IPtr<HelperPage> ending = std::move(page)) {
    ending->stop();
  }
  loaded = false;
}

void WebViewPlugView::pageError(std::string_view line) {
  // A string_view need not end in NUL, which both %s and onEditorError's C string rely on.
  const std::string text(line);
  std::fprintf(stderr, "quarn-plugin-shell: editor: %s\n", text.c_str());
  host->onEditorError(text.c_str());
  if (!loaded) {
    // The page never showed (no display, a parent that is not a window, a page that cannot load):
    // the editor is not working, so the helper is ended and the page stops listening.
    detachSink();
    closePage();
  }
}

void WebViewPlugView::pageEnded() {
  // The helper has already ended, so the reference is dropped without stop. opened stays set, so
  // the close is still reported later.
  page = nullptr;
  loaded = false;
  host->onEditorError("webview process exited");
  detachSink();
}

IPlugView* createWebViewEditor(QuarnController* controller, const char* uiRoot) {
  std::string root = uiRoot != nullptr ? std::string(uiRoot) : pluginUiRoot();
  if (controller == nullptr || root.empty()) {
    std::fputs("quarn-plugin-shell: no UI bundle found; editor disabled\n", stderr);
    if (controller != nullptr) {
      controller->onEditorError("no ui bundle in plugin");
    }
    return nullptr;
  }
  return new WebViewPlugView(controller, controller, std::move(root));
}

}  // namespace quarn
