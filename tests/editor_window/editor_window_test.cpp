// The editor helper in a real (virtual) X server. Guards: a helper window that never lands inside
// the host's window or is not shown there, or has not the size asked for; a page that does not load
// over the private scheme or cannot talk both ways through the link; a resize that does not reach
// the window; a blank window instead of the page; a helper or WebKit process left running after the
// link closes; and a bad parent window that kills the helper instead of giving an error frame.
// googletest first: Xlib defines macros (None, Bool) that its headers use as names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "editor/editor_link.h"
#include "editor/page_contract.h"
#include "editor/web_view_plug_view.h"
#include "params/quarn_params.h"
#include "tests/editor_window/png_writer.h"
#include "tests/processor/support/bundle_host.h"
#include "tests/support/temp_dir.h"
#include "vst3/hosting/component_handler.h"
#include "vst3/hosting/host_application.h"
#include "vst3/hosting/run_loop.h"
#include "vst3/pluginterfaces/vst_edit_controller.h"

extern char** environ;

namespace quarn {
namespace {

using Clock = std::chrono::steady_clock;
// Generous: a first start of WebKit on a loaded machine can take several seconds.
constexpr auto kPatience = std::chrono::seconds(60);
constexpr int kHelperLinkFd = 10;

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string folder = rest.substr(0, colon);
    if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0) {
      return true;
    }
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
  }
  return false;
}

// Waits for condition, checking every 50 ms, until kPatience has passed.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = Clock::now() + kPatience;
  while (Clock::now() < deadline) {
    if (condition()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

// Every process below root, by the parent links of /proc.
std::set<pid_t> descendantsOf(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> links;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (pid <= 0) {
        continue;
      }
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      std::getline(stat, line);
      const size_t close = line.rfind(')');
      if (close == std::string::npos) {
        continue;
      }
      char state = 0;
      pid_t parent = 0;
      if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2) {
        links.emplace_back(pid, parent);
      }
    }
    closedir(proc);
  }
  std::set<pid_t> found;
  bool grew = true;
  while (grew) {
    grew = false;
    for (const auto& [pid, parent] : links) {
      if ((parent == root || found.count(parent)) && !found.count(pid)) {
        found.insert(pid);
        grew = true;
      }
    }
  }
  return found;
}

// Gone: no such process, or only its zombie entry is left for its new parent to collect.
bool processGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) {
    return true;
  }
  const size_t close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

class EditorWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(TAVISK_EDITOR_HELPER).empty() || access(TAVISK_EDITOR_HELPER, X_OK) != 0) {
      GTEST_SKIP() << "the editor helper was not built";
    }
    if (!onPath("Xvfb")) {
      GTEST_SKIP() << "Xvfb is not installed";
    }
    startXvfb();
    ASSERT_NE(display, nullptr) << "Xvfb did not start";
  }

  void TearDown() override {
    if (pluginEnd >= 0) {
      close(pluginEnd);
    }
    if (helperPid > 0) {
      kill(helperPid, SIGKILL);
      waitpid(helperPid, nullptr, 0);
    }
    if (display != nullptr) {
      XCloseDisplay(display);
    }
    if (xvfbPid > 0) {
      kill(xvfbPid, SIGTERM);
      waitpid(xvfbPid, nullptr, 0);
    }
  }

  // Xvfb picks a free display itself and writes its number to the descriptor it is given.
  void startXvfb() {
    int numberPipe[2];
    ASSERT_EQ(pipe2(numberPipe, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, numberPipe[1], 9);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"Xvfb",         "-displayfd", "9",   "-screen", "0",
                          "1280x1024x24", "-nolisten",  "tcp", nullptr};
    const int spawned = posix_spawnp(&xvfbPid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(numberPipe[1]);
    ASSERT_EQ(spawned, 0);
    std::string number;
    pollfd waiter{numberPipe[0], POLLIN, 0};
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline && number.find('\n') == std::string::npos) {
      if (poll(&waiter, 1, 200) > 0) {
        char buffer[32];
        const ssize_t n = read(numberPipe[0], buffer, sizeof buffer);
        if (n <= 0) {
          break;
        }
        number.append(buffer, static_cast<size_t>(n));
      }
    }
    close(numberPipe[0]);
    ASSERT_NE(number.find('\n'), std::string::npos) << "Xvfb gave no display number";
    displayName = ":" + number.substr(0, number.find('\n'));
    display = XOpenDisplay(displayName.c_str());
  }

  Window makeParent(unsigned width, unsigned height) {
    const int screen = DefaultScreen(display);
    const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, width, height, 0,
                                              BlackPixel(display, screen), BlackPixel(display, screen));
    XMapWindow(display, window);
    XSync(display, False);
    return window;
  }

  void startHelper() {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    pluginEnd = ends[0];
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::string_view(*entry).substr(0, 8) != "DISPLAY=") {
        environment.emplace_back(*entry);
      }
    }
    environment.push_back("DISPLAY=" + displayName);
    std::vector<char*> envp;
    for (std::string& entry : environment) {
      envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], kHelperLinkFd);
    const std::string fdText = std::to_string(kHelperLinkFd);
    const char* argv[] = {TAVISK_EDITOR_HELPER, fdText.c_str(), nullptr};
    const int spawned = posix_spawn(&helperPid, TAVISK_EDITOR_HELPER, &actions, nullptr,
                                    const_cast<char**>(argv), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    ASSERT_EQ(spawned, 0);
  }

  void send(const std::string& frame) {
    ASSERT_EQ(::send(pluginEnd, frame.data(), frame.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(frame.size()));
  }

  void sendLoad(Window parent, uint32_t width, uint32_t height, const std::string& uiRoot = TAVISK_UI_ROOT) {
    LinkLoad load;
    load.parentWindow = parent;
    load.width = width;
    load.height = height;
    load.uiRoot = uiRoot;
    load.pageAddress = pageAddress(load.uiRoot);
    send(*encodeLinkLoad(load));
  }

  // The next frame from the helper; empty when the link closed or broke, or after kPatience.
  std::optional<LinkFrame> nextFrame() {
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
      if (!pending.empty()) {
        const size_t used = decoder.feed(pending.data(), pending.size());
        pending.erase(0, used);
        if (decoder.hasFrame()) {
          LinkFrame frame = decoder.takeFrame();
          frames.push_back(frame);
          return frame;
        }
        if (decoder.failed()) {
          ADD_FAILURE() << "bad frame from the helper: " << decoder.error();
          return std::nullopt;
        }
        continue;
      }
      pollfd waiter{pluginEnd, POLLIN, 0};
      if (poll(&waiter, 1, 200) <= 0) {
        continue;
      }
      char buffer[65536];
      const ssize_t n = recv(pluginEnd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        return std::nullopt;
      }
      pending.append(buffer, static_cast<size_t>(n));
    }
    return std::nullopt;
  }

  // Reads frames until one of type (and text, when given) arrives.
  bool waitForFrame(LinkFrameType type, std::optional<std::string> text = std::nullopt) {
    while (const std::optional<LinkFrame> frame = nextFrame()) {
      if (frame->type == type && (!text || frame->payload == *text)) {
        return true;
      }
    }
    return false;
  }

  // The parent's children, each with whether it is viewable and its size.
  struct Child {
    Window window;
    bool viewable;
    int width;
    int height;
  };
  std::vector<Child> childrenOf(Window parent) {
    Window root = 0;
    Window up = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<Child> out;
    if (XQueryTree(display, parent, &root, &up, &children, &count) == 0) {
      return out;
    }
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display, children[i], &attributes) != 0) {
        out.push_back({children[i], attributes.map_state == IsViewable, attributes.width, attributes.height});
      }
    }
    if (children != nullptr) {
      XFree(children);
    }
    return out;
  }

  bool holdsOneViewableChild(Window parent, int width, int height) {
    const std::vector<Child> children = childrenOf(parent);
    return children.size() == 1 && children[0].viewable && children[0].width == width &&
           children[0].height == height;
  }

  // Writes the parent's pixels as a PNG and answers how many distinct colours they hold.
  size_t screenshot(Window parent, int width, int height, const std::string& path) {
    XImage* image = XGetImage(display, parent, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) {
      return 0;
    }
    const auto channel = [](unsigned long pixel, unsigned long mask) {
      int shift = 0;
      while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
      }
      return static_cast<uint8_t>(((pixel >> shift) & mask) * 255 / (mask ? mask : 1));
    };
    std::vector<uint8_t> rgb;
    std::set<unsigned long> colours;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        colours.insert(pixel);
        rgb.push_back(channel(pixel, image->red_mask));
        rgb.push_back(channel(pixel, image->green_mask));
        rgb.push_back(channel(pixel, image->blue_mask));
      }
    }
    XDestroyImage(image);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    EXPECT_TRUE(testing::writeRgbPng(path, static_cast<uint32_t>(width), static_cast<uint32_t>(height), rgb));
    return colours.size();
  }

  // Closes the plug-in's end and answers the helper's wait status once it has ended.
  std::optional<int> closeLinkAndReap() {
    close(pluginEnd);
    pluginEnd = -1;
    int status = 0;
    pid_t reaped = 0;
    eventually([&] {
      reaped = waitpid(helperPid, &status, WNOHANG);
      return reaped != 0;
    });
    if (reaped != helperPid) {
      return std::nullopt;
    }
    helperPid = -1;
    return status;
  }

  std::string displayName;
  Display* display = nullptr;
  pid_t xvfbPid = -1;
  pid_t helperPid = -1;
  int pluginEnd = -1;
  LinkFrameDecoder decoder{LinkReader::kPlugin};
  std::string pending;
  std::vector<LinkFrame> frames;
};

