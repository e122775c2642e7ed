// Guards the processor's answers to every controller message in the built bundle: the answers, the
// exact bank replies and their diagnostics, and that unreadable or invalid payloads change nothing.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/banks/support/sound_pack.h"
#include "tests/processor/support/bundle_fixture.h"
#include "tests/processor/support/bundle_host.h"
#include "tests/processor/support/state_stream.h"
#include "tests/support/temp_dir.h"
#include "vst3/hosting/host_application.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using quarn::test::HostedProcessor;
using quarn::test::ReceivedMessage;
using quarn::test::StateStream;

class ProcessorMessages : public quarn::test::BundleFixture {
 protected:
  // Returns the state the component would save, as text. The tests compare it before and after a
  // message to show that the message changed nothing.
  std::string saved() {
    IPtr<StateStream> stream = owned(new StateStream());
    EXPECT_EQ(hosted->component->getState(stream), kResultOk);
    return stream->text;
  }

  // Sends a message that has a payload, even if the text is empty. A message without any payload
  // needs hosted->notify() with a null pointer, and the processor answers the two differently.
  tresult send(const char* id, const std::string& payload) { return hosted->notify(id, &payload); }

  std::vector<ReceivedMessage> replies() { return hosted->recorder->withId("quarn.runtimeBankResult"); }
  std::vector<ReceivedMessage> reports() { return hosted->recorder->withId("quarn.runtimeDiagnostics"); }
};

TEST_F(ProcessorMessages, EveryMessageIdHasItsAnswer) {
  // Ids are matched by exact case: "quarn.ccmap" is refused like an unknown id, while
  // "quarn.ccMap" is accepted.
  const struct {
    const char* id;
    tresult answer;
  } cases[] = {
      {"quarn.diag.transportPoll", kResultOk},   {"quarn.diag.feedDrain", kResultOk},
      {"quarn.diag.presetLoaded", kResultOk},    {"quarn.diag.resetCounters", kResultOk},
      {"quarn.loadRuntimeBank", kResultOk},      {"quarn.padOverrides", kResultOk},
      {"quarn.stageResourceSlot", kResultFalse}, {"quarn.ccMap", kResultOk},
      {"quarn.unknown", kResultFalse},           {"quarn.ccmap", kResultFalse},
  };
  const std::string before = saved();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(hosted->notify(c.id, nullptr), c.answer);
  }
  // None of them carried a payload: nothing was answered and nothing changed.
  EXPECT_TRUE(hosted->recorder->messages().empty());
  EXPECT_EQ(saved(), before);

  // A text message goes to the SDK base, which accepts it.
  IPtr<HostMessage> text = owned(new HostMessage());
  text->setMessageID("TextMessage");
  text->getAttributes()->setString("Text", u"hello");
  void* point = nullptr;
  // This message is built by hand, so it goes straight to the component's connection point.
  // queryInterface() adds a reference, which owned() takes over and releases at the end.
  ASSERT_EQ(hosted->component->queryInterface(IConnectionPoint::iid.toTUID(), &point), kResultOk);
  IPtr<IConnectionPoint> connection = owned(static_cast<IConnectionPoint*>(point));
  EXPECT_EQ(connection->notify(text), kResultOk);
  EXPECT_EQ(connection->notify(nullptr), kInvalidArgument);
}

TEST_F(ProcessorMessages, AnInvalidCcMapOrPadSetKeepsTheEarlierOne) {
  const std::string map = R"({"version":1,"bindings":[{"cc":74,"path":"tavisk.timing"}]})";
  const std::string pads = R"({"kick":{"gain":2}})";
  ASSERT_EQ(send("quarn.ccMap", map), kResultOk);
  ASSERT_EQ(send("quarn.padOverrides", pads), kResultOk);
  // The whole state is compared as text, so key order and number format count too. The map and the
  // pads appear in it exactly as they were sent.
  const std::string expected = R"({"params":{"tavisk.on":1,"tavisk.timing":0,"tavisk.velocityRand":0,)"
                               R"("tavisk.seed":0},"variation":16,"ccMap":)" +
                               map + R"(,"sampler":{"v":1,"pads":)" + pads + "}}";
  ASSERT_EQ(saved(), expected);

  // Builds {"p0":{"gain":2},"p1":{"gain":2},...} up to p256, which is 257 pads and one more than
  // the limit. The comma goes before each entry but the first.
  std::string tooMany = "{";
  for (int i = 0; i < 257; ++i) {
    tooMany += (i ? ",\"p" : "\"p") + std::to_string(i) + R"(":{"gain":2})";
  }
  tooMany += "}";
  // One text that is no JSON, two that lack their closing brackets, and an array where an object
  // is needed.
  const struct {
    const char* id;
    std::string payload;
  } cases[] = {
      {"quarn.ccMap", "not a map"},
      {"quarn.ccMap", R"({"version":1,"bindings":[{"cc":74,"path":"tavisk.timing"})"},
      {"quarn.padOverrides", "[]"},
      {"quarn.padOverrides", R"({"kick":{"gain":2})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.substr(0, 40));
    // kResultOk says only that the message id was handled. Whether the payload was taken shows in
    // the state alone.
    EXPECT_EQ(send(c.id, c.payload), kResultOk);
    EXPECT_EQ(saved(), expected);
  }
  // A map of more than 256 pads reads as an empty map, which clears the overrides.
  ASSERT_EQ(send("quarn.padOverrides", tooMany), kResultOk);
  // The "sampler" part is gone from the state, not left as an empty object, and the controller map
  // is untouched.
  EXPECT_EQ(saved(), R"({"params":{"tavisk.on":1,"tavisk.timing":0,"tavisk.velocityRand":0,)"
                     R"("tavisk.seed":0},"variation":16,"ccMap":)" +
                         map + "}");
}

