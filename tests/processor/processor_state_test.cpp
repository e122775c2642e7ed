// Guards the processor's saved state in the built bundle: what getState writes after a restore,
// how a stream is read and written (pieces, cap, read errors, short writes), that a refused stream
// keeps the previous state, that a restored state drives processing, and that a hosted bank is
// looked for only in the cache folder its pin names.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/banks/support/sound_pack.h"
#include "tests/processor/support/bundle_fixture.h"
#include "tests/processor/support/bundle_host.h"
#include "tests/processor/support/state_stream.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using quarn::test::Block;
using quarn::test::HostedProcessor;
using quarn::test::noteOn;
using quarn::test::ReceivedMessage;
using quarn::test::StateStream;

constexpr size_t kCap = 8u * 1024u * 1024u;
const std::string kDefaultParams =
    R"({"params":{"tavisk.on":1,"tavisk.timing":0,"tavisk.velocityRand":0,"tavisk.seed":0})";

// A valid document of exactly `length` bytes (at least 40): timing 0.5 and an unknown member.
std::string documentOfLength(size_t length) {
  const std::string head = R"({"params":{"tavisk.timing":0.5},"x":")";
  const std::string tail = "\"}";
  return head + std::string(length - head.size() - tail.size(), 'a') + tail;
}

class ProcessorState : public quarn::test::BundleFixture {
 protected:
  std::string saved() {
    IPtr<StateStream> stream = owned(new StateStream());
    EXPECT_EQ(hosted->component->getState(stream), kResultOk);
    return stream->text;
  }

  tresult restore(const std::string& text) {
    IPtr<StateStream> stream = owned(new StateStream(text));
    return hosted->component->setState(stream);
  }

  tresult send(const char* id, const std::string* payload) { return hosted->notify(id, payload); }

  std::vector<ReceivedMessage> reports() { return hosted->recorder->withId("quarn.runtimeDiagnostics"); }
};

TEST_F(ProcessorState, PartialRestoreChangesOnlyTimingAndClearsPadOverrides) {
  EXPECT_EQ(saved(), kDefaultParams + R"(,"variation":16})");
  const std::string pads = R"({"kick":{"gain":2}})";
  ASSERT_EQ(send("quarn.padOverrides", &pads), kResultOk);
  ASSERT_EQ(restore(R"({"params":{"tavisk.seed":9}})"), kResultOk);
  ASSERT_EQ(send("quarn.padOverrides", &pads), kResultOk);
  EXPECT_EQ(saved(), R"({"params":{"tavisk.on":1,"tavisk.timing":0,"tavisk.velocityRand":0,"tavisk.seed":9},)"
                     R"("variation":16,"sampler":{"v":1,"pads":{"kick":{"gain":2}}}})");

  ASSERT_EQ(restore(R"({"params":{"tavisk.timing":0.3}})"), kResultOk);
  EXPECT_EQ(saved(),
            R"({"params":{"tavisk.on":1,"tavisk.timing":0.3,"tavisk.velocityRand":0,"tavisk.seed":9},)"
            R"("variation":16})");
}