TEST_F(EditorWindowTest, PageLoadsInsideTheParentTalksResizesAndLeavesNoProcess) {
  const Window parent = makeParent(1100, 900);
  startHelper();
  sendLoad(parent, 900, 640);
  ASSERT_TRUE(waitForFrame(LinkFrameType::kLoaded)) << "the page did not load";
  ASSERT_TRUE(eventually([&] { return holdsOneViewableChild(parent, 900, 640); }))
      << "no viewable child of 900x640 in the parent";

  // The page says it is ready; a hello makes it ask for the state.
  ASSERT_TRUE(waitForFrame(LinkFrameType::kMessage, std::string("{\"type\":\"quarn.ready\"}")));
  send(*encodeLinkFrame(LinkFrameType::kDeliver,
                        "{\"type\":\"quarn.hello\",\"params\":[{\"path\":\"tavisk.timing\",\"value\":12}],"
                        "\"plugin\":{\"name\":\"Tavisk\",\"vendor\":\"Quarn Music\"}}"));
  ASSERT_TRUE(waitForFrame(LinkFrameType::kMessage, std::string("{\"type\":\"quarn.getState\"}")));

  send(encodeLinkResize({1000, 720}));
  ASSERT_TRUE(eventually([&] { return holdsOneViewableChild(parent, 1000, 720); }))
      << "the child did not take the new size";

  // Let the page paint at its new size before the picture is taken.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const std::string picture = std::string(TAVISK_SCREENSHOT_DIR) + "/editor-window.png";
  const size_t colours = screenshot(parent, 1100, 900, picture);
  EXPECT_GT(colours, 64u) << "the window looks blank: " << picture;

  const std::set<pid_t> webProcesses = descendantsOf(helperPid);
  EXPECT_FALSE(webProcesses.empty()) << "no WebKit process under the helper";
  for (const LinkFrame& frame : frames) {
    EXPECT_NE(frame.type, LinkFrameType::kError) << frame.payload;
  }

  const std::optional<int> status = closeLinkAndReap();
  ASSERT_TRUE(status) << "the helper did not end when the link closed";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
  for (const pid_t pid : webProcesses) {
    EXPECT_TRUE(eventually([&] { return processGone(pid); })) << "process " << pid << " left behind";
  }
}

TEST_F(EditorWindowTest, AVanishedParentGivesAnErrorFrameNotADeadHelper) {
  const Window gone = makeParent(400, 300);
  XDestroyWindow(display, gone);
  XSync(display, False);
  startHelper();
  sendLoad(gone, 400, 300);
  ASSERT_TRUE(waitForFrame(LinkFrameType::kError)) << "no error frame for a vanished parent";
  EXPECT_EQ(frames.back().payload, "parent window not usable");
  EXPECT_EQ(waitpid(helperPid, nullptr, WNOHANG), 0) << "the helper died";

  const std::optional<int> status = closeLinkAndReap();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
}

