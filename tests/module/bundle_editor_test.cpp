// Guards the editor view as the built bundle hands it to a host: createView("editor") must give a
// view (and other names none), the view must answer only the X11 window type, start at 640 x 420
// and clamp every size, start nothing before it is attached, and tie the page to the controller
// once per attach: a view that closes (or is released) after a newer one attached must not take the
// newer one's sink away or report the editor closed a second time, or the newer page goes deaf.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/web_view_plug_view.h"
#include "tests/processor/support/bundle_host.h"
#include "vst3/hosting/component_handler.h"
#include "vst3/hosting/host_application.h"
#include "vst3/hosting/run_loop.h"
#include "vst3/pluginterfaces/plug_view.h"
#include "vst3/pluginterfaces/vst_edit_controller.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace quarn::test {
namespace {

using SinkCallback = void (*)(void* context, const char* data, size_t length);

void collect(void* context, const char* data, size_t length) {
  static_cast<std::vector<std::string>*>(context)->emplace_back(data, length);
}

size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

// Any non-null value stands for the host's X11 window: the portable half never reads it.
void* const kParentWindow = reinterpret_cast<void*>(uintptr_t{0x3a00007});

class BundleEditor : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    module = loadBundle(error);
    ASSERT_TRUE(module) << error;
    controller = module->createInstance<IEditController>(kExpectedControllerClass);
    ASSERT_TRUE(controller);
    ASSERT_EQ(controller->initialize(host), kResultOk);
    ASSERT_EQ(controller->setComponentHandler(handler), kResultOk);
    installSink = reinterpret_cast<decltype(installSink)>(module->symbol("quarnInstallDiagnosticBridgeSink"));
    deliver = reinterpret_cast<decltype(deliver)>(module->symbol("quarnDeliverDiagnosticBridgeMessage"));
    ASSERT_TRUE(installSink != nullptr && deliver != nullptr);
  }

  void TearDown() override {
    if (controller) {
      installSink(controller, nullptr, nullptr);
      controller->setComponentHandler(nullptr);
      controller->terminate();
    }
  }

  IPtr<IPlugView> newEditor() {
    IPtr<IPlugView> view = owned(controller->createView(ViewType::kEditor));
    EXPECT_TRUE(view);
    if (view) {
      EXPECT_EQ(view->setFrame(frame), kResultTrue);
    }
    return view;
  }

  // The scripts a view holds for its page. The view was made by the bundle from the same class
  // definition the test includes, so its readers can be used on it.
  static const std::deque<std::string>& scriptsOf(IPlugView* view) {
    return static_cast<WebViewPlugView*>(view)->pendingPageScripts();
  }

  // The lifecycle events so far, as the replay of a harness subscription shows them.
  std::string lifecycleReplay() {
    std::vector<std::string> texts;
    installSink(controller, &collect, &texts);
    const std::string subscribe = R"({"type":"quarn.diag.subscribe","feeds":["lifecycle"]})";
    deliver(controller, subscribe.data(), subscribe.size());
    installSink(controller, nullptr, nullptr);
    std::string all;
    for (const auto& text : texts) {
      all += text;
    }
    return all;
  }

  std::unique_ptr<quarn::hosting::Module> module;
  IPtr<quarn::hosting::ManualRunLoop> loop = owned(new quarn::hosting::ManualRunLoop());
  IPtr<quarn::hosting::PlugFrame> frame = owned(new quarn::hosting::PlugFrame(loop));
  IPtr<HostApplication> host = owned(new HostApplication(u"Editor Host"));
  IPtr<quarn::hosting::RecordingComponentHandler> handler =
      owned(new quarn::hosting::RecordingComponentHandler());
  IPtr<IEditController> controller;
  int (*installSink)(FUnknown* controller, SinkCallback callback, void* context) = nullptr;
  int (*deliver)(FUnknown* controller, const char* data, size_t length) = nullptr;
};

TEST_F(BundleEditor, CreateViewGivesTheEditorForEditorOnly) {
  EXPECT_EQ(controller->createView("settings"), nullptr);
  EXPECT_EQ(controller->createView(nullptr), nullptr);
  IPtr<IPlugView> view = newEditor();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
  EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeNSView), kResultFalse);
  EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeHWND), kResultFalse);
  EXPECT_EQ(view->isPlatformTypeSupported(nullptr), kResultFalse);
  EXPECT_EQ(view->attached(kParentWindow, kPlatformTypeNSView), kResultFalse);
  EXPECT_EQ(view->attached(nullptr, kPlatformTypeX11EmbedWindowID), kResultFalse);
  // The page it will show is the bundle's own.
  const std::string root = static_cast<WebViewPlugView*>(view.get())->uiRoot();
  EXPECT_NE(root.find(".vst3/Contents/Resources/ui"), std::string::npos) << root;
  EXPECT_EQ(static_cast<WebViewPlugView*>(view.get())->pageUrl().rfind("quarn-ui://bundle-", 0), 0u);
}