TEST_F(ProcessorState, ReadsTheStreamInPiecesOf4096Bytes) {
  const struct {
    size_t length;
    int reads;
  } cases[] = {{4095, 1}, {4096, 2}, {4097, 2}, {8192, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    IPtr<StateStream> stream = owned(new StateStream(documentOfLength(c.length)));
    EXPECT_EQ(hosted->component->setState(stream), kResultOk);
    EXPECT_EQ(stream->reads, c.reads);
  }
}

TEST_F(ProcessorState, ARefusedStreamKeepsThePreviousState) {
  const std::string previous =
      R"({"params":{"tavisk.on":0,"tavisk.timing":0.3,"tavisk.velocityRand":0.7,"tavisk.seed":12},)"
      R"("variation":4,"ccMap":{"version":1,"bindings":[{"cc":74,"path":"tavisk.timing"}]},)"
      R"("sampler":{"v":1,"pads":{"kick":{"gain":2}}}})";
  ASSERT_EQ(restore(previous), kResultOk);
  ASSERT_EQ(saved(), previous);

  struct Case {
    const char* name;
    std::string text;
    int failingRead;
  };
  const Case cases[] = {
      {"not JSON", "params: timing 1", 0},
      {"JSON but not an object", "[1,2]", 0},
      {"a valid document one byte over the cap", documentOfLength(kCap + 1), 0},
      {"a read error in the first piece", documentOfLength(100), 1},
      {"a read error after a whole piece", documentOfLength(5000), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IPtr<StateStream> stream = owned(new StateStream(c.text));
    stream->failingRead = c.failingRead;
    EXPECT_EQ(hosted->component->setState(stream), kResultFalse);
    EXPECT_EQ(saved(), previous);
  }

  // The cap itself is accepted.
  EXPECT_EQ(restore(documentOfLength(kCap)), kResultOk);
}

TEST_F(ProcessorState, GetStateWritesTheWholeTextOrFails) {
  const std::string whole = saved();
  IPtr<StateStream> pieces = owned(new StateStream());
  pieces->writePiece = 7;
  EXPECT_EQ(hosted->component->getState(pieces), kResultOk);
  EXPECT_EQ(pieces->text, whole);
  EXPECT_GT(pieces->writes, 1);

  IPtr<StateStream> full = owned(new StateStream());
  full->writeCapacity = 10;
  EXPECT_EQ(hosted->component->getState(full), kResultFalse);

  EXPECT_EQ(hosted->component->getState(nullptr), kResultFalse);
  EXPECT_EQ(hosted->component->setState(nullptr), kResultFalse);
}

TEST_F(ProcessorState, ARestoredStateDrivesProcessing) {
  // The randomizer's worked example: 48 kHz, seed 1, full timing and velocity randomness, velocity
  // 100/127 leaves 1025 frames later at 125/127. Ardour restores after activation; other hosts before.
  const std::string example =
      R"({"params":{"tavisk.on":1,"tavisk.timing":1,"tavisk.velocityRand":1,"tavisk.seed":1}})";
  for (const bool restoreFirst : {true, false}) {
    SCOPED_TRACE(restoreFirst ? "restored before activation" : "restored while active");
    hosted = std::make_unique<HostedProcessor>();
    ASSERT_TRUE(hosted->create(*module));
    if (restoreFirst) {
      ASSERT_EQ(restore(example), kResultOk);
    }
    ASSERT_TRUE(hosted->activate(48000, 512));
    if (!restoreFirst) {
      ASSERT_EQ(restore(example), kResultOk);
    }
    Block block;
    block.addEvent(noteOn(0, 60, 100.f / 127));
    std::vector<std::pair<int64_t, Event>> out;
    for (int index = 0; index < 4; ++index) {
      ProcessData data = block.data(512);
      ASSERT_EQ(hosted->processor->process(data), kResultOk);
      for (const Event& e : block.outputs()) {
        out.emplace_back(int64_t{index} * 512 + e.sampleOffset, e);
      }
      block.clear();
    }
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].first, 1025);
    EXPECT_EQ(out[0].second.type, Event::kNoteOnEvent);
    EXPECT_EQ(std::lround(out[0].second.noteOn.velocity * 127), 125);
  }
}

TEST_F(ProcessorState, WaitingDiagnosticsAreSentBeforeASaveOnTheMainThreadOnly) {
  ASSERT_TRUE(hosted->activate(48000, 512));
  Block block;
  ProcessData data = block.data(1024);  // above the announced maximum: the block is refused
  ASSERT_EQ(hosted->processor->process(data), kResultOk);
  hosted->recorder->clear();

  // A host saving from a worker thread gets the whole state and nothing is sent or drained.
  IPtr<StateStream> stream = owned(new StateStream());
  tresult result = kResultFalse;
  std::thread([&] { result = hosted->component->getState(stream); }).join();
  EXPECT_EQ(result, kResultOk);
  EXPECT_EQ(stream->text, kDefaultParams + R"(,"variation":16})");
  EXPECT_TRUE(hosted->recorder->messages().empty());

  // The next save on the main thread reports what is still waiting, once.
  EXPECT_EQ(saved(), stream->text);
  const std::vector<ReceivedMessage> sent = reports();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].payload.find(R"("code":"runtime.process-failed")"), std::string::npos) << sent[0].payload;
  EXPECT_EQ(saved(), stream->text);
  EXPECT_EQ(reports().size(), 1u);
}