TEST_F(ProcessorMessages, RuntimeBankRequestsAreAnsweredAndReported) {
  quarn::test::TempDir work;
  const std::string pack = (work / "pack").string();
  quarn::fixtures::writePack(pack, quarn::fixtures::demoPack());
  // The same pack with one asset byte changed after the manifest was written.
  const std::string changed = (work / "changed").string();
  std::vector<quarn::fixtures::PackFile> files = quarn::fixtures::demoPack();
  for (quarn::fixtures::PackFile& file : files) {
    if (file.path == "samples/tone.wav") {
      // XOR with a value other than zero always changes the byte, and the file keeps its length,
      // so the content hash is what gives the change away.
      file.bytes.back() ^= 0x55;
    }
  }
  quarn::fixtures::writePack(changed, files);

  // This pack passes the folder and hash checks and is turned down only by the engine. The reply
  // then says "bank-too-large", while the report files it under the code "bank.missing" and keeps
  // the exact reason in its message and context.
  const std::string refused = "the engine refused the staged bank (arena capacity)";
  // A request is lines of text: the source first, then the folder. A reply is a reason, a line
  // break and a detail, which may be empty. A request that names no folder is answered but not
  // reported; one whose folder fails is both.
  struct Case {
    const char* name;
    std::string request;
    std::string replyStart;  // the whole reply when `whole`
    bool whole;
    std::vector<std::string> report;  // texts the diagnostics report holds; none: no report
  };
  const Case cases[] = {
      {"an empty folder field", "hosted\n\nabc\nkeys", "bank-missing\n", true, {}},
      {"nothing at all", "", "bank-missing\n", true, {}},
      {"a valid pack, source defaulted",
       "\n" + pack + "\n\nkeys",
       "bank-too-large\n" + refused,
       true,
       {R"("code":"bank.missing","severity":"error","phase":"load","component":"shell",)"
        R"("message":"runtime bank load refused (bank-too-large): )" +
            refused + "\"",
        R"("context":{"detail":"{\"reason\":\"bank-too-large\",\"source\":\"user-folder\"}"})"}},
      {"a changed asset",
       "user-folder\n" + changed + "\n",
       "bank-hash-mismatch\n",
       false,
       {R"("code":"bank.hash-mismatch","severity":"error","phase":"load")",
        R"("message":"runtime bank load refused (bank-hash-mismatch): )"}},
      {"no such folder",
       "user-folder\n" + (work / "none").string(),
       "bank-missing\n",
       false,
       {R"("code":"bank.missing","severity":"error","phase":"load")"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new processor for each case starts with an empty recorder, so the counts of one reply and
    // at most one report belong to this request alone.
    hosted = std::make_unique<HostedProcessor>();
    ASSERT_TRUE(hosted->create(*module));
    EXPECT_EQ(send("quarn.loadRuntimeBank", c.request), kResultOk);
    const std::vector<ReceivedMessage> answer = replies();
    ASSERT_EQ(answer.size(), 1u);
    if (c.whole) {
      EXPECT_EQ(answer[0].payload, c.replyStart);
    } else {
      EXPECT_EQ(answer[0].payload.rfind(c.replyStart, 0), 0u) << answer[0].payload;
      // The detail text may change, but it has to stay on one line: no second line break may
      // follow the one after the reason.
      EXPECT_EQ(answer[0].payload.find('\n', c.replyStart.size()), std::string::npos) << answer[0].payload;
    }
    const std::vector<ReceivedMessage> sent = reports();
    if (c.report.empty()) {
      EXPECT_TRUE(sent.empty());
    } else {
      ASSERT_EQ(sent.size(), 1u);
      for (const std::string& text : c.report) {
        EXPECT_NE(sent[0].payload.find(text), std::string::npos) << text << "\n" << sent[0].payload;
      }
    }
    // No bank was taken, so the state names none.
    EXPECT_EQ(saved().find("\"bank\""), std::string::npos);
  }
}

TEST_F(ProcessorMessages, BankRequestsWithoutPayloadGetNoReply) {
  // With no payload there is no reply at all, whereas an empty text in the test above is answered
  // with "bank-missing".
  EXPECT_EQ(hosted->notify("quarn.loadRuntimeBank", nullptr), kResultOk);
  EXPECT_TRUE(hosted->recorder->messages().empty());
}

}  // namespace