TEST_F(BundleEditor, StartsAt640By420AndClampsEverySize) {
  IPtr<IPlugView> view = newEditor();
  ASSERT_TRUE(view);
  ViewRect size;
  ASSERT_EQ(view->getSize(&size), kResultTrue);
  EXPECT_EQ(size.getWidth(), 640);
  EXPECT_EQ(size.getHeight(), 420);
  EXPECT_EQ(view->canResize(), kResultTrue);

  ViewRect wide(10, 20, 10 + 2000, 20 + 100);
  EXPECT_EQ(view->checkSizeConstraint(&wide), kResultTrue);
  EXPECT_EQ(wide.left, 10);
  EXPECT_EQ(wide.top, 20);
  EXPECT_EQ(wide.getWidth(), 1100);
  EXPECT_EQ(wide.getHeight(), 240);
  EXPECT_EQ(view->checkSizeConstraint(nullptr), kInvalidArgument);

  ViewRect tiny(0, 0, 5, 5000);
  EXPECT_EQ(view->onSize(&tiny), kResultTrue);
  EXPECT_EQ(tiny.getWidth(), 320);
  EXPECT_EQ(tiny.getHeight(), 800);
  ASSERT_EQ(view->getSize(&size), kResultTrue);
  EXPECT_EQ(size.getWidth(), 320);
  EXPECT_EQ(size.getHeight(), 800);
  EXPECT_EQ(view->onSize(nullptr), kResultFalse);
  // A rectangle turned inside out is clamped to the smallest size, not wrapped.
  ViewRect inverted(500, 500, 0, 0);
  EXPECT_EQ(view->checkSizeConstraint(&inverted), kResultTrue);
  EXPECT_EQ(inverted.getWidth(), 320);
  EXPECT_EQ(inverted.getHeight(), 240);
}

TEST_F(BundleEditor, AViewStartsNothingBeforeItIsAttached) {
  {
    IPtr<IPlugView> view = newEditor();
    ASSERT_TRUE(view);
    view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID);
  }
  const std::string replay = lifecycleReplay();
  EXPECT_EQ(countOf(replay, R"("kind":"editorOpened")"), 0u) << replay;
  EXPECT_EQ(countOf(replay, R"("kind":"editorClosed")"), 0u) << replay;
}

TEST_F(BundleEditor, ClosingAnOlderViewLeavesTheNewerOneHearing) {
  IPtr<IPlugView> first = newEditor();
  IPtr<IPlugView> second = newEditor();
  ASSERT_TRUE(first && second);
  ASSERT_EQ(first->attached(kParentWindow, kPlatformTypeX11EmbedWindowID), kResultOk);
  EXPECT_EQ(first->attached(kParentWindow, kPlatformTypeX11EmbedWindowID), kResultFalse);  // already
  ASSERT_EQ(second->attached(kParentWindow, kPlatformTypeX11EmbedWindowID), kResultOk);
  ASSERT_EQ(first->removed(), kResultOk);
  EXPECT_EQ(first->removed(), kResultFalse);  // a second removed reports nothing again
  first = nullptr;                            // nor does the release of a removed view

  ASSERT_EQ(controller->setParamNormalized(1, 0.25), kResultOk);
  const auto& scripts = scriptsOf(second);
  ASSERT_FALSE(scripts.empty());
  EXPECT_EQ(scripts.back().rfind(
                "window.quarnHost && window.quarnHost._deliver({\"type\":\"quarn.paramChanged\"", 0),
            0u)
      << scripts.back();
  ASSERT_EQ(second->removed(), kResultOk);
  second = nullptr;

  const std::string replay = lifecycleReplay();
  EXPECT_EQ(countOf(replay, R"("kind":"editorOpened")"), 2u) << replay;
  EXPECT_EQ(countOf(replay, R"("kind":"editorClosed")"), 2u) << replay;
}

TEST_F(BundleEditor, AnAttachedViewReleasedLateClosesOnceAndOnlyItsOwnSink) {
  IPtr<IPlugView> first = newEditor();
  ASSERT_TRUE(first);
  ASSERT_EQ(first->attached(kParentWindow, kPlatformTypeX11EmbedWindowID), kResultOk);
  ASSERT_EQ(first->removed(), kResultOk);
  IPtr<IPlugView> second = newEditor();
  ASSERT_TRUE(second);
  ASSERT_EQ(second->attached(kParentWindow, kPlatformTypeX11EmbedWindowID), kResultOk);
  // The host lets go of the first view long after it closed it.
  first = nullptr;
  ASSERT_EQ(controller->setParamNormalized(2, 0.5), kResultOk);
  ASSERT_FALSE(scriptsOf(second).empty());
  EXPECT_NE(scriptsOf(second).back().find(R"("path":"tavisk.velocityRand")"), std::string::npos);

  // Released while still attached: it closes its editor itself, once.
  second = nullptr;
  const std::string replay = lifecycleReplay();
  EXPECT_EQ(countOf(replay, R"("kind":"editorOpened")"), 2u) << replay;
  EXPECT_EQ(countOf(replay, R"("kind":"editorClosed")"), 2u) << replay;
}

TEST_F(BundleEditor, TextsForThePageAreMadeSafeAndTheHarnessKeepsExactBytes) {
  // A bank id with a tab and a line feed comes back raw inside the bank state's error.
  const std::string request = R"({"type":"quarn.loadBank","id":"a\tb\nc"})";
  std::vector<std::string> harnessTexts;
  installSink(controller, &collect, &harnessTexts);
  deliver(controller, request.data(), request.size());
  installSink(controller, nullptr, nullptr);
  ASSERT_EQ(harnessTexts.size(), 1u);
  EXPECT_NE(harnessTexts[0].find("\"requestedId\":\"a\tb\nc\""), std::string::npos) << harnessTexts[0];

  IPtr<IPlugView> view = newEditor();
  ASSERT_TRUE(view);
  ASSERT_EQ(view->attached(kParentWindow, kPlatformTypeX11EmbedWindowID), kResultOk);
  deliver(controller, request.data(), request.size());
  ASSERT_EQ(scriptsOf(view).size(), 1u);
  const std::string& script = scriptsOf(view).back();
  EXPECT_NE(script.find(R"("requestedId":"a\u0009b\u000ac")"), std::string::npos) << script;
  for (const char byte : script) {
    ASSERT_GE(static_cast<unsigned char>(byte), 0x20u) << script;
  }
  ASSERT_EQ(view->removed(), kResultOk);
}

}  // namespace
}  // namespace quarn::test
