// Guards the editor page server of `tavisk-host editor`: a request without the token, with a
// foreign Host (a name that merely resolves to 127.0.0.1) or a foreign Origin (another site posting
// into the plug-in) must be refused before anything is served or delivered; paths must not climb
// out of the page folder; the page's messages must reach the plug-in whole and in order; a text with
// control bytes must still reach the page (made safe), and a text that is not one JSON object must
// not; the index must carry the shim before the page's first script. Also the command line.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "editor/page_contract.h"
#include "tests/support/temp_dir.h"
#include "tools/host/editor_page_server.h"
#include "tools/host/host_arguments.h"

namespace quarn::test {
namespace {

// Fixed, so that the tests can build URLs with it and with a near miss; it has the same form as a
// token from newEditorToken.
constexpr const char* kToken = "00112233445566778899aabbccddeeff";

// The stream is a temporary, so the text is flushed and the file closed by the end of the
// statement, before a server can read it.
void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Gives each test a running server over a small page folder, with a file next to that folder that
// must stay out of reach. Texts posted by the page pass through the server's callback into a list
// that the tests read with received().
class EditorServer : public testing::Test {
 protected:
  void SetUp() override {
    writeFile(
        folder / "ui" / "index.html",
        "<!doctype html><html><head><meta charset=\"utf-8\">\n  <script type=\"module\" src=\"js/main.js\">"
        "</script></head><body></body></html>");
    writeFile(folder / "ui" / "js" / "main.js", "export const x = 1;\n");
    writeFile(folder / "secret.txt", "outside");
    std::string error;
    // Port 0 lets the system pick a free port, so parallel runs don't collide; tests ask
    // server.port() for the number.
    ASSERT_TRUE(server.start(0, error)) << error;
  }

  std::string under(const std::string& path) const { return std::string("/") + kToken + "/" + path; }

  // Returns a copy taken under the lock the callback also holds, so a test can compare it while
  // the server goes on running.
  std::vector<std::string> received() {
    const std::lock_guard<std::mutex> lock(mutex);
    return posted;
  }

  TempDir folder;
  std::mutex mutex;
  std::vector<std::string> posted;
  // Declared last because its arguments use the folder and its callback uses the mutex and the
  // list. Members are destroyed in reverse order, so the server goes first, while all three still
  // exist.
  EditorPageServer server{(folder / "ui").string(), kToken, [this](std::string text) {
                            const std::lock_guard<std::mutex> lock(mutex);
                            posted.push_back(std::move(text));
                          }};
};

TEST_F(EditorServer, ServesThePageWithTheShimUnderTheTokenOnly) {
  httplib::Client http("127.0.0.1", server.port());
  auto page = http.Get(under("").c_str());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  // A module script is deferred, but the shim is a classic script without defer or async, so it
  // runs as soon as the parser meets it. The test still demands that it come first in the text.
  const size_t shim = page->body.find("<script src=\"__host/shim.js\"></script>");
  ASSERT_NE(shim, std::string::npos) << page->body;
  EXPECT_LT(shim, page->body.find("<script type=\"module\""));
  auto script = http.Get(under("js/main.js").c_str());
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(script->body.find("__host"), std::string::npos);  // only the index gets the shim

  auto shimScript = http.Get(under("__host/shim.js").c_str());
  ASSERT_TRUE(shimScript);
  EXPECT_NE(shimScript->body.find(std::string(kPageContractScript)), std::string::npos);

  auto withoutToken = http.Get("/js/main.js");
  ASSERT_TRUE(withoutToken);
  EXPECT_EQ(withoutToken->status, 404);
  // Differs from the real token in the last digit only, so a comparison of just a prefix would
  // fail here.
  auto wrongToken = http.Get("/00112233445566778899aabbccddeefe/index.html");
  ASSERT_TRUE(wrongToken);
  EXPECT_EQ(wrongToken->status, 404);
  // The same climb in four spellings: plain, encoded dots, encoded slashes and double encoding.
  // The last, %252e, becomes %2e after one decoding and a dot only after a second, so it catches a
  // path that is decoded twice.
  for (const char* climb :
       {"../secret.txt", "%2e%2e/secret.txt", "js/..%2f..%2fsecret.txt", "%252e%252e/secret.txt"}) {
    auto out = http.Get(under(climb).c_str());
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status, 404) << climb;
    EXPECT_EQ(out->body.find("outside"), std::string::npos) << climb;
  }
}

TEST_F(EditorServer, RefusesForeignHostsAndOrigins) {
  httplib::Client http("127.0.0.1", server.port());
  const std::string port = std::to_string(server.port());
  // The name is foreign but the port is right; the request after it has the right address and a
  // wrong port. Each half of the Host header must therefore be checked.
  auto rebound =
      http.Get(under("index.html").c_str(), httplib::Headers{{"Host", "attacker.example:" + port}});
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 403);
  auto otherPort = http.Get(under("index.html").c_str(), httplib::Headers{{"Host", "127.0.0.1:1"}});
  ASSERT_TRUE(otherPort);
  EXPECT_EQ(otherPort->status, 403);

