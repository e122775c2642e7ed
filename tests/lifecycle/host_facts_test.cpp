// Guards host facts: bus records, the change kind, and the full, delta and hostChanged JSON.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "diagnostics/host_facts.h"

namespace quarn {
namespace {

// Starts from an empty string, so a comparison covers the whole text the writer produced.
std::string hostJson(const HostFacts& facts) {
  std::string out;
  writeDiagnosticHostJson(out, facts);
  return out;
}

// The rate and the maximum block size are written even at 0. Host texts, the last block size, the
// internal rate and the bypass state are left out while unset, and the buses stay as an empty
// array.
TEST(HostFactsJson, DefaultRecordWritesOnlyTheProcessingMembers) {
  EXPECT_EQ(
      hostJson(HostFacts{}),
      R"({"sampleRate":0,"maxBlockFrames":0,"processMode":"realtime","sampleSize":32,"latencySamples":0,)"
      R"("tailSamples":"unreported","buses":[]})");
}

// The comparison is on exact text, so it fixes the member order as well: internalSampleRate sits
// between tailSamples and buses, and bypassed closes the object. A whole rate prints without a
// fraction (48000), while 44100.5 keeps its own.
TEST(HostFactsJson, FullRecordWritesEveryMemberInOrder) {
  HostFacts facts;
  std::strcpy(facts.hostName, "Host \"X\"");
  std::strcpy(facts.hostPath, "host-path");
  facts.validatorHost = kValidatorSteinberg;
  facts.sampleRate = 44100.5;
  facts.maxBlockFrames = 512;
  facts.lastBlockFrames = 256;
  facts.processMode = kHostProcessOffline;
  facts.sampleSize = 64;
  facts.latencySamples = 56;
  facts.tailKind = kHostTailSamples;
  facts.tailSamples = 1000;
  facts.internalSampleRate = 48000;
  // The known flag alone brings the member out. The bypassed field is left at its default here,
  // hence "bypassed":false in the expected text.
  facts.bypassKnown = true;
  facts.addBus("in0", true, 2, true, "stereo");
  // A null layout leaves the "layout" member out of this bus instead of writing an empty string.
  facts.addBus("out0", false, 1, false, nullptr);
  EXPECT_EQ(hostJson(facts),
            R"({"hostName":"Host \"X\"","hostPath":"host-path","validatorHost":"steinberg-validator",)"
            R"("sampleRate":44100.5,"maxBlockFrames":512,"lastBlockFrames":256,"processMode":"offline",)"
            R"("sampleSize":64,"latencySamples":56,"tailSamples":1000,"internalSampleRate":48000,)"
            R"("buses":[{"id":"in0","direction":"input","channels":2,"active":true,"layout":"stereo"},)"
            R"({"id":"out0","direction":"output","channels":1,"active":false}],"bypassed":false})");
}

TEST(HostFactsJson, VariantsOfSingleMembers) {
  // The shared middle of the expected texts. It begins and ends with a comma, so a case supplies
  // the members up to maxBlockFrames before it and continues with tailSamples after it.
  const std::string tail = R"(,"processMode":"realtime","sampleSize":32,"latencySamples":0,)";
  struct Case {
    const char* name;
    std::function<void(HostFacts&)> set;
    std::string json;
  };
  const Case cases[] = {
      {"validator alone", [](HostFacts& f) { f.validatorHost = kValidatorPluginval; },
       R"({"validatorHost":"pluginval","sampleRate":0,"maxBlockFrames":0)" + tail +
           R"("tailSamples":"unreported","buses":[]})"},
      {"unknown validator after a version",
       [](HostFacts& f) {
         // A validator value without a name drops the member and leaves the rest intact, so
         // hostVersion is followed directly by sampleRate.
         f.validatorHost = 9;
         std::strcpy(f.hostVersion, "7.3");
       },
       R"({"hostVersion":"7.3","sampleRate":0,"maxBlockFrames":0)" + tail +
           R"("tailSamples":"unreported","buses":[]})"},
      {"infinite tail, prefetch, bypassed",
       [](HostFacts& f) {
         f.tailKind = kHostTailInfinite;
         f.processMode = kHostProcessPrefetch;
         // Both flags are needed for "bypassed":true; the next case sets bypassed alone and
         // expects no member.
         f.bypassKnown = true;
         f.bypassed = true;
       },
       R"({"sampleRate":0,"maxBlockFrames":0,"processMode":"prefetch","sampleSize":32,"latencySamples":0,)"
       R"("tailSamples":"infinite","buses":[],"bypassed":true})"},
      {"unknown tail kind, bypass unknown",
       [](HostFacts& f) {
         // An unknown kind falls back to "unreported", and the stored count of 5 must not leak
         // into the text.
         f.tailKind = 7;
         f.tailSamples = 5;
         f.bypassed = true;
       },
       R"({"sampleRate":0,"maxBlockFrames":0)" + tail + R"("tailSamples":"unreported","buses":[]})"},
      {"non-finite rates",
       [](HostFacts& f) {
         // JSON has no spelling for NaN or infinity, so both come out as null. The infinite
         // internal rate still counts as set: its member is written, not left out as it is for a
         // default record.
         f.sampleRate = std::nan("");
         f.internalSampleRate = std::numeric_limits<double>::infinity();
       },
       R"({"sampleRate":null,"maxBlockFrames":0)" + tail +
           R"("tailSamples":"unreported","internalSampleRate":null,"buses":[]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record for each case keeps one case's settings out of the next.
    HostFacts facts;
    c.set(facts);
    EXPECT_EQ(hostJson(facts), c.json);
  }
}

// An id of 40 characters is cut to 31 and a layout of 30 to 23. The cut texts must still end in a
// NUL, because the checks build strings straight from the arrays.
TEST(HostFactsBuses, NinthBusIsIgnoredAndTextsAreCut) {
  HostFacts facts;
  facts.addBus(std::string(40, 'i').c_str(), true, 2, true, std::string(30, 'l').c_str());
  // Null texts are accepted and read back as empty strings.
  facts.addBus(nullptr, false, 1, true, nullptr);
  // With the two calls above, these seven make nine. The last one has to be dropped without an
  // error, leaving the count at 8.
  for (int i = 0; i < 7; ++i) {
    facts.addBus("extra", false, 1, true, "mono");
  }
  EXPECT_EQ(facts.busCount, 8u);
  EXPECT_EQ(std::string(facts.buses[0].id), std::string(31, 'i'));
  EXPECT_EQ(std::string(facts.buses[0].layout), std::string(23, 'l'));
  EXPECT_STREQ(facts.buses[1].id, "");
  EXPECT_STREQ(facts.buses[1].layout, "");
}

// The record is damaged by writing to its fields directly, past the limits addBus keeps. The
// writer has to bound its reads itself, or it would run on into neighbouring memory.
TEST(HostFactsBuses, RawBytesAreReadWithinTheirFields) {
  HostFacts facts;
  facts.addBus("in0", true, 2, true, "stereo");
  std::memset(facts.buses[0].id, 'A', sizeof facts.buses[0].id);  // no terminating NUL
  std::memset(facts.hostName, 'H', sizeof facts.hostName);
  // A count far beyond the array. The writer must stop after 8 buses, which the loop at the end of
  // this test counts.
  facts.busCount = 200;
  const std::string json = hostJson(facts);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // quote and comma after the 127 letters show that the name ends there.
  EXPECT_EQ(json.rfind(R"({"hostName":")" + std::string(127, 'H') + R"(",)", 0), 0u);
  EXPECT_NE(json.find(R"({"id":")" + std::string(31, 'A') + R"(","direction":"input")"), std::string::npos);
  size_t buses = 0;
  // Counts the buses by their opening text. Going on from at + 1 keeps the search from finding the
  // same match again.
  for (size_t at = json.find(R"({"id":)"); at != std::string::npos; at = json.find(R"({"id":)", at + 1)) {
    ++buses;
  }
  EXPECT_EQ(buses, 8u);
}

// Previous and current records both come from here, so they are equal until a case changes one,
// and any difference reported stems from that change.
HostFacts baseFacts() {
  HostFacts facts;
  std::strcpy(facts.hostName, "Host");
  facts.sampleRate = 44100;
  facts.maxBlockFrames = 512;
  facts.lastBlockFrames = 512;
  facts.addBus("in0", true, 2, true, "stereo");
  return facts;
}

// Kind and delta are checked separately because they need not go together: a last block size going
// from 512 to -1 gives "blockSizeChanged" but no delta.
TEST(HostFactsChanges, FirstDifferenceNamesTheKindAndTheDeltaHoldsOnlyChangedMembers) {
  const std::string bus =
      R"([{"id":"in0","direction":"input","channels":2,"active":true,"layout":"stereo"}])";
  struct Case {
    const char* name;
    // Receives both records because some changes need a different starting point, such as a bypass
    // state that was already known.
    std::function<void(HostFacts& previous, HostFacts& current)> change;
    const char* kind;   // null: no change kind
    std::string delta;  // empty: no delta written
  };
  const Case cases[] = {
      {"host identity only",
       [](HostFacts&, HostFacts& c) {
         // Host name and validator take no part in the comparison, so changing both yields neither
         // a kind nor a delta.
         std::strcpy(c.hostName, "Other");
         c.validatorHost = kValidatorAuval;
       },
       nullptr, ""},
      {"sample rate", [](HostFacts&, HostFacts& c) { c.sampleRate = 48000; }, "sampleRateChanged",
       R"({"sampleRate":48000})"},
      {"maximum block", [](HostFacts&, HostFacts& c) { c.maxBlockFrames = 1024; }, "blockSizeChanged",
       R"({"maxBlockFrames":1024})"},
      {"first bus channels", [](HostFacts&, HostFacts& c) { c.buses[0].channels = 1; }, "busLayoutChanged",
       R"({"buses":[{"id":"in0","direction":"input","channels":1,"active":true,"layout":"stereo"}]})"},
      {"bus layout text", [](HostFacts&, HostFacts& c) { std::strcpy(c.buses[0].layout, "mono"); },
       "busLayoutChanged",
       R"({"buses":[{"id":"in0","direction":"input","channels":2,"active":true,"layout":"mono"}]})"},
      {"bus added", [](HostFacts&, HostFacts& c) { c.addBus("out0", false, 2, true, ""); },
       "busLayoutChanged",
       R"({"buses":[{"id":"in0","direction":"input","channels":2,"active":true,"layout":"stereo"},)"
       R"({"id":"out0","direction":"output","channels":2,"active":true}]})"},
      {"latency", [](HostFacts&, HostFacts& c) { c.latencySamples = 56; }, "latencyChanged",
       R"({"latencySamples":56})"},
      {"tail",
       [](HostFacts&, HostFacts& c) {
         // Kind and count both change, yet the delta carries them as one member,
         // "tailSamples":100.
         c.tailKind = kHostTailSamples;
         c.tailSamples = 100;
       },
       "tailChanged", R"({"tailSamples":100})"},
      {"process mode", [](HostFacts&, HostFacts& c) { c.processMode = kHostProcessOffline; },
       "processModeChanged", R"({"processMode":"offline"})"},
      {"bypass becomes known", [](HostFacts&, HostFacts& c) { c.bypassKnown = true; }, "bypassChanged",
       R"({"bypassed":false})"},
      {"known bypass flips",
       [](HostFacts& p, HostFacts& c) {
         // Known on both sides, so the flag's value is the sole difference; otherwise this would
         // repeat the case above.
         p.bypassKnown = c.bypassKnown = true;
         c.bypassed = true;
       },
       "bypassChanged", R"({"bypassed":true})"},
      {"bypass becomes unknown",
       [](HostFacts& p, HostFacts& c) {
         // Current keeps its default of unknown. Losing the bypass state is not reported, unlike
         // the last block size or the internal rate, whose loss still gives a kind.
         p.bypassKnown = true;
         p.bypassed = c.bypassed = true;
       },
       nullptr, ""},
      {"last block becomes unknown", [](HostFacts&, HostFacts& c) { c.lastBlockFrames = -1; },
       "blockSizeChanged", ""},
      {"last block becomes known",
       [](HostFacts& p, HostFacts& c) {
         // Here -1 means unknown. Going from -1 to 256 has a value to report, so this direction
         // does produce a delta.
         p.lastBlockFrames = -1;
         c.lastBlockFrames = 256;
       },
       "blockSizeChanged", R"({"lastBlockFrames":256})"},
      {"sample size", [](HostFacts&, HostFacts& c) { c.sampleSize = 64; }, "configured",
       R"({"sampleSize":64})"},
      {"internal rate appears", [](HostFacts&, HostFacts& c) { c.internalSampleRate = 48000; },
       "sampleRateChanged", R"({"internalSampleRate":48000})"},
      {"internal rate goes", [](HostFacts& p, HostFacts&) { p.internalSampleRate = 48000; },
       "sampleRateChanged", ""},
      {"rate and latency together",
       [](HostFacts&, HostFacts& c) {
         // One kind is returned for two differences, and the rate wins. The delta still holds both
         // members, so a reader must not rely on the kind alone.
         c.latencySamples = 56;
         c.sampleRate = 96000;
       },
       "sampleRateChanged", R"({"sampleRate":96000,"latencySamples":56})"},
      {"latency outranks the process mode",
       [](HostFacts&, HostFacts& c) {
         // Rank and writing order differ: latency decides the kind, although processMode comes
         // first in the delta.
         c.processMode = kHostProcessPrefetch;
         c.latencySamples = 3;
       },
       "latencyChanged", R"({"processMode":"prefetch","latencySamples":3})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostFacts previous = baseFacts();
    HostFacts current = baseFacts();
    c.change(previous, current);
    const char* kind = diagnosticHostChangeKind(previous, current);
    if (c.kind) {
      EXPECT_STREQ(kind, c.kind);
    } else {
      EXPECT_EQ(kind, nullptr);
    }
    // The marker shows that the delta is appended to existing text, as in
    // kept{"sampleRate":48000}, and that a false return leaves the text untouched.
    std::string delta = "kept";
    EXPECT_EQ(writeDiagnosticHostDeltaJson(delta, previous, current), !c.delta.empty());
    EXPECT_EQ(delta, "kept" + c.delta);
  }
}

// The message wraps the delta as "host" and adds an event whose kind comes from the same pair of
// records. Without a delta nothing is written, even if there is a kind.
TEST(HostFactsChanges, HostChangedMessageCarriesTheDeltaAndTheEvent) {
  HostFacts previous = baseFacts();
  HostFacts current = baseFacts();
  current.sampleRate = 48000;
  std::string out;
  ASSERT_TRUE(writeDiagnosticHostChangedJson(out, previous, current, 7, 0));
  EXPECT_EQ(out, R"({"type":"quarn.hostChanged","host":{"sampleRate":48000},)"
                 R"("event":{"seq":7,"timeMs":0,"kind":"sampleRateChanged"}})");

  out.clear();
  // A time that is not a number becomes null, so the message remains valid JSON.
  ASSERT_TRUE(writeDiagnosticHostChangedJson(out, previous, current, 8, std::nan("")));
  EXPECT_NE(out.find(R"("event":{"seq":8,"timeMs":null,)"), std::string::npos);

  current = baseFacts();
  current.lastBlockFrames = -1;  // a change kind, but nothing to put in the delta
  out = "kept";
  EXPECT_FALSE(writeDiagnosticHostChangedJson(out, previous, current, 9, 0));
  EXPECT_EQ(out, "kept");
}

}  // namespace
}  // namespace quarn