TEST_F(EditorWindowTest, APageThatTriesToLeaveStaysAndNothingElseTalksForIt) {
  // A page (served over the private scheme) that tries to go elsewhere and to frame a page from
  // elsewhere, both of which would then post as the editor.
  test::TempDir root;
  std::ofstream(root / "index.html") << R"(<!doctype html><html><body><script>
const post = (text) => window.webkit.messageHandlers.quarn.postMessage(text);
const foreign = 'data:text/html,<script>window.webkit.messageHandlers.quarn.postMessage("escaped")</' + 'script>';
post('first');
const frame = document.createElement('iframe');
frame.src = 'data:text/html,<script>window.webkit.messageHandlers.quarn.postMessage("from-frame")</' + 'script>';
document.body.appendChild(frame);
setTimeout(() => { window.location.href = foreign; }, 100);
setTimeout(() => { window.open(foreign); }, 200);
setTimeout(() => post('still-here'), 1500);
</script></body></html>)";
  const Window parent = makeParent(400, 300);
  startHelper();
  sendLoad(parent, 400, 300, root.path().string());
  ASSERT_TRUE(waitForFrame(LinkFrameType::kMessage, std::string("first")));
  ASSERT_TRUE(waitForFrame(LinkFrameType::kMessage, std::string("still-here"))) << "the page was navigated away";
  // Anything that came after the last message of our page would have arrived by now.
  send(*encodeLinkFrame(LinkFrameType::kDeliver, "{\"type\":\"quarn.ping\"}"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (const LinkFrame& frame : frames) {
    EXPECT_FALSE(frame.type == LinkFrameType::kMessage && frame.payload != "first" && frame.payload != "still-here")
        << "a message from elsewhere reached the plug-in: " << frame.payload;
  }
  const std::optional<int> status = closeLinkAndReap();
  ASSERT_TRUE(status);
}

// The same, through the built bundle as a host drives it: the controller's editor view attached to
// a window of the test, the hosting kit's run loop serving the frame. Guards: a view that does not
// start the helper, does not serve it from the frame's run loop, leaves it (or WebKit) running or
// registered after removed, or lets a dead helper or a bad parent take the host down.
class BundleWindowTest : public EditorWindowTest {
 protected:
  using SinkCallback = void (*)(void* context, const char* data, size_t length);

  void SetUp() override {
    EditorWindowTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    // The plug-in starts its helper with the host's environment.
    setenv("DISPLAY", displayName.c_str(), 1);
    std::string error;
    module = test::loadBundle(error);
    ASSERT_TRUE(module) << error;
    controller = module->createInstance<Steinberg::Vst::IEditController>(test::kExpectedControllerClass);
    ASSERT_TRUE(controller);
    ASSERT_EQ(controller->initialize(hostContext), Steinberg::kResultOk);
    ASSERT_EQ(controller->setComponentHandler(handler), Steinberg::kResultOk);
    installSink = reinterpret_cast<decltype(installSink)>(module->symbol("quarnInstallDiagnosticBridgeSink"));
    deliver = reinterpret_cast<decltype(deliver)>(module->symbol("quarnDeliverDiagnosticBridgeMessage"));
    ASSERT_TRUE(installSink != nullptr && deliver != nullptr);
  }

  void TearDown() override {
    view = nullptr;
    if (controller) {
      controller->setComponentHandler(nullptr);
      controller->terminate();
      controller = nullptr;
    }
    module.reset();
    EditorWindowTest::TearDown();
  }

  WebViewPlugView* editor() const { return static_cast<WebViewPlugView*>(view.get()); }

  void openEditor() {
    view = Steinberg::owned(controller->createView(Steinberg::Vst::ViewType::kEditor));
    ASSERT_TRUE(view);
    ASSERT_EQ(view->setFrame(frame), Steinberg::kResultTrue);
  }

  // Serves the run loop as a host's event loop would, until condition holds or kPatience passed.
  bool serveUntil(const std::function<bool()>& condition) {
    const auto deadline = Clock::now() + kPatience;
    while (!condition()) {
      if (Clock::now() > deadline) {
        return false;
      }
      loop->serveDescriptors(20);
      loop->fireTimers();
    }
    return true;
  }

  void serveFor(std::chrono::milliseconds span) {
    const auto until = Clock::now() + span;
    serveUntil([&] { return Clock::now() >= until; });
  }

  // The lifecycle so far, replayed to a harness sink (which takes the page's place).
  std::string lifecycleReplay() {
    std::vector<std::string> texts;
    installSink(
        controller,
        [](void* context, const char* data, size_t length) {
          static_cast<std::vector<std::string>*>(context)->emplace_back(data, length);
        },
        &texts);
    const std::string subscribe = R"({"type":"quarn.diag.subscribe","feeds":["lifecycle"]})";
    deliver(controller, subscribe.data(), subscribe.size());
    installSink(controller, nullptr, nullptr);
    std::string all;
    for (const std::string& text : texts) {
      all += text;
    }
    return all;
  }

  std::unique_ptr<hosting::Module> module;
  Steinberg::IPtr<hosting::ManualRunLoop> loop = Steinberg::owned(new hosting::ManualRunLoop());
  Steinberg::IPtr<hosting::PlugFrame> frame = Steinberg::owned(new hosting::PlugFrame(loop));
  Steinberg::IPtr<Steinberg::Vst::HostApplication> hostContext =
      Steinberg::owned(new Steinberg::Vst::HostApplication(u"Window Host"));
  Steinberg::IPtr<hosting::RecordingComponentHandler> handler =
      Steinberg::owned(new hosting::RecordingComponentHandler());
  Steinberg::IPtr<Steinberg::Vst::IEditController> controller;
  Steinberg::IPtr<Steinberg::IPlugView> view;
  int (*installSink)(Steinberg::FUnknown* controller, SinkCallback callback, void* context) = nullptr;
  int (*deliver)(Steinberg::FUnknown* controller, const char* data, size_t length) = nullptr;
};

// Runs xdotool with the arguments on the test's display; its exit status, or -1.
int xdotool(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  std::string program = "xdotool";
  argv.push_back(program.data());
  std::vector<std::string> copies(arguments);
  for (std::string& argument : copies) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) {
    return -1;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

void* asParent(Window window) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(window));
}

