/*
 * Queues the controller's texts as delivery scripts for the page, for as long as the host keeps
 * the view attached. Attaching offers the frame's run loop to the controller and opens the page
 * before it installs the sink; from then on each text goes through deliverToPage into
 * pendingScripts. Removal and destruction share closeBridge and closePage, and `opened` lets the
 * bridge close once per attach.
 */
#include "editor/web_view_plug_view.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "controller/quarn_controller.h"
#include "editor/page_contract.h"
#include "editor/page_safe_text.h"
#include "editor/ui_root.h"

namespace quarn {

using namespace Steinberg;

void clampEditorRect(ViewRect& rect) {
  // Subtracted in 64 bits, since right - left can leave the int32 range for extreme rectangles.
  // With left 100 and right 200, the width 100 becomes 320 and right becomes 420.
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

// `address` is built from the member `root`, as the parameter has been moved from by then; this
// needs `root` declared before `address`.
WebViewPlugView::WebViewPlugView(BridgeHost* bridgeHost, QuarnController* owner, std::string uiRoot)
    : CPluginView(&kStartRect),
      host(bridgeHost),
      controller(owner),
      root(std::move(uiRoot)),
      address(pageAddress(root)) {
  if (controller != nullptr) {
    controller->addRef();
  }
}

WebViewPlugView::~WebViewPlugView() {
  // A host may release an attached view without removed.
  closeBridge();
  closePage();
  // Released last: createWebViewEditor passes the controller as the host too, so closeBridge still
  // calls into it.
  if (controller != nullptr) {
    controller->release();
  }
}

tresult PLUGIN_API WebViewPlugView::isPlatformTypeSupported(FIDString type) {
  return type != nullptr && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultTrue
                                                                                  : kResultFalse;
}

tresult PLUGIN_API WebViewPlugView::attached(void* parent, FIDString type) {
  if (parent == nullptr || isPlatformTypeSupported(type) != kResultTrue || isAttached()) {
    return kResultFalse;
  }
  if (host == nullptr || root.empty()) {
    if (host != nullptr) {
      host->onEditorError("no ui root");
    }
    return kResultFalse;
  }
  // Some hosts hand their run loop over only with a view's frame.
  if (controller != nullptr && plugFrame) {
    void* loop = nullptr;
    if (plugFrame->queryInterface(Linux::IRunLoop::iid, &loop) == kResultOk && loop != nullptr) {
      auto* runLoop = static_cast<Linux::IRunLoop*>(loop);
      controller->adoptRunLoop(runLoop);
      // Gives back the reference that queryInterface added, once the controller has been offered
      // the loop.
      runLoop->release();
    }
  }
  if (!openPage(parent)) {
    host->onEditorError("webview allocation failed");
    return kResultFalse;
  }
  pendingScripts.clear();
  // The sink captures this view, so it has to be cleared with this token before the view goes
  // away.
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
  clampEditorRect(*newSize);
  return CPluginView::onSize(newSize);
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

void WebViewPlugView::deliverToPage(const std::string& text) {
  const std::optional<std::string> safe = pageSafeText(text);
  if (!safe) {
    return;
  }
  // With 256 scripts waiting, the next one pushes out the oldest and raises droppedScripts by one;
  // texts refused above are not counted.
  if (pendingScripts.size() >= kPendingPageScriptsMax) {
    pendingScripts.pop_front();
    ++droppedScripts;
  }
  pendingScripts.push_back(pageDeliverScript(*safe));
}

void WebViewPlugView::closeBridge() {
  if (!opened) {
    return;
  }
  // Cleared before the host is called, so a nested or later close returns at once.
  opened = false;
  const uint64_t token = std::exchange(sinkToken, 0);
  host->onEditorClosed();
  host->clearBridgeSink(token);
}

bool WebViewPlugView::openPage(void* /*parent*/) {
  // The native page starts here (the helper program, reparented into `parent`); without one the
  // texts wait in pendingScripts.
  return true;
}

void WebViewPlugView::closePage() {
  pendingScripts.clear();
}

IPlugView* createWebViewEditor(QuarnController* controller, const char* uiRoot) {
  // Only null falls back to the plug-in's own folder; an empty string is refused below.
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
