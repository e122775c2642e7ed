// Guards the lifecycle log: ring, sequence numbers, detail limits, kind names and exact JSON.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "diagnostics/lifecycle_log.h"

namespace quarn {
namespace {

// Compares serialised lifecycle events with exact JSON text, so a changed member order, number
// format or limit fails here. The plain tests hand self-made events straight to the writers, while
// the fixture tests record into a fresh log and read it back by position or as a replay. The
// writers append to the string they are given and leave it alone when they refuse, which is why
// some strings start with text in them. The ring size of 256 and the limit of six details are
// written out as numbers, so changing either limit means changing these tests too.
DiagnosticLifecycleEvent makeEvent(uint32_t seq, double timeMs, int64_t atFrame,
                                   DiagnosticLifecycleKind kind) {
  DiagnosticLifecycleEvent event{};
  event.seq = seq;
  event.timeMs = timeMs;
  event.atFrame = atFrame;
  event.kind = kind;
  return event;
}

// Steps on by one character after a hit, so overlapping matches count as well: "aa" is found twice
// in "aaa".
size_t occurrences(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

TEST(LifecycleEventJson, WritesEachMemberByItsRule) {
  const double inf = std::numeric_limits<double>::infinity();
  DiagnosticLifecycleEvent detailed = makeEvent(4, 12.25, 480, DiagnosticLifecycleKind::kStateRestored);
  detailed.addNumber("rate", 44100.5);
  // JSON has no infinity, so the value is expected as null, just like the detail added by addNull
  // below.
  detailed.addNumber("huge", inf);
  detailed.addString("source", "say \"hi\"\\");
  detailed.addBool("ok", true);
  detailed.addNull("none");
  detailed.addBool("off", false);

  struct Case {
    const char* name;
    DiagnosticLifecycleEvent event;
    const char* json;
  };
  // A frame of -1 leaves the member out while frame 0 is written, so absence is told by the
  // negative value and not by zero. A kind of 200 still yields valid JSON because the writer falls
  // back to "runtimeDiagnostic".
  const Case cases[] = {
      {"no frame, no details", makeEvent(1, 1.5, -1, DiagnosticLifecycleKind::kCreated),
       R"({"seq":1,"timeMs":1.5,"kind":"created"})"},
      {"frame 0 is written", makeEvent(2, 0, 0, DiagnosticLifecycleKind::kEditorOpened),
       R"({"seq":2,"timeMs":0,"atFrame":0,"kind":"editorOpened"})"},
      {"non-finite time", makeEvent(3, std::nan(""), -1, DiagnosticLifecycleKind::kCcMapChanged),
       R"({"seq":3,"timeMs":null,"kind":"ccMapChanged"})"},
      {"kind outside the table", makeEvent(5, 2, -1, static_cast<DiagnosticLifecycleKind>(200)),
       R"({"seq":5,"timeMs":2,"kind":"runtimeDiagnostic"})"},
      {"every detail type", detailed,
       R"({"seq":4,"timeMs":12.25,"atFrame":480,"kind":"stateRestored","detail":{"rate":44100.5,"huge":null,)"
       R"("source":"say \"hi\"\\","ok":true,"none":null,"off":false}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Text already in the string must survive, which proves that the writer appends instead of
    // assigning.
    std::string out = "prefix:";
    writeDiagnosticLifecycleEventJson(out, c.event);
    EXPECT_EQ(out, std::string("prefix:") + c.json);
  }
}

TEST(LifecycleEventDetails, SeventhDetailIsIgnoredAndTextsAreCut) {
  auto event = std::make_unique<DiagnosticLifecycleEvent>();
  *event = makeEvent(1, 0, -1, DiagnosticLifecycleKind::kStimulus);
  // The name is cut from 30 to 23 characters and the text from 100 to 63, each without affecting
  // the other.
  event->addString(std::string(30, 'n').c_str(), std::string(100, 't').c_str());
  // Null for name and text is stored as two empty strings and still takes up a detail slot.
  event->addString(nullptr, nullptr);
  // Two of the six slots are taken, so the numbers 0 to 3 fit and the fifth call, with 4, is
  // dropped without disturbing the others.
  for (int i = 0; i < 5; ++i) {
    event->addNumber("k", i);
  }
  EXPECT_EQ(event->detailCount, 6u);

  std::string out;
  writeDiagnosticLifecycleEventJson(out, *event);
  EXPECT_EQ(out, R"({"seq":1,"timeMs":0,"kind":"stimulus","detail":{")" + std::string(23, 'n') + R"(":")" +
                     std::string(63, 't') + R"(","":"","k":0,"k":1,"k":2,"k":3}})");
}

