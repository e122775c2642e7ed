// WebViewPlugView: the editor's VST3 view, its portable half. It answers for the X11 window type,
// starts at 640 x 420 and keeps every size within 320..1100 x 240..800, and ties the page to the
// controller while it is attached: it installs the sink through which the controller's texts reach
// the page (each made safe for the page and wrapped in the script that delivers it) and reports the
// editor opened; when it is removed or destroyed it reports the editor closed and takes away only the
// sink it installed itself, once per attach, so an older view that closes late never deafens a
// newer one. Nothing starts before attached (hosts create and release views unattached).
//
// The page itself runs in the helper program beside the plug-in's shared object (HelperPage), its
// window moved into the host's window, served through the run loop of the view's frame (else the
// controller's or the module's). Faults of the page are the editor's, never the host's: a helper
// that cannot start makes attached fail with "webview allocation failed"; an error before the page
// loaded (a parent window that is not usable, say) is reported and ends the helper; a helper that
// ends later is reported as "webview process exited" and the page's sink is taken away; texts the
// helper does not take fast enough (8 MiB queued) are dropped with "webview not responding",
// reported once until the queue drains.
//
// Threads: every operation runs on the host's main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "controller/bridge_host.h"
#include "vst3/pluginterfaces/plug_view.h"
#include "vst3/sdk/plugin_view.h"

namespace quarn {

class QuarnController;
class HelperPage;

inline constexpr Steinberg::int32 kEditorStartWidth = 640;
inline constexpr Steinberg::int32 kEditorStartHeight = 420;
inline constexpr Steinberg::int32 kEditorMinWidth = 320;
inline constexpr Steinberg::int32 kEditorMaxWidth = 1100;
inline constexpr Steinberg::int32 kEditorMinHeight = 240;
inline constexpr Steinberg::int32 kEditorMaxHeight = 800;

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

  // [main thread] Readers for tests.
  const std::string& uiRoot() const { return root; }
  const std::string& pageUrl() const { return address; }
  const std::string& helperProgram() const { return helperPath; }
  bool bridgeOpen() const { return opened; }
  bool pageLoaded() const { return loaded; }
  // The helper's process id while it runs, else 0.
  int helperProcessId() const;
  // [main thread] The helper program to start at the next attached (tests start stand-ins).
  void setHelperProgram(std::string program) { helperPath = std::move(program); }

 private:
  // One text from the controller: made safe for the page (dropped when it is not one JSON object)
  // and sent to the helper.
  void deliverToPage(const std::string& text);
  // The editor closed: reported once per attach, and only this view's own sink taken away.
  void closeBridge();
  // Takes this view's sink away (the page can no longer hear), once.
  void detachSink();
  // Starts the helper into `parent` on `runLoop`; false (with `why`) when it cannot start.
  bool openPage(void* parent, Steinberg::Linux::IRunLoop* runLoop, std::string& why);
  void closePage();
  // The helper's reports.
  void pageError(std::string_view line);
  void pageEnded();

  BridgeHost* host;
  QuarnController* controller;
  std::string root;
  std::string address;
  std::string helperPath;
  Steinberg::IPtr<HelperPage> page;
  uint64_t sinkToken = 0;
  bool opened = false;
  bool loaded = false;
  bool notResponding = false;
};

// [main thread] The editor view for `controller` with the page in `uiRoot` (null: this plug-in's own
// page folder), as an IPlugView with one reference for the caller. Without a controller or a page
// folder: one line on standard error, "no ui bundle in plugin" reported to the controller as an
// editor error, and null.
Steinberg::IPlugView* createWebViewEditor(QuarnController* controller, const char* uiRoot);

}  // namespace quarn