TEST_F(BundleWindowTest, TheViewShowsThePageInTheHostsWindowAndLeavesNothingWhenRemoved) {
  const Window parent = makeParent(1100, 800);
  openEditor();
  const int handlersBefore = loop->eventHandlerCount();
  ASSERT_EQ(view->attached(asParent(parent), Steinberg::kPlatformTypeX11EmbedWindowID), Steinberg::kResultTrue);
  const pid_t helper = editor()->helperProcessId();
  ASSERT_GT(helper, 0);
  ASSERT_TRUE(serveUntil([&] { return editor()->pageLoaded() && holdsOneViewableChild(parent, 640, 420); }))
      << "no page in a viewable 640x420 child of the host's window";

  Steinberg::ViewRect size(0, 0, 900, 600);
  ASSERT_EQ(view->onSize(&size), Steinberg::kResultTrue);
  ASSERT_TRUE(serveUntil([&] { return holdsOneViewableChild(parent, 900, 600); })) << "onSize did not resize";
  // The page's hello and its state request go both ways meanwhile; let it paint at its new size.
  serveFor(std::chrono::seconds(3));
  const std::string picture = std::string(TAVISK_SCREENSHOT_DIR) + "/bundle-editor-window.png";
  EXPECT_GT(screenshot(parent, 900, 600, picture), 64u) << "the window looks blank: " << picture;

  // Keyboard focus: with the keyboard on another window (no window manager here moves it), a click
  // into the seed field must take it, so that typing reaches the page.
  if (onPath("xdotool")) {
    const std::string id = std::to_string(parent);
    const Window elsewhere = makeParent(50, 50);
    XMoveWindow(display, elsewhere, 1200, 900);
    XSetInputFocus(display, elsewhere, RevertToParent, CurrentTime);
    XSync(display, False);
    ASSERT_EQ(xdotool({"mousemove", "--window", id, "214", "394", "click", "1"}), 0);
    serveFor(std::chrono::milliseconds(300));
    ASSERT_EQ(xdotool({"key", "ctrl+a", "BackSpace"}), 0);
    ASSERT_EQ(xdotool({"type", "--delay", "20", "4321"}), 0);
    ASSERT_EQ(xdotool({"key", "Return"}), 0);
    const double typed = 4321.0 / 65535.0;
    EXPECT_TRUE(serveUntil([&] {
      for (const auto& record : handler->records()) {
        if (record.call == hosting::RecordingComponentHandler::Call::performEdit &&
            record.id == kParamSeed && std::abs(record.value - typed) < 1e-9) {
          return true;
        }
      }
      return false;
    })) << "the typed seed never reached the controller";
  }

  const std::set<pid_t> processes = descendantsOf(helper);
  EXPECT_FALSE(processes.empty()) << "no WebKit process under the helper";
  ASSERT_EQ(view->removed(), Steinberg::kResultOk);
  EXPECT_TRUE(processGone(helper));
  for (const pid_t pid : processes) {
    EXPECT_TRUE(eventually([&] { return processGone(pid); })) << "process " << pid << " left behind";
  }
  EXPECT_EQ(loop->eventHandlerCount(), handlersBefore);
  EXPECT_EQ(loop->timerCount(), 1);  // the controller's own cadence clock only
  EXPECT_TRUE(childrenOf(parent).empty() || !childrenOf(parent)[0].viewable);

  const std::string replay = lifecycleReplay();
  EXPECT_EQ(countOf(replay, R"("kind":"editorOpened")"), 1u) << replay;
  EXPECT_GE(countOf(replay, R"("source":"ui")"), 1u) << "the page never asked for the state: " << replay;
  EXPECT_EQ(countOf(replay, R"("kind":"editorError")"), 0u) << replay;
}