TEST(LifecycleKindNames, EveryNameMapsBackToItsKind) {
  // The position in this list is the numeric value of the kind, so the order must match the enum
  // and not just the set of names.
  const char* names[] = {"created",
                         "configured",
                         "activated",
                         "deactivated",
                         "reset",
                         "destroyed",
                         "editorOpened",
                         "editorClosed",
                         "editorError",
                         "stateSaved",
                         "stateRestored",
                         "presetLoaded",
                         "presetSaved",
                         "latencyChanged",
                         "tailChanged",
                         "tempoChanged",
                         "timeSignatureChanged",
                         "sampleRateChanged",
                         "blockSizeChanged",
                         "busLayoutChanged",
                         "processModeChanged",
                         "bypassChanged",
                         "ccMapChanged",
                         "stimulus",
                         "runtimeDiagnostic"};
  ASSERT_EQ(std::size(names), kDiagnosticLifecycleKindCount);
  for (size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(names[i]);
    const auto kind = static_cast<DiagnosticLifecycleKind>(i);
    EXPECT_STREQ(diagnosticLifecycleKindName(kind), names[i]);
    // Starting from a fixed kind exposes a lookup that reports success without writing its result,
    // for each kind but kStimulus itself.
    DiagnosticLifecycleKind found = DiagnosticLifecycleKind::kStimulus;
    ASSERT_TRUE(diagnosticLifecycleKindFromName(names[i], found));
    EXPECT_EQ(found, kind);
  }
  DiagnosticLifecycleKind untouched = DiagnosticLifecycleKind::kReset;
  // Wrong case, a mere prefix, an extra letter, empty text and null are all refused: a name
  // matches only as a whole. The result argument must keep its earlier value each time.
  for (const char* bad : {"Created", "create", "createdX", "", static_cast<const char*>(nullptr)}) {
    EXPECT_FALSE(diagnosticLifecycleKindFromName(bad, untouched));
  }
  EXPECT_EQ(untouched, DiagnosticLifecycleKind::kReset);
  // The last kind is 24, so 25 is the first value outside the table. The name lookup answers null
  // here, unlike the JSON writer with its fallback name.
  EXPECT_EQ(diagnosticLifecycleKindName(static_cast<DiagnosticLifecycleKind>(25)), nullptr);
}

class LifecycleLog : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so numbering starts at 1 every time.
  std::unique_ptr<DiagnosticLifecycleLog> log = std::make_unique<DiagnosticLifecycleLog>();
};

TEST_F(LifecycleLog, FirstEventHasSequenceOneAndAMonotonicTime) {
  const DiagnosticLifecycleEvent& first = log->record(DiagnosticLifecycleKind::kCreated, -1);
  EXPECT_EQ(first.seq, 1u);
  EXPECT_GE(first.timeMs, 0.0);
  // The bound of one minute rules out a wall-clock timestamp in milliseconds; the time has to
  // count from a recent start.
  EXPECT_LT(first.timeMs, 60000.0);
  // Copied before the next record call, so the comparison does not depend on what that call does
  // to the log's storage.
  const double firstTime = first.timeMs;
  const DiagnosticLifecycleEvent& second = log->record(DiagnosticLifecycleKind::kEditorOpened, 128);
  EXPECT_EQ(second.seq, 2u);
  EXPECT_GE(second.timeMs, firstTime);
  EXPECT_EQ(log->count(), 2u);
  EXPECT_EQ(log->at(1).atFrame, 128);
}

