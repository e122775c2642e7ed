// Guards the editor message reader: exactly the texts it must accept, what each member reads, the
// shapes that are skipped rather than refused, and that a repeated key never merges with the first.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "bridge/bridge_message.h"
#include "bridge/diagnostic_feeds.h"
#include "tests/support/exact_text.h"

namespace quarn {
namespace {

// One text with the verdict expected. check looks at the parsed message and is never called for a
// refused text.
struct Case {
  const char* name;
  const char* text;
  bool accepted;
  std::function<void(const BridgeMessage&)> check;
};

void run(const Case& c) {
  SCOPED_TRACE(c.name);
  // Held without a terminator, so a read past the end is caught by the sanitizer run.
  const test::ExactText text(c.text);
  BridgeMessage message;
  // ASSERT returns from run alone: the check is skipped for this case, and the caller's loop goes
  // on with the next.
  ASSERT_EQ(parseBridgeMessage(text.data(), text.size(), message), c.accepted) << c.text;
  // A nullptr check makes an empty std::function, and calling one throws.
  if (c.accepted && c.check) {
    c.check(message);
  }
}

// The whole text must be one object. Space, tab, CR and LF may surround it or stand inside, while
// a leading form feed or text after the closing brace refuses it. Unknown keys are skipped with
// their value, but that value must still parse, so {"x":tru} fails although x has no meaning here.
TEST(BridgeMessageEnvelope, OneObjectWithOnlyWhiteSpaceAround) {
  const Case cases[] = {
      {"empty object", "{}", true,
       [](const BridgeMessage& m) {
         // No type was given, and the empty text must not match a command.
         EXPECT_EQ(m.type, "");
         EXPECT_EQ(m.diagCommand, kDiagCommandNone);
       }},
      {"the four white-space bytes", " \t\r\n{ \t\r\n} \t\r\n", true, nullptr},
      {"text after the brace", "{} x", false, nullptr},
      {"a second object", "{}{}", false, nullptr},
      {"a stray brace", "{}}", false, nullptr},
      {"form feed is no white space", "\f{}", false, nullptr},
      {"nothing", "", false, nullptr},
      {"a list", "[]", false, nullptr},
      {"unclosed", R"({"type":"quarn.ready")", false, nullptr},
      {"trailing comma", R"({"type":"quarn.ready",})", false, nullptr},
      {"missing colon", R"({"type" "quarn.ready"})", false, nullptr},
      {"missing comma", R"({"type":"quarn.ready" "id":"x"})", false, nullptr},
      {"key not a string", R"({type:"quarn.ready"})", false, nullptr},
      {"unknown key of any shape",
       R"({"x":{"a":[1,2,{"b":null}]},"y":true,"z":-1e3,"type":"quarn.getState"})", true,
       [](const BridgeMessage& m) { EXPECT_EQ(m.type, "quarn.getState"); }},
      {"unknown key whose value cannot be skipped", R"({"x":tru})", false, nullptr},
      {"capitalized key is another key", R"({"Type":"quarn.ready"})", true,
       [](const BridgeMessage& m) { EXPECT_EQ(m.type, ""); }},
  };
  for (const Case& c : cases) {
    run(c);
  }
}

// A known text or number with the wrong JSON type refuses the whole message, unlike the structured
// members, which are skipped when the shape is wrong.
TEST(BridgeMessageMembers, TextsAndNumbersMustHaveTheirType) {
  const Case cases[] = {
      {"every text",
       R"({"type":"quarn.loadBank","path":"p","id":"i","source":"user-folder","bankPath":"/b","url":"u",)"
       R"("sha256":"s","instrument":"kit"})",
       true,
       [](const BridgeMessage& m) {
         // Each member has a text of its own, so a value stored in the wrong member is caught.
         EXPECT_EQ(m.type, "quarn.loadBank");
         EXPECT_EQ(m.path, "p");
         EXPECT_EQ(m.id, "i");
         EXPECT_EQ(m.source, "user-folder");
         EXPECT_EQ(m.bankPath, "/b");
         EXPECT_EQ(m.url, "u");
         EXPECT_EQ(m.sha256, "s");
         EXPECT_EQ(m.instrument, "kit");
       }},
      {"numbers", R"({"value":70000,"note":60.7,"velocity":0.5,"hz":120})", true,
       [](const BridgeMessage& m) {
         // hasValue tells a missing value from a value of 0.
         EXPECT_TRUE(m.hasValue);
         // 70000 does not fit in 16 bits, so this fails if the value is narrowed.
         EXPECT_EQ(m.value, 70000);
         // Equality with the double 60.7 fails if note is rounded to a whole key or held as a
         // float.
         EXPECT_EQ(m.note, 60.7);
         EXPECT_EQ(m.velocity, 0.5);
         EXPECT_EQ(m.diagHz, 120);
       }},
      {"no value", R"({"type":"quarn.setParam","path":"tavisk.on"})", true,
       [](const BridgeMessage& m) { EXPECT_FALSE(m.hasValue); }},
      {"a number held in a string", R"({"type":"quarn.setParam","path":"tavisk.seed","value":"70000"})",
       false, nullptr},
      {"a type that is no string", R"({"type":5})", false, nullptr},
      {"a path that is null", R"({"path":null})", false, nullptr},
      {"a note that is true", R"({"note":true})", false, nullptr},
      {"a unicode escape is one question mark", R"({"path":"tavisk.\u0073eed"})", true,
       [](const BridgeMessage& m) { EXPECT_EQ(m.path, "tavisk.?eed"); }},
      {"escapes decode", R"({"id":"a\"b\\c\nd"})", true,
       [](const BridgeMessage& m) { EXPECT_EQ(m.id, "a\"b\\c\nd"); }},
  };
  for (const Case& c : cases) {
    run(c);
  }
}