  auto foreign =
      http.Post(under("__host/post").c_str(), httplib::Headers{{"Origin", "http://attacker.example"}},
                R"({"type":"quarn.setParam","path":"tavisk.timing","value":1})", "text/plain");
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
  // A 403 alone would not show that the message was held back, so the callback's list is checked
  // too.
  EXPECT_TRUE(received().empty());

  // One body can carry several messages, one per line. They are looked up right after the reply,
  // so the server must have handed them over, in order, before it answered 204.
  auto own = http.Post(under("__host/post").c_str(), httplib::Headers{{"Origin", "http://127.0.0.1:" + port}},
                       "{\"type\":\"quarn.beginEdit\"}\n{\"type\":\"quarn.endEdit\"}", "text/plain");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->status, 204);
  EXPECT_EQ(received(),
            (std::vector<std::string>{R"({"type":"quarn.beginEdit"})", R"({"type":"quarn.endEdit"})"}));
}

TEST_F(EditorServer, TextsReachThePageMadeSafeAndNonObjectsDoNot) {
  httplib::Client http("127.0.0.1", server.port());
  std::string stream;
  auto events = http.Get(under("__host/events").c_str(), [&](const char* data, size_t length) {
    stream.append(data, length);
    // Sending waits for the stream's opening comment, so the page is connected by then, and stops
    // once data has arrived. The refused text goes first: had it been let through, it would stand
    // in the stream ahead of the object.
    if (stream.find(": open") != std::string::npos && stream.find("data: ") == std::string::npos) {
      server.sendToPage("not json");
      server.sendToPage("{\"type\":\"quarn.bankState\",\"id\":\"a\nb\tc\"}");
    }
    // Returning false ends the otherwise open-ended request, once a data line and the end of an
    // object have both been seen. The result of Get is not checked, since a cancelled request
    // counts as an error.
    return stream.find("\n\ndata: ") == std::string::npos || stream.find("}\n\n") == std::string::npos;
  });
  EXPECT_EQ(stream.find("not json"), std::string::npos) << stream;
  // A raw line break inside the text would end the event's data line early, so newline and tab
  // must arrive as JSON escapes.
  EXPECT_NE(stream.find(R"(data: {"type":"quarn.bankState","id":"a\u000ab\u0009c"})"), std::string::npos)
      << stream;
}

TEST(EditorCommandLine, TakesPortClassAndRecordAndRefusesBadPorts) {
  HostCommand command;
  std::string error;
  const std::vector<std::string_view> args{"editor", "B.vst3", "--port", "8123", "--record=calls.jsonl"};
  ASSERT_TRUE(parseHostArguments(args, command, error)) << error;
  EXPECT_EQ(command.kind, HostCommand::Kind::editor);
  EXPECT_EQ(command.editor.bundlePath, "B.vst3");
  EXPECT_EQ(command.editor.port, 8123);
  EXPECT_EQ(command.editor.recordPath, "calls.jsonl");
  // The bounds just outside 1 to 65535, a number with trailing letters and a negative one. Port 0
  // is refused here although the server's start() accepts it.
  for (const char* port : {"0", "65536", "80x", "-1"}) {
    const std::vector<std::string_view> bad{"editor", "B.vst3", "--port", port};
    EXPECT_FALSE(parseHostArguments(bad, command, error)) << port;
  }
  const std::vector<std::string_view> twoBundles{"editor", "A.vst3", "B.vst3"};
  EXPECT_FALSE(parseHostArguments(twoBundles, command, error));
  EXPECT_NE(hostUsage().find("tavisk-host editor BUNDLE [--port N]"), std::string::npos);
}

TEST(EditorToken, IsThirtyTwoHexDigitsAndNewEachTime) {
  const std::string first = newEditorToken();
  const std::string second = newEditorToken();
  ASSERT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace quarn::test