TEST_F(BundleWindowTest, TwentyOpenAndCloseCyclesLeaveNoProcessAndNoDescriptor) {
  const Window parent = makeParent(700, 500);
  const auto descriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
  };
  long before = 0;
  for (int cycle = 0; cycle < 20; ++cycle) {
    openEditor();
    ASSERT_EQ(view->attached(asParent(parent), Steinberg::kPlatformTypeX11EmbedWindowID), Steinberg::kResultTrue);
    const pid_t helper = editor()->helperProcessId();
    ASSERT_TRUE(serveUntil([&] { return editor()->pageLoaded(); })) << "cycle " << cycle;
    const std::set<pid_t> processes = descendantsOf(helper);
    ASSERT_EQ(view->removed(), Steinberg::kResultOk);
    view = nullptr;
    ASSERT_TRUE(processGone(helper)) << "cycle " << cycle;
    for (const pid_t pid : processes) {
      ASSERT_TRUE(eventually([&] { return processGone(pid); })) << "cycle " << cycle << ": process " << pid;
    }
    if (cycle == 0) {
      before = descriptors();  // the controller's clock is on the frame's loop from the first cycle on
    }
  }
  EXPECT_EQ(descriptors(), before);
  EXPECT_EQ(loop->eventHandlerCount(), 0);
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), xvfbPid > 0 ? 0 : -1);  // Xvfb is the test's only child
}

TEST_F(BundleWindowTest, AKilledHelperOrABadParentIsTheEditorsErrorNotTheHosts) {
  const Window parent = makeParent(800, 600);
  openEditor();
  ASSERT_EQ(view->attached(asParent(parent), Steinberg::kPlatformTypeX11EmbedWindowID), Steinberg::kResultTrue);
  const pid_t helper = editor()->helperProcessId();
  ASSERT_TRUE(serveUntil([&] { return editor()->pageLoaded(); }));
  ASSERT_EQ(kill(helper, SIGKILL), 0);
  ASSERT_TRUE(serveUntil([&] { return editor()->helperProcessId() == 0; }));
  EXPECT_TRUE(processGone(helper));
  EXPECT_EQ(view->removed(), Steinberg::kResultOk);

  // A window id that names no window.
  openEditor();
  ASSERT_EQ(view->attached(asParent(parent + 0x10000), Steinberg::kPlatformTypeX11EmbedWindowID),
            Steinberg::kResultTrue);
  ASSERT_TRUE(serveUntil([&] { return editor()->helperProcessId() == 0; }));
  EXPECT_EQ(view->removed(), Steinberg::kResultOk);
  EXPECT_EQ(loop->eventHandlerCount(), 0);

  const std::string replay = lifecycleReplay();
  EXPECT_EQ(countOf(replay, R"("reason":"webview process exited")"), 1u) << replay;
  EXPECT_EQ(countOf(replay, R"("reason":"parent window not usable")"), 1u) << replay;
}

}  // namespace
}  // namespace quarn
