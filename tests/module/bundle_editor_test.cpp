// Guards the editor view as the built bundle hands it to a host: createView("editor") must give a
// view (and other names none), the view must answer only the X11 window type, start at 640 x 420
// and clamp every size, start nothing before it is attached, and tie the page to the controller
// once per attach: a view that closes (or is released) after a newer one attached must not take the
// newer one's sink away or report the editor closed a second time, or the newer page goes deaf.
//
// The page's process, with a stand-in helper that speaks the link without a display: attached must
// start it with the load (parent, size, address) and serve it through the frame's run loop in both
// directions; removed must leave no process, handler or timer, and twenty cycles no descriptor; a
// helper that cannot start, dies, refuses the parent or stops reading must give the editor's error,
// never a dead or deafened host, and never a change to the host's signal dispositions.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "editor/web_view_plug_view.h"
#include "tests/processor/support/bundle_host.h"
#include "tests/support/temp_dir.h"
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

int openDescriptors() {
  int count = 0;
  if (DIR* folder = opendir("/proc/self/fd")) {
    while (readdir(folder) != nullptr) {
      ++count;
    }
    closedir(folder);
  }
  return count;
}

bool processGone(int pid) {
  return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH;
}

// Stands for the host's X11 window; the stand-in helper only reports it.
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
    setenv("TAVISK_FAKE_HELPER_LOG", logPath().c_str(), 1);
    unsetenv("TAVISK_FAKE_HELPER_MODE");
    unsetenv("TAVISK_FAKE_HELPER_SAY");
  }

  void TearDown() override {
    if (controller) {
      installSink(controller, nullptr, nullptr);
      controller->setComponentHandler(nullptr);
      controller->terminate();
    }
    unsetenv("TAVISK_FAKE_HELPER_LOG");
    unsetenv("TAVISK_FAKE_HELPER_MODE");
    unsetenv("TAVISK_FAKE_HELPER_SAY");
  }

  // A view on the frame, set to start the stand-in helper.
  IPtr<IPlugView> newEditor() {
    IPtr<IPlugView> view = owned(controller->createView(ViewType::kEditor));
    EXPECT_TRUE(view);
    if (view) {
      EXPECT_EQ(view->setFrame(frame), kResultTrue);
      viewOf(view)->setHelperProgram(TAVISK_FAKE_EDITOR_HELPER);
    }
    return view;
  }

  // The view was made by the bundle from the same class definition the test includes, so its
  // readers can be used on it.
  static WebViewPlugView* viewOf(IPlugView* view) { return static_cast<WebViewPlugView*>(view); }

  std::string logPath() const { return (folder / "helper.log").string(); }

  // The stand-in's lines so far (every helper of the test writes to the same file).
  std::vector<std::string> helperLog() const {
    std::vector<std::string> lines;
    std::ifstream in(logPath());
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
    }
    return lines;
  }

  // The "deliver" lines, without their word.
  std::vector<std::string> deliveredTexts() const {
    std::vector<std::string> texts;
    for (const std::string& line : helperLog()) {
      if (line.rfind("deliver ", 0) == 0) {
        texts.push_back(line.substr(8));
      }
    }
    return texts;
  }

  bool logHas(const std::string& part) const {
    for (const std::string& line : helperLog()) {
      if (line.find(part) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  // Serves the run loop as a host would until `done` holds or 20 s have passed.
  bool serveUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      loop->serveDescriptors(10);
      loop->fireTimers();
    }
    return true;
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

  TempDir folder;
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
  EXPECT_TRUE(helperLog().empty());  // no helper
  EXPECT_EQ(loop->eventHandlerCount(), 0);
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
  ASSERT_TRUE(serveUntil([&] { return !deliveredTexts().empty(); }));
  EXPECT_EQ(deliveredTexts().back().rfind(R"({"type":"quarn.paramChanged")", 0), 0u) << deliveredTexts().back();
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
  ASSERT_TRUE(serveUntil([&] { return logHas(R"("path":"tavisk.velocityRand")"); }));

  // Released while still attached: it closes its editor itself, once, and ends its helper.
  const int pid = viewOf(second)->helperProcessId();
  second = nullptr;
  EXPECT_TRUE(processGone(pid));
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
  ASSERT_TRUE(serveUntil([&] { return deliveredTexts().size() == 1; }));
  const std::string text = deliveredTexts().back();
  EXPECT_NE(text.find(R"("requestedId":"a\u0009b\u000ac")"), std::string::npos) << text;
  for (const char byte : text) {
    ASSERT_GE(static_cast<unsigned char>(byte), 0x20u) << text;
  }
  ASSERT_EQ(view->removed(), kResultOk);
}

TEST_F(BundleEditor, AttachedStartsThePageBothWaysAndRemovedLeavesNothing) {
  const int handlersBefore = loop->eventHandlerCount();
  setenv("TAVISK_FAKE_HELPER_SAY", R"({"type":"quarn.ready"})", 1);
  IPtr<IPlugView> view = newEditor();
  ASSERT_TRUE(view);
  EXPECT_TRUE(helperLog().empty());  // nothing before attached
  ASSERT_EQ(view->attached(kParentWindow, kPlatformTypeX11EmbedWindowID), kResultTrue);
  EXPECT_EQ(loop->eventHandlerCount(), handlersBefore + 1);
  // The page's timer, and the controller's cadence clock, which waited for a run loop until now
  // and stays with the controller.
  EXPECT_EQ(loop->timerCount(), 2);
  const int pid = viewOf(view)->helperProcessId();
  ASSERT_GT(pid, 0);

  // The load, then the page's hello request answered by the controller through the page.
  const std::string load = "load " + std::to_string(reinterpret_cast<uintptr_t>(kParentWindow)) + " 640 420 " +
                           viewOf(view)->pageUrl();
  ASSERT_TRUE(serveUntil([&] { return logHas(R"("type":"quarn.hello")"); })) << testing::PrintToString(helperLog());
  EXPECT_TRUE(logHas(load)) << testing::PrintToString(helperLog());
  EXPECT_TRUE(viewOf(view)->pageLoaded());

  ViewRect size(0, 0, 700, 500);
  ASSERT_EQ(view->onSize(&size), kResultTrue);
  ASSERT_TRUE(serveUntil([&] { return logHas("resize 700 500"); }));

  ASSERT_EQ(view->removed(), kResultOk);
  EXPECT_TRUE(processGone(pid));
  EXPECT_TRUE(logHas("quit") || logHas("eof"));
  EXPECT_EQ(loop->eventHandlerCount(), handlersBefore);
  EXPECT_EQ(loop->timerCount(), 1);
  const std::string replay = lifecycleReplay();
  EXPECT_EQ(countOf(replay, R"("kind":"editorOpened")"), 1u) << replay;
  EXPECT_EQ(countOf(replay, R"("kind":"editorClosed")"), 1u) << replay;
  EXPECT_EQ(countOf(replay, R"("kind":"editorError")"), 0u) << replay;
}

TEST_F(BundleEditor, TwentyOpenAndCloseCyclesLeakNothingAndLeaveTheHostsSignalsAlone) {
  struct sigaction childBefore {}, pipeBefore {};
  sigaction(SIGCHLD, nullptr, &childBefore);
  sigaction(SIGPIPE, nullptr, &pipeBefore);
  int descriptorsBefore = 0;
  int timersBefore = 0;
  for (int cycle = 0; cycle < 20; ++cycle) {
    IPtr<IPlugView> view = newEditor();
    ASSERT_TRUE(view);
    ASSERT_EQ(view->attached(kParentWindow, kPlatformTypeX11EmbedWindowID), kResultTrue);
    const int pid = viewOf(view)->helperProcessId();
    ASSERT_TRUE(serveUntil([&] { return viewOf(view)->pageLoaded(); })) << "cycle " << cycle;
    ASSERT_EQ(view->removed(), kResultOk);
    ASSERT_TRUE(processGone(pid)) << "cycle " << cycle;
    if (cycle == 0) {
      // From here on the controller's cadence clock runs on the frame's loop too.
      descriptorsBefore = openDescriptors();
      timersBefore = loop->timerCount();
    }
  }
  EXPECT_EQ(openDescriptors(), descriptorsBefore);
  EXPECT_EQ(loop->timerCount(), timersBefore);
  EXPECT_EQ(loop->eventHandlerCount(), 0);
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // no child left, not even a zombie
  EXPECT_EQ(errno, ECHILD);
  struct sigaction childAfter {}, pipeAfter {};
  sigaction(SIGCHLD, nullptr, &childAfter);
  sigaction(SIGPIPE, nullptr, &pipeAfter);
  EXPECT_EQ(childAfter.sa_handler, childBefore.sa_handler);
  EXPECT_EQ(pipeAfter.sa_handler, pipeBefore.sa_handler);
}

// The editor's faults: what the helper does, and the reason the controller must record.
struct HelperFault {
  const char* name;
  const char* mode;     // TAVISK_FAKE_HELPER_MODE, or null for a program that does not exist
  bool kill;            // the test kills the helper once the page loaded
  bool attaches;        // attached answers kResultTrue
  const char* reason;   // the editorError's reason
};

void PrintTo(const HelperFault& fault, std::ostream* out) {
  *out << fault.name;
}

class BundleEditorFault : public BundleEditor, public testing::WithParamInterface<HelperFault> {};

TEST_P(BundleEditorFault, IsTheEditorsErrorAndTheHostGoesOn) {
  const HelperFault& fault = GetParam();
  if (fault.mode != nullptr) {
    setenv("TAVISK_FAKE_HELPER_MODE", fault.mode, 1);
  }
  IPtr<IPlugView> view = newEditor();
  ASSERT_TRUE(view);
  if (fault.mode == nullptr) {
    viewOf(view)->setHelperProgram((folder / "no-such-helper").string());
  }
  ASSERT_EQ(view->attached(kParentWindow, kPlatformTypeX11EmbedWindowID), fault.attaches ? kResultTrue : kResultFalse);
  if (fault.attaches) {
    const int pid = viewOf(view)->helperProcessId();
    ASSERT_GT(pid, 0);
    if (fault.kill) {
      ASSERT_TRUE(serveUntil([&] { return viewOf(view)->pageLoaded(); }));
      ASSERT_EQ(kill(pid, SIGKILL), 0);
    }
    ASSERT_TRUE(serveUntil([&] { return viewOf(view)->helperProcessId() == 0; }));
    EXPECT_TRUE(processGone(pid));
    // The page's sink is gone: texts for it go nowhere, and the host carries on.
    ASSERT_EQ(controller->setParamNormalized(1, 0.75), kResultOk);
    EXPECT_TRUE(deliveredTexts().empty());
    EXPECT_EQ(loop->eventHandlerCount(), 0);
    EXPECT_EQ(view->removed(), kResultOk);
  } else {
    EXPECT_EQ(loop->eventHandlerCount(), 0);
  }
  const std::string replay = lifecycleReplay();
  EXPECT_EQ(countOf(replay, std::string(R"("reason":")") + fault.reason + "\""), 1u) << replay;
  EXPECT_EQ(countOf(replay, R"("kind":"editorOpened")"), fault.attaches ? 1u : 0u) << replay;
  EXPECT_EQ(countOf(replay, R"("kind":"editorClosed")"), fault.attaches ? 1u : 0u) << replay;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BundleEditorFault,
    testing::Values(HelperFault{"missing_program", nullptr, false, false, "webview allocation failed"},
                    HelperFault{"killed", "page", true, true, "webview process exited"},
                    HelperFault{"exits_at_load", "exit-on-load", false, true, "webview process exited"},
                    HelperFault{"parent_refused", "refuse-parent", false, true, "parent window not usable"}),
    [](const testing::TestParamInfo<HelperFault>& test) { return std::string(test.param.name); });

TEST_F(BundleEditor, AHelperThatStopsReadingIsReportedOnceAndStillEnds) {
  setenv("TAVISK_FAKE_HELPER_MODE", "stall", 1);
  IPtr<IPlugView> view = newEditor();
  ASSERT_TRUE(view);
  ASSERT_EQ(view->attached(kParentWindow, kPlatformTypeX11EmbedWindowID), kResultTrue);
  const int pid = viewOf(view)->helperProcessId();
  // About 100 bytes a change: well past the socket's buffer and the 8 MiB the view queues.
  for (int i = 0; i < 150000; ++i) {
    ASSERT_EQ(controller->setParamNormalized(1, (i % 100) / 100.0), kResultOk);
  }
  ASSERT_EQ(view->removed(), kResultOk);
  EXPECT_TRUE(processGone(pid));
  const std::string replay = lifecycleReplay();
  EXPECT_EQ(countOf(replay, R"("reason":"webview not responding")"), 1u) << replay;
}

}  // namespace
}  // namespace quarn::test
