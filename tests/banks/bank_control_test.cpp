// Guards the controller's bank commands against a fake host: which requests reach the processor,
// how replies are read, what the editor's bank state says, and that replies delivered inside a
// request (as connections do) never read a preset or request that the reply cleared.
#include "banks/bank_control.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quarn {
namespace {

// The fields BankControl reads from an editor message.
struct FakeMessage {
  std::string type = {};
  std::string id = {};
  std::string source = {};
  std::string bankPath = {};
  std::string url = {};
  std::string sha256 = {};
  std::string instrument = {};
  SamplerPadOverrides pads = {};
  bool hasPads = false;
};

struct Request {
  std::string source, folder, sha256, instrument;
};

class FakeHost : public BankControlHost {
 public:
  void sendBankJson(const std::string& json) override { sent.push_back(json); }
  void editParam(uint32_t id, double plain) override { edits.emplace_back(id, plain); }
  double readParam(uint32_t) override { return 0; }
  void requestRuntimeBank(const std::string& source, const std::string& folder, const std::string& sha256,
                          const std::string& instrument) override {
    requests.push_back({source, folder, sha256, instrument});
    if (answer) {
      answer();
    }
  }
  bool applyPadOverrides(const SamplerPadOverrides&) override { return padsAccepted; }
  bool pickFolder(std::string& path, std::string& error) override {
    path.clear();
    error = "this build has no folder picker";
    return false;
  }
  void notePresetSelected(const std::string& id, const std::string& name) override {
    selected.push_back(id + "/" + name);
  }

  std::vector<std::string> sent;
  std::vector<std::pair<uint32_t, double>> edits;
  std::vector<Request> requests;
  std::vector<std::string> selected;
  std::function<void()> answer;  // runs inside requestRuntimeBank, like a synchronous connection
  bool padsAccepted = true;
};

const std::string kStateHead =
    R"({"type":"quarn.bankState","reason":"loadBank","stateVersion":1,"pads":{},"banks":[])";

// A reply staging instrument "kit1" with one positioning and two presets, one for another kit.
const std::string kOkReply =
    "ok\n\nkit1\tKit One\tkits\npos1\tLeft\tkits\n"
    "\x01p1\tPreset One\tkit1\ttavisk.timing=0.10000000000000001\x1Ftavisk.seed=12\x1Fother.key=3\n"
    "\x01p2\tPreset Two\tkit2\ttavisk.on=0";

class BankControlTest : public testing::Test {
 protected:
  FakeHost host;
  BankControl control{&host};