TEST_F(ProcessorState, ABankTheStateNamesWithoutAFolderIsRecalledAsMissing) {
  ASSERT_EQ(restore(R"({"bank":{"id":"studio \"A\"","source":"embedded","locator":"/x"}})"), kResultOk);
  // Recorded now, reported with the next diagnostics report.
  EXPECT_TRUE(reports().empty());
  Block block;
  ASSERT_TRUE(hosted->activate(48000, 512));
  ProcessData data = block.data(1024);
  ASSERT_EQ(hosted->processor->process(data), kResultOk);
  saved();
  const std::vector<ReceivedMessage> sent = reports();
  ASSERT_EQ(sent.size(), 1u);
  const std::string& report = sent[0].payload;
  EXPECT_NE(report.find("state recall named a bank this build does not contain; parameters kept, output "
                        "silent, no bank substituted"),
            std::string::npos)
      << report;
  // The id's quotes are escaped in the detail, which stays one JSON object.
  EXPECT_NE(report.find(R"("detail":"{\"bank\":\"studio \\\"A\\\"\",\"banks\":0}")"), std::string::npos)
      << report;
}

// The hosted-bank cache under a temporary data folder, with the demo pack at `cache/<pin>` and a
// second copy just outside the cache.
class HostedRestore : public ProcessorState {
 protected:
  void SetUp() override {
    ProcessorState::SetUp();
    const char* previous = std::getenv("XDG_DATA_HOME");
    savedDataHome = previous ? std::optional<std::string>(previous) : std::nullopt;
    setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    cache = data / "Quarn" / "banks";
    quarn::fixtures::writePack((cache / kPin).string(), quarn::fixtures::demoPack());
    quarn::fixtures::writePack((data / "Quarn" / "x").string(), quarn::fixtures::demoPack());
  }

  void TearDown() override {
    if (savedDataHome) {
      setenv("XDG_DATA_HOME", savedDataHome->c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
  }

  static std::string hostedState(const std::string& sha256) {
    return R"({"bank":{"id":"demo","sha256":")" + sha256 +
           R"(","locator":"https://127.0.0.1:9/demo.zip","source":"hosted"}})";
  }

  static constexpr const char* kPin = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  quarn::test::TempDir data;
  std::filesystem::path cache;
  std::optional<std::string> savedDataHome;
};

TEST_F(HostedRestore, FindsTheBankByItsPinAndNowhereElse) {
  struct Case {
    const char* name;
    std::string sha256;
    const char* outcome;
  };
  const std::string upper = std::string(kPin).substr(0, 60) + "ABCD";
  const Case cases[] = {
      // Found and loaded: this product's engine then refuses the staged bank.
      {"the pin of a cached bank", kPin, "runtime bank load refused (bank-too-large)"},
      {"a pin that is not cached", std::string(64, 'e'), "runtime bank load refused (bank-missing)"},
      {"a path out of the cache", "../x",
       "runtime bank load refused (bank-missing): a hosted bank is found only"},
      {"upper-case digits", upper, "runtime bank load refused (bank-missing): a hosted bank is found only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hosted = std::make_unique<HostedProcessor>();
    ASSERT_TRUE(hosted->create(*module));
    ASSERT_EQ(restore(hostedState(c.sha256)), kResultOk);
    const std::vector<ReceivedMessage> sent = reports();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].payload.find(c.outcome), std::string::npos) << sent[0].payload;
    EXPECT_NE(sent[0].payload.find(R"(\"source\":\"hosted\")"), std::string::npos) << sent[0].payload;
    // The engine holds no bank, so the state names none.
    EXPECT_EQ(saved(), kDefaultParams + R"(,"variation":16})");
  }
}

}  // namespace