TEST_F(LifecycleLog, RecordClearsTheDetailsOfTheSlotItReuses) {
  // Fills all 256 slots with one detail each, so the next record must reuse a slot that has
  // something to clear.
  for (int i = 0; i < 256; ++i) {
    log->record(DiagnosticLifecycleKind::kStimulus, -1).addNumber("i", i);
  }
  const DiagnosticLifecycleEvent& reused = log->record(DiagnosticLifecycleKind::kReset, -1);
  EXPECT_EQ(reused.detailCount, 0u);
  EXPECT_EQ(reused.seq, 257u);
}

TEST_F(LifecycleLog, ReplayAfter257RecordsHoldsTheNewest256AndTheDropCount) {
  // The frame is the sequence number minus one, so the event pushed out has frame 0 and sequence
  // 1, and the newest has frame 256 and sequence 257.
  for (int i = 0; i < 257; ++i) {
    log->record(DiagnosticLifecycleKind::kStimulus, i);
  }
  EXPECT_EQ(log->count(), 256u);
  EXPECT_EQ(log->dropped(), 1u);
  EXPECT_EQ(log->at(0).seq, 2u);
  EXPECT_EQ(log->at(255).seq, 257u);
  EXPECT_EQ(log->at(256).seq, 2u);  // beyond the count: the oldest

  std::string out;
  ASSERT_TRUE(writeDiagnosticLifecycleReplayJson(out, *log));
  EXPECT_EQ(out.rfind(R"({"type":"quarn.lifecycle","events":[{"seq":2,)", 0), 0u);
  // The expected tail is 14 characters long, hence the offset.
  EXPECT_EQ(out.substr(out.size() - 14), R"(],"dropped":1})");
  EXPECT_EQ(occurrences(out, R"({"seq":)"), 256u);
  // The closing bracket after the event shows that the newest one stands last.
  EXPECT_NE(out.find(R"("atFrame":256,"kind":"stimulus"}],)"), std::string::npos);
}

TEST_F(LifecycleLog, EmptyLogAndEmptyArraysWriteNothing) {
  std::string out = "kept";
  EXPECT_FALSE(writeDiagnosticLifecycleReplayJson(out, *log));
  // A null array is refused even with a count of 3, and below a valid pointer is refused with a
  // count of 0.
  EXPECT_FALSE(writeDiagnosticLifecycleJson(out, nullptr, 3, 0));
  const DiagnosticLifecycleEvent event = makeEvent(1, 0, -1, DiagnosticLifecycleKind::kCreated);
  EXPECT_FALSE(writeDiagnosticLifecycleJson(out, &event, 0, 0));
  EXPECT_EQ(out, "kept");
}

TEST(LifecycleEventsJson, WritesAtMost256EventsAndTheDropCountWhenAny) {
  std::vector<DiagnosticLifecycleEvent> events(300);
  for (uint32_t i = 0; i < events.size(); ++i) {
    events[i] = makeEvent(i + 1, 0.5, -1, DiagnosticLifecycleKind::kPresetLoaded);
  }
  std::string one;
  ASSERT_TRUE(writeDiagnosticLifecycleJson(one, events.data(), 1, 0));
  // A drop count of 0 leaves the member out altogether.
  EXPECT_EQ(one, R"({"type":"quarn.lifecycle","events":[{"seq":1,"timeMs":0.5,"kind":"presetLoaded"}]})");

  std::string many;
  // A plain array keeps its first 256 events, whereas the ring keeps its newest. The 7 is written
  // as passed in: the 44 events cut off here are not added to it.
  ASSERT_TRUE(writeDiagnosticLifecycleJson(many, events.data(), 300, 7));
  EXPECT_EQ(occurrences(many, R"({"seq":)"), 256u);
  EXPECT_NE(many.find(R"({"seq":256,)"), std::string::npos);
  EXPECT_EQ(many.find(R"({"seq":257,)"), std::string::npos);
  EXPECT_EQ(many.substr(many.size() - 14), R"(],"dropped":7})");
}

}  // namespace
}  // namespace quarn
