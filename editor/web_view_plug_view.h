// WebViewPlugView: the editor's VST3 view, its portable half. It answers for the X11 window type,
// starts at 640 x 420 and keeps every size within 320..1100 x 240..800, and ties the page to the
// controller while it is attached: it installs the sink through which the controller's texts reach
// the page (each made safe for the page and wrapped in the script that delivers it) and reports the
// editor opened; when it is removed or destroyed it reports the editor closed and takes away only the
// sink it installed itself, once per attach, so an older view that closes late never deafens a
// newer one. Nothing starts before attached (hosts create and release views unattached). The native
// page (a helper program showing the page in a web view) plugs in at openPage/closePage; until then
// the texts for the page wait in a bounded queue that the native page will take over.
//
// Threads: every operation runs on the host's main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "controller/bridge_host.h"
#include "vst3/pluginterfaces/plug_view.h"
#include "vst3/sdk/plugin_view.h"

namespace quarn {

class QuarnController;

inline constexpr Steinberg::int32 kEditorStartWidth = 640;
inline constexpr Steinberg::int32 kEditorStartHeight = 420;
inline constexpr Steinberg::int32 kEditorMinWidth = 320;
inline constexpr Steinberg::int32 kEditorMaxWidth = 1100;
inline constexpr Steinberg::int32 kEditorMinHeight = 240;
inline constexpr Steinberg::int32 kEditorMaxHeight = 800;
// Texts kept for a page that is not showing yet; older ones are dropped first.
inline constexpr size_t kPendingPageScriptsMax = 256;

// [any thread] Clamps the rectangle in place: width (right - left) to 320..1100, height
// (bottom - top) to 240..800, keeping left and top.
void clampEditorRect(Steinberg::ViewRect& rect);

class WebViewPlugView : public Steinberg::CPluginView {
 public:
  // [main thread] A view of the page in `uiRoot` talking to `host`. `controller` (may be null) is
  // kept alive by the view and is offered the run loop of the view's frame.
  WebViewPlugView(BridgeHost* host, QuarnController* controller, std::string uiRoot);
  ~WebViewPlugView() override;

  // [main thread] IPlugView.
  Steinberg::tresult PLUGIN_API isPlatformTypeSupported(Steinberg::FIDString type) override;
  Steinberg::tresult PLUGIN_API attached(void* parent, Steinberg::FIDString type) override;
  Steinberg::tresult PLUGIN_API removed() override;
  Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect* newSize) override;
  Steinberg::tresult PLUGIN_API canResize() override;
  Steinberg::tresult PLUGIN_API checkSizeConstraint(Steinberg::ViewRect* rect) override;

  // [main thread] Readers for tests and for the native page.
  const std::string& uiRoot() const { return root; }
  const std::string& pageUrl() const { return address; }
  bool bridgeOpen() const { return opened; }
  // Scripts for the page, oldest first, not yet taken by a native page.
  const std::deque<std::string>& pendingPageScripts() const { return pendingScripts; }
  uint64_t droppedPageScripts() const { return droppedScripts; }

 private:
  // One text from the controller: made safe for the page (dropped when it is not one JSON object)
  // and queued as the script that delivers it.
  void deliverToPage(const std::string& text);
  // The editor closed: reported once per attach, and only this view's own sink taken away.
  void closeBridge();
  // Where the native page starts and stops; false when it cannot start.
  bool openPage(void* parent);
  void closePage();

  BridgeHost* host;
  QuarnController* controller;
  std::string root;
  std::string address;
  uint64_t sinkToken = 0;
  bool opened = false;
  std::deque<std::string> pendingScripts;
  uint64_t droppedScripts = 0;
};

// [main thread] The editor view for `controller` with the page in `uiRoot` (null: this plug-in's own
// page folder), as an IPlugView with one reference for the caller. Without a controller or a page
// folder: one line on standard error, "no ui bundle in plugin" reported to the controller as an
// editor error, and null.
Steinberg::IPlugView* createWebViewEditor(QuarnController* controller, const char* uiRoot);

}  // namespace quarn