// Shape decides between skipping and refusing. A value of a kind the member does not take, such as
// a number for state or a list for pads, is passed over and its flag stays false; the right kind
// with broken content refuses the whole message. Feeds work alike: a string is skipped, while a
// number inside the list refuses the message.
TEST(BridgeMessageMembers, StructuredValuesAreReadOrSkippedByShape) {
  const Case cases[] = {
      {"state document", R"({"type":"quarn.setState","state":{"params":{"tavisk.seed":12},"variation":3}})",
       true,
       [](const BridgeMessage& m) {
         EXPECT_TRUE(m.hasState);
         // Index 3 belongs to tavisk.seed. The presence flags mark which parameters the document
         // named, so index 0 stays false.
         EXPECT_TRUE(m.state.paramPresent[3]);
         EXPECT_EQ(m.state.params[3], 12);
         EXPECT_FALSE(m.state.paramPresent[0]);
       }},
      {"state that is a number is skipped", R"({"type":"quarn.setState","state":5})", true,
       [](const BridgeMessage& m) { EXPECT_FALSE(m.hasState); }},
      {"broken state document", R"({"state":{"params":[}})", false, nullptr},
      {"map list", R"({"map":[{"cc":74,"path":"tavisk.timing"}]})", true,
       [](const BridgeMessage& m) {
         EXPECT_TRUE(m.hasCcMap);
         ASSERT_EQ(m.ccMap.count, 1u);
         EXPECT_EQ(m.ccMap.bindings[0].cc, 74);
         // The path is stored as a parameter index, here 1 for tavisk.timing.
         EXPECT_EQ(m.ccMap.bindings[0].param, 1u);
       }},
      {"map object with bindings", R"({"map":{"version":1,"bindings":[]}})", true,
       [](const BridgeMessage& m) {
         // An empty map counts as given, so a true flag with count 0 differs from no map at all.
         EXPECT_TRUE(m.hasCcMap);
         EXPECT_EQ(m.ccMap.count, 0u);
       }},
      {"map object without bindings", R"({"map":{}})", true,
       [](const BridgeMessage& m) { EXPECT_FALSE(m.hasCcMap); }},
      {"map that is a string is skipped", R"({"map":"x"})", true,
       [](const BridgeMessage& m) { EXPECT_FALSE(m.hasCcMap); }},
      {"broken map", R"({"map":[{"cc":1,"path":5}]})", false, nullptr},
      {"pads", R"({"pads":{"kick":{"gain":2}}})", true,
       [](const BridgeMessage& m) {
         EXPECT_TRUE(m.hasPads);
         // ASSERT leaves this lambda before pads[0] could be read from an empty list.
         ASSERT_EQ(m.pads.size(), 1u);
         EXPECT_EQ(m.pads[0].pad, "kick");
         EXPECT_EQ(m.pads[0].gain, 2);
       }},
      {"pads that are a list are skipped", R"({"pads":[1]})", true,
       [](const BridgeMessage& m) { EXPECT_FALSE(m.hasPads); }},
      {"broken pads", R"({"pads":{"kick":}})", false, nullptr},
      {"feeds with a misspelt name", R"({"type":"quarn.diag.subscribe","feeds":["lifecycle","hots","host"]})",
       true,
       [](const BridgeMessage& m) {
         // Known names add their bit to the mask. The misspelt hots adds none and does not refuse
         // the message.
         EXPECT_EQ(m.diagFeeds, kDiagFeedLifecycle | kDiagFeedHost);
         EXPECT_EQ(m.diagCommand, kDiagCommandSubscribe);
       }},
      {"empty feeds", R"({"feeds":[ ]})", true, [](const BridgeMessage& m) { EXPECT_EQ(m.diagFeeds, 0u); }},
      {"feeds that are a string are skipped", R"({"feeds":"host"})", true,
       [](const BridgeMessage& m) { EXPECT_EQ(m.diagFeeds, 0u); }},
      {"a feed that is no string", R"({"feeds":["host",1]})", false, nullptr},
      {"feeds without a closing bracket", R"({"feeds":["host"})", false, nullptr},
      {"feeds without a comma", R"({"feeds":["host" "clock"]})", false, nullptr},
      {"stimulus", R"({"type":"quarn.diag.stimulus","stimulus":{"n":[1],"kind":"burst"}})", true,
       [](const BridgeMessage& m) {
         // kind comes after another key here, whose list value must be skipped whole.
         EXPECT_EQ(m.stimulusKind, "burst");
         EXPECT_EQ(m.diagCommand, kDiagCommandStimulus);
       }},
      {"empty stimulus", R"({"stimulus":{}})", true,
       [](const BridgeMessage& m) { EXPECT_EQ(m.stimulusKind, ""); }},
      {"stimulus that is a number is skipped", R"({"stimulus":3})", true, nullptr},
      {"broken stimulus", R"({"stimulus":{"kind"}})", false, nullptr},
      {"unsubscribe", R"({"type":"quarn.diag.unsubscribe"})", true,
       [](const BridgeMessage& m) { EXPECT_EQ(m.diagCommand, kDiagCommandUnsubscribe); }},
      {"a near-miss type is no command", R"({"type":"quarn.diag.Subscribe"})", true,
       [](const BridgeMessage& m) { EXPECT_EQ(m.diagCommand, kDiagCommandNone); }},
  };
  for (const Case& c : cases) {
    run(c);
  }
}