  void loadFolder(const std::string& folder, const std::string& instrument = "") {
    FakeMessage message{
        .type = "quarn.loadBank", .source = "user-folder", .bankPath = folder, .instrument = instrument};
    ASSERT_TRUE(control.handleMessage(message));
  }
};

TEST(SplitFields, CutsAtTabsAndKeepsTheRestInTheLastField) {
  struct Case {
    std::string line;
    size_t count;
    std::vector<std::string> fields;
  };
  const Case cases[] = {
      {"a\tb\tc", 3, {"a", "b", "c"}}, {"a\tb\tc\td", 3, {"a", "b", "c\td"}},
      {"a", 3, {"a", "", ""}},         {"", 2, {"", ""}},
      {"\t\t", 2, {"", "\t"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(splitFields(c.line, c.count), c.fields) << c.line;
  }
}

// Bank commands that cannot name a loadable bank answer at once and never bother the processor.
TEST_F(BankControlTest, MissingBanksAnswerAtOnceWithoutARequest) {
  EXPECT_TRUE(control.handleMessage(
      FakeMessage{.type = "quarn.loadBank", .id = "factory-kit", .source = "embedded"}));
  EXPECT_TRUE(control.handleMessage(FakeMessage{.type = "quarn.loadBank", .source = "user-folder"}));
  EXPECT_TRUE(control.handleMessage(FakeMessage{.type = "quarn.loadBankPreset", .id = "nope"}));
  EXPECT_FALSE(control.handleMessage(FakeMessage{.type = "quarn.loadBank"}));
  EXPECT_FALSE(control.handleMessage(FakeMessage{.type = "quarn.loadBankPreset"}));
  EXPECT_FALSE(control.handleMessage(FakeMessage{.type = "quarn.setParam"}));
  EXPECT_TRUE(host.requests.empty());
  ASSERT_EQ(host.sent.size(), 3u);
  const std::string tail =
      R"(,"presets":{"bankScoped":false,"items":[]},"error":{"code":"bank-missing","requestedId":)";
  EXPECT_EQ(host.sent[0], kStateHead + tail + R"("factory-kit"}})");
  EXPECT_EQ(host.sent[1], kStateHead + tail + R"("user-folder"}})");
  EXPECT_EQ(host.sent[2], kStateHead + tail + R"("nope"}})");
}

// The reply's lines become instrument, positionings and presets, printed with 17 digits; a
// failure afterwards removes them all again.
TEST_F(BankControlTest, AnOkReplyFillsTheStateAndAFailureClearsIt) {
  host.answer = [this] { control.adoptRuntimeBankReply(kOkReply); };
  loadFolder("/banks/a", "kit1");
  ASSERT_EQ(host.requests.size(), 1u);
  EXPECT_EQ(host.requests[0].folder, "/banks/a");
  EXPECT_EQ(host.requests[0].instrument, "kit1");
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(
      host.sent[0],
      kStateHead +
          R"(,"runtime":{"source":"user-folder","locator":"/banks/a","instrument":{"id":"kit1","name":"Kit One","list":"kits"},)"
          R"("positionings":[{"id":"pos1","name":"Left","list":"kits"}]},)"
          R"("presets":{"bankScoped":true,"items":[)"
          R"({"id":"p1","name":"Preset One","instrument":"kit1","params":{"tavisk.timing":0.10000000000000001,"tavisk.seed":12,"other.key":3}},)"
          R"({"id":"p2","name":"Preset Two","instrument":"kit2","params":{"tavisk.on":0}}]}})");

  host.answer = [this] { control.adoptRuntimeBankReply("bank-malformed\nbad json"); };
  loadFolder("/banks/b");
  ASSERT_EQ(host.sent.size(), 2u);
  EXPECT_EQ(
      host.sent[1],
      kStateHead +
          R"(,"presets":{"bankScoped":false,"items":[]},"error":{"code":"bank-malformed","requestedId":"/banks/b"}})");
  EXPECT_FALSE(control.isRuntimeLoaded());
}

// Edge forms of the reply: "ok" alone, an empty line 3, presets whose items are all unusable.
TEST_F(BankControlTest, ReplyEdgeForms) {
  loadFolder("/banks/a");
  control.adoptRuntimeBankReply("ok");
  EXPECT_TRUE(control.isRuntimeLoaded());
  EXPECT_TRUE(control.stagedInstrumentId().empty());
  EXPECT_NE(
      host.sent.back().find(R"("runtime":{"source":"user-folder","locator":"/banks/a","positionings":[]})"),
      std::string::npos);

  control.adoptRuntimeBankReply("ok\n\n\nfirst\tA\tx\nsecond\tB\tx");
  EXPECT_TRUE(control.stagedInstrumentId().empty());
  EXPECT_EQ(control.currentPositionings(), (std::vector<std::string>{"first\tA\tx", "second\tB\tx"}));

  control.adoptRuntimeBankReply(
      "ok\n\nkit\tK\tkits\n\x01p\tP\tkit\t=1\x1Fkey=\x1Fkey=abc\n\x01q\tQ\tkit\tkey=2");
  ASSERT_EQ(control.currentPresets().size(), 1u);
  EXPECT_EQ(control.currentPresets()[0].id, "q");

  const std::string tooLong(kBankReplyMaxBytes + 1, 'x');
  const size_t before = host.sent.size();
  control.adoptRuntimeBankReply(tooLong);
  EXPECT_EQ(host.sent.size(), before);
  EXPECT_TRUE(control.isRuntimeLoaded());
}

// A preset of the staged instrument applies its parameters and answers at once; one of another
// instrument reloads the bank, and the reply arriving inside that request (which empties the
// preset list) must not cut the preset being applied.
TEST_F(BankControlTest, PresetsApplyAndReloadReentrantly) {
  host.answer = [this] { control.adoptRuntimeBankReply(kOkReply); };
  loadFolder("/banks/a", "kit1");
  host.sent.clear();

  EXPECT_TRUE(control.handleMessage(FakeMessage{.type = "quarn.loadBankPreset", .id = "p1"}));
  EXPECT_EQ(host.edits, (std::vector<std::pair<uint32_t, double>>{{1, 0.10000000000000001}, {3, 12}}));
  EXPECT_EQ(host.selected, std::vector<std::string>{"p1/Preset One"});
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(host.requests.size(), 1u);

  host.edits.clear();
  host.sent.clear();
  host.answer = [this] { control.adoptRuntimeBankReply("ok\n\nkit2\tKit Two\tkits"); };
  EXPECT_TRUE(control.handleMessage(FakeMessage{.type = "quarn.loadBankPreset", .id = "p2"}));
  ASSERT_EQ(host.requests.size(), 2u);
  EXPECT_EQ(host.requests[1].folder, "/banks/a");
  EXPECT_EQ(host.requests[1].instrument, "kit2");
  EXPECT_EQ(host.edits, (std::vector<std::pair<uint32_t, double>>{{0, 0}}));
  EXPECT_EQ(control.currentPresetId(), "p2");
  EXPECT_EQ(host.sent.size(), 1u);  // only the reload's reply
  EXPECT_TRUE(control.currentPresets().empty());

  // A reload whose reply fails inside the request clears the facts it was sent from.
  host.answer = [this] { control.adoptRuntimeBankReply(kOkReply); };
  loadFolder("/banks/a", "kit1");
  host.answer = [this] { control.adoptRuntimeBankReply("missing\n/banks/a"); };
  EXPECT_TRUE(control.handleMessage(FakeMessage{.type = "quarn.loadBankPreset", .id = "p2"}));
  EXPECT_EQ(host.requests.back().folder, "/banks/a");
  EXPECT_FALSE(control.isRuntimeLoaded());
  EXPECT_NE(host.sent.back().find(R"("error":{"code":"missing","requestedId":"kit2"})"), std::string::npos);
}

// Pad overrides change only when the processor took them.
TEST_F(BankControlTest, PadOverridesNeedTheProcessor) {
  SamplerPadOverrides pads(1);
  pads[0].pad = "36";
  pads[0].flags = kPadGain;
  pads[0].gain = 2;
  host.padsAccepted = false;
  EXPECT_TRUE(
      control.handleMessage(FakeMessage{.type = "quarn.setPadOverrides", .pads = pads, .hasPads = true}));
  EXPECT_TRUE(control.currentPadOverrides().empty());
  EXPECT_TRUE(host.sent.empty());
  host.padsAccepted = true;
  EXPECT_TRUE(
      control.handleMessage(FakeMessage{.type = "quarn.setPadOverrides", .pads = pads, .hasPads = true}));
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(
      host.sent[0].rfind(
          R"({"type":"quarn.bankState","reason":"setPadOverrides","stateVersion":1,"pads":{"36":{"gain":2}})",
          0),
      0u)
      << host.sent[0];
}

TEST_F(BankControlTest, FolderPickerAndQuery) {
  EXPECT_TRUE(control.handleMessage(FakeMessage{.type = "quarn.pickFolder"}));
  EXPECT_TRUE(control.handleMessage(FakeMessage{.type = "quarn.getBankState"}));
  ASSERT_EQ(host.sent.size(), 2u);
  EXPECT_EQ(host.sent[0],
            R"({"type":"quarn.folderPicked","ok":false,"error":"this build has no folder picker"})");
  EXPECT_EQ(host.sent[1].rfind(R"({"type":"quarn.bankState","reason":"query",)", 0), 0u);
}

// A hosted load with an asynchronous starter sends nothing until the download comes back; the
// failure's reason reaches the editor; a result for a replaced request is dropped.
TEST_F(BankControlTest, HostedLoadsContinueWhenTheDownloadEnds) {
  std::vector<std::function<void(const HostedFetchResult&)>> pending;
  control.setHostedFetchStarter([&pending](const std::string&, const std::string&, auto done) {
    pending.push_back(std::move(done));
    return true;
  });
  const FakeMessage hosted{.type = "quarn.loadBank",
                           .source = "hosted",
                           .url = "https://x/a.zip",
                           .sha256 = std::string(64, 'a'),
                           .instrument = "kit1"};
  EXPECT_TRUE(control.handleMessage(hosted));
  EXPECT_TRUE(control.handleMessage(hosted));
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_TRUE(host.sent.empty());
  EXPECT_TRUE(control.hostedFetchPending());

  pending[0](HostedFetchResult{.ok = false, .error = "HTTP 404"});  // replaced by the second request
  EXPECT_TRUE(host.sent.empty());
  pending[1](HostedFetchResult{.ok = true, .bankFolder = "/cache/aaaa"});
  ASSERT_EQ(host.requests.size(), 1u);
  EXPECT_EQ(host.requests[0].folder, "/cache/aaaa");
  EXPECT_EQ(control.currentLocator(), "https://x/a.zip");
  EXPECT_FALSE(control.hostedFetchPending());

  EXPECT_TRUE(control.handleMessage(hosted));
  pending[2](HostedFetchResult{.ok = false, .error = "HTTP 404"});
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_NE(
      host.sent[0].find(
          R"("error":{"code":"bank-fetch-failed","requestedId":"https://x/a.zip","message":"HTTP 404"})"),
      std::string::npos)
      << host.sent[0];
}

// Without a starter the fetch runs in place; a bad pin fails before any network access.
TEST_F(BankControlTest, HostedLoadWithoutAStarterFetchesInPlace) {
  EXPECT_TRUE(control.handleMessage(FakeMessage{
      .type = "quarn.loadBank", .source = "hosted", .url = "https://x/a.zip", .sha256 = "short"}));
  EXPECT_TRUE(host.requests.empty());
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_NE(
      host.sent[0].find(
          R"("code":"bank-fetch-failed","requestedId":"https://x/a.zip","message":"a hosted bank must pin a 64-hex sha256")"),
      std::string::npos)
      << host.sent[0];
}

}  // namespace
}  // namespace quarn