// The second value replaces all that the first one left, including flags and derived fields, even
// when the second is of a kind that is skipped. Leftovers would mix two messages into one.
TEST(BridgeMessageMembers, ARepeatedKeyKeepsOnlyItsLastValue) {
  const Case cases[] = {
      {"type", R"({"type":"quarn.diag.subscribe","type":"quarn.ready"})", true,
       [](const BridgeMessage& m) {
         EXPECT_EQ(m.type, "quarn.ready");
         // The command follows from type, so the first subscribe must be cleared along with it.
         EXPECT_EQ(m.diagCommand, kDiagCommandNone);
       }},
      {"feeds", R"({"feeds":["host","lifecycle"],"feeds":["clock"]})", true,
       [](const BridgeMessage& m) { EXPECT_EQ(m.diagFeeds, kDiagFeedClock); }},
      {"map", R"({"map":[{"cc":1,"path":"tavisk.on"}],"map":[{"cc":2,"path":"tavisk.seed"}]})", true,
       [](const BridgeMessage& m) {
         // A count of 2 would mean the second list was added to the first.
         ASSERT_EQ(m.ccMap.count, 1u);
         EXPECT_EQ(m.ccMap.bindings[0].cc, 2);
       }},
      {"map then no map", R"({"map":[{"cc":1,"path":"tavisk.on"}],"map":{}})", true,
       [](const BridgeMessage& m) {
         EXPECT_FALSE(m.hasCcMap);
         // The old binding must go too, not just the flag.
         EXPECT_EQ(m.ccMap.count, 0u);
       }},
      {"pads", R"({"pads":{"a":{"gain":2}},"pads":{"b":{"pan":0.5}}})", true,
       [](const BridgeMessage& m) {
         ASSERT_EQ(m.pads.size(), 1u);
         EXPECT_EQ(m.pads[0].pad, "b");
       }},
      {"state", R"({"state":{"params":{"tavisk.on":0}},"state":{"params":{"tavisk.seed":5}}})", true,
       [](const BridgeMessage& m) {
         // The first document named tavisk.on, index 0, and its presence flag must not survive the
         // second.
         EXPECT_FALSE(m.state.paramPresent[0]);
         EXPECT_TRUE(m.state.paramPresent[3]);
       }},
      {"state then a number", R"({"state":{"params":{"tavisk.on":0}},"state":1})", true,
       [](const BridgeMessage& m) {
         // The number 1 is no state document, yet it still discards the one read before.
         EXPECT_FALSE(m.hasState);
         EXPECT_FALSE(m.state.paramPresent[0]);
       }},
      {"stimulus", R"({"stimulus":{"kind":"a"},"stimulus":{}})", true,
       [](const BridgeMessage& m) { EXPECT_EQ(m.stimulusKind, ""); }},
  };
  for (const Case& c : cases) {
    run(c);
  }
}

}  // namespace
}  // namespace quarn
