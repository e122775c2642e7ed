// Guards the state document seam: fixed member order on write, whole-or-nothing reads, depth/field limits.
#include "state/state_document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "params/quarn_params.h"
#include "tests/support/exact_text.h"
#include "tests/support/seeded_random.h"

namespace quarn {
namespace {

using test::ExactText;
using test::SeededRandom;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The text goes in by pointer and size, so a NUL byte does not end it: the three bytes "{}" and
// NUL are refused for their trailing byte.
bool readState(const std::string& text, StateChunk& chunk) {
  const ExactText exact(text);
  return parseStateJson(exact.data(), exact.size(), chunk);
}

// Everything writeStateJson takes, with the optional parts as values.
struct StateArgs {
  // These defaults give exactly the numbers in kParamsPrefix, so a case that leaves them alone can
  // build its expected text from that prefix.
  double params[kStateParamCount] = {1, 0, 0, 0};
  // A negative variation is left out of the text, so -1 stands for none.
  int32_t variation = -1;
  std::optional<CcMap> ccMap;
  SamplerAssetDiagnostic fault = SamplerAssetDiagnostic::none;
  SamplerZoneProgram program = SamplerZoneProgram::legacySingleZone;
  std::optional<BankStateRefOut> bank;
  std::optional<SamplerPadOverrides> pads;
  std::optional<AuthoredStateOut> authored;

  // An optional without a value becomes a null pointer, while one that holds an empty value is
  // still passed on. The difference shows in the text: an empty ccMap that was given is written as
  // an empty list, and one that was not given is absent.
  std::string write() const {
    return writeStateJson(params, variation, ccMap ? &*ccMap : nullptr, fault, program,
                          bank ? &*bank : nullptr, pads ? &*pads : nullptr, authored ? &*authored : nullptr);
  }
};

// The binding's other members keep their defaults, which the writer leaves out: the text has only
// "cc" and "path".
CcMap oneBindingMap(uint32_t param, uint8_t cc) {
  CcMap map;
  map.bindings[0].param = param;
  map.bindings[0].cc = cc;
  map.count = 1;
  return map;
}

// Looks up the setting by name and writes the value through the member pointer found there. The
// setting's bit in `flags` marks it as given, so both must be set together. `setting` has to be a
// name the table knows, because the result is used without a check for null.
SamplerPadOverride padWith(const char* key, const char* setting, double value) {
  SamplerPadOverride record;
  record.pad = key;
  const SamplerPadSetting* s = findSamplerPadSetting(setting);
  record.*(s->member) = value;
  record.flags = s->bit;
  return record;
}

// Sets a fixed text field the way the reader does: the text, then zeros.
template <size_t N>
void store(char (&field)[N], const std::string& text) {
  // The length must stay below the field size so that a terminating zero fits. ASSERT leaves only
  // this helper: the calling test runs on with the field unchanged and the failure recorded.
  ASSERT_LT(text.size(), N);
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), text.size());
}

// Compares values as well as presence flags, so a value left behind in a part marked absent is
// noticed too.
void expectSameChunk(const StateChunk& actual, const StateChunk& expected) {
  for (size_t i = 0; i < kStateParamCount; ++i) {
    SCOPED_TRACE(QUARN_PARAMS[i].path);
    EXPECT_EQ(actual.paramPresent[i], expected.paramPresent[i]);
    EXPECT_EQ(actual.params[i], expected.params[i]);
    // -0.0 and 0.0 compare equal, so the sign is checked separately; a reader that loses the minus
    // of "-0" fails here.
    EXPECT_EQ(std::signbit(actual.params[i]), std::signbit(expected.params[i]));
  }
  EXPECT_EQ(actual.variation, expected.variation);
  EXPECT_EQ(actual.ccMapPresent, expected.ccMapPresent);
  EXPECT_EQ(actual.ccMap, expected.ccMap);
  EXPECT_EQ(actual.samplerAssetFault, expected.samplerAssetFault);
  EXPECT_EQ(actual.samplerAssetFaultPresent, expected.samplerAssetFaultPresent);
  EXPECT_EQ(actual.samplerZoneProgram, expected.samplerZoneProgram);
  EXPECT_EQ(actual.samplerZoneProgramPresent, expected.samplerZoneProgramPresent);
  EXPECT_EQ(actual.padOverridesPresent, expected.padOverridesPresent);
  EXPECT_EQ(actual.padOverrides, expected.padOverrides);
  EXPECT_EQ(actual.authoredPresent, expected.authoredPresent);
  EXPECT_EQ(actual.authoredVersion, expected.authoredVersion);
  EXPECT_EQ(actual.authoredBytes, expected.authoredBytes);
  const BankStateRef& a = actual.bank;
  const BankStateRef& e = expected.bank;
  // The whole record is compared byte for byte, including what follows each text's terminator.
  // That is why expected records are filled through store, which clears the rest of the field. The
  // long message names the fields because memcmp only says that something differs.
  EXPECT_EQ(std::memcmp(&a, &e, sizeof(BankStateRef)), 0)
      << "id '" << a.id << "' vs '" << e.id << "', bankVersion '" << a.bankVersion << "' vs '"
      << e.bankVersion << "', sha256 '" << a.sha256 << "' vs '" << e.sha256 << "', source '" << a.source
      << "' vs '" << e.source << "', presetId '" << a.presetId << "' vs '" << e.presetId << "', instrument '"
      << a.instrument << "' vs '" << e.instrument << "', locator '" << a.locator << "' vs '" << e.locator
      << "', flags " << a.locatorPresent << a.present << a.presetIdPresent << " vs " << e.locatorPresent
      << e.present << e.presetIdPresent;
}

// Value and flag go together: a default chunk has no parameter present, and the comparison looks
// at both.
void setParam(StateChunk& chunk, uint32_t index, double value) {
  chunk.params[index] = value;
  chunk.paramPresent[index] = true;
}

// The "params" object is closed but the document is not, so that each case can add its members and
// the last brace.
const std::string kParamsPrefix =
    R"({"params":{"tavisk.on":1,"tavisk.timing":0,"tavisk.velocityRand":0,"tavisk.seed":0})";

// Each case changes one default StateArgs and names the complete text expected, so a member that
// appears without its condition fails as surely as a missing one.
TEST(StateWriter, WritesMembersInTheirFixedOrderOnlyWhenTheirConditionHolds) {
  // Static storage lets the lambdas below use the array without capturing it.
  static const uint8_t kAbc[] = {'a', 'b', 'c'};
  BankStateRefOut fullBank;
  fullBank.id = "bank-1";
  fullBank.bankVersion = "2.0";
  fullBank.sha256 = "ab12";
  fullBank.source = "hosted";
  fullBank.presetId = "preset \"one\"";
  fullBank.instrument = "kit";
  fullBank.locator = "https://example.invalid/a.zip";
  // The text does not follow the order of the assignments above: "locator" comes right after
  // "sha256", and "instrument" comes before "presetId". The quotes in the preset id are written
  // escaped.
  const std::string fullBankText =
      R"(,"bank":{"version":1,"id":"bank-1","bankVersion":"2.0","sha256":"ab12",)"
      R"("locator":"https://example.invalid/a.zip","source":"hosted","instrument":"kit","presetId":"preset \"one\""})";
  // The other fields are not set, so the text has only the version, the id and the source, which
  // falls back to "embedded".
  BankStateRefOut idOnly;
  idOnly.id = "b";
  const struct {
    const char* name;
    std::function<void(StateArgs&)> set;
    std::string expected;
  } cases[] = {
      {"params only", [](StateArgs&) {}, kParamsPrefix + "}"},
      {"shortest numbers and null for non-finite values",
       [](StateArgs& a) {
         // JSON has no NaN, so it is written as null, which the reader then takes as a parameter
         // not given. 1e-7 comes out as "1e-07", with an exponent of two digits.
         a.params[0] = 0.5;
         a.params[1] = kNaN;
         a.params[2] = 1e-7;
         a.params[3] = 65535;
       },
       R"({"params":{"tavisk.on":0.5,"tavisk.timing":null,"tavisk.velocityRand":1e-07,"tavisk.seed":65535}})"},
      {"variation 0 is written", [](StateArgs& a) { a.variation = 0; }, kParamsPrefix + R"(,"variation":0})"},
      {"negative variation is left out", [](StateArgs& a) { a.variation = -3; }, kParamsPrefix + "}"},
      {"an empty map that was given is written", [](StateArgs& a) { a.ccMap = CcMap{}; },
       kParamsPrefix + R"(,"ccMap":{"version":1,"bindings":[]}})"},
      {"a fault from the table", [](StateArgs& a) { a.fault = SamplerAssetDiagnostic::corruptInMemoryAsset; },
       kParamsPrefix + R"(,"samplerAssetFault":"corrupt-in-memory-asset"})"},
      {"a fault outside the table is none",
       [](StateArgs& a) { a.fault = static_cast<SamplerAssetDiagnostic>(7); },
       kParamsPrefix + R"(,"samplerAssetFault":"none"})"},
      {"a zone program writes three members",
       [](StateArgs& a) { a.program = SamplerZoneProgram::velocityRoundRobin; },
       kParamsPrefix + R"(,"samplerZoneAbi":"quarn-dual-stack-sampler/zone-layer/v1","samplerZoneVersion":1,)"
                       R"("samplerZoneProgram":"velocity-round-robin"})"},
      {"a program of 8 or more is legacy",
       [](StateArgs& a) { a.program = static_cast<SamplerZoneProgram>(8); },
       kParamsPrefix + R"(,"samplerZoneAbi":"quarn-dual-stack-sampler/zone-layer/v1","samplerZoneVersion":1,)"
                       R"("samplerZoneProgram":"legacy-single-zone"})"},
      {"pad overrides", [](StateArgs& a) { a.pads = SamplerPadOverrides{padWith("kick", "gain", 2)}; },
       kParamsPrefix + R"(,"sampler":{"v":1,"pads":{"kick":{"gain":2}}}})"},
      {"an empty override set is left out", [](StateArgs& a) { a.pads = SamplerPadOverrides{}; },
       kParamsPrefix + "}"},
      {"every bank field in its order", [&](StateArgs& a) { a.bank = fullBank; },
       kParamsPrefix + fullBankText + "}"},
      {"a bank without a source is embedded", [&](StateArgs& a) { a.bank = idOnly; },
       kParamsPrefix + R"(,"bank":{"version":1,"id":"b","source":"embedded"}})"},
      {"a bank source is written as given",
       [&](StateArgs& a) {
         // The writer does not check the source against the known names; the reader does that. An
         // empty locator is left out just like one that was not given.
         a.bank = idOnly;
         a.bank->source = "elsewhere";
         a.bank->locator = "";
       },
       kParamsPrefix + R"(,"bank":{"version":1,"id":"b","source":"elsewhere"}})"},
      {"a bank with an empty id is left out",
       [&](StateArgs& a) {
         // Every other field is filled in, which shows that the id alone decides whether a bank is
         // written.
         a.bank = fullBank;
         a.bank->id = "";
       },
       kParamsPrefix + "}"},
      {"a bank with a null id is left out",
       [&](StateArgs& a) {
         a.bank = fullBank;
         a.bank->id = nullptr;
       },
       kParamsPrefix + "}"},
      {"authored bytes",
       [](StateArgs& a) {
         // Three bytes fill one base64 group, so "abc" becomes "YWJj" without padding. The version
         // is signed and written as it is.
         a.authored = AuthoredStateOut{kAbc, 3, -7};
       },
       kParamsPrefix + R"(,"authoredState":{"v":-7,"bytes":"YWJj"}})"},
      {"authored state without bytes is left out",
       [](StateArgs& a) {
         // Pointer and size must both hold something; this case has the pointer without bytes, and
         // the next has a size without a pointer.
         a.authored = AuthoredStateOut{kAbc, 0, 1};
       },
       kParamsPrefix + "}"},
      {"authored state without a pointer is left out",
       [](StateArgs& a) {
         a.authored = AuthoredStateOut{nullptr, 3, 1};
       },
       kParamsPrefix + "}"},
      {"all members together",
       [&](StateArgs& a) {
         // With every part set at once, the expected text fixes the order between members, which
         // the cases above cannot show. One byte of `kAbc` gives "YQ==", a base64 group with two
         // padding signs.
         a.variation = 19;
         a.ccMap = oneBindingMap(kParamTiming, 74);
         a.fault = SamplerAssetDiagnostic::unsupportedStereoSource;
         a.program = SamplerZoneProgram::voiceLimitSteal;
         a.pads = SamplerPadOverrides{padWith("k", "muted", 1)};
         a.bank = idOnly;
         a.authored = AuthoredStateOut{kAbc, 1, 2};
       },
       kParamsPrefix +
           R"(,"variation":19,"ccMap":{"version":1,"bindings":[{"cc":74,"path":"tavisk.timing"}]},)"
           R"("samplerAssetFault":"unsupported-stereo-source",)"
           R"("samplerZoneAbi":"quarn-dual-stack-sampler/zone-layer/v1","samplerZoneVersion":1,)"
           R"("samplerZoneProgram":"voice-limit-steal","sampler":{"v":1,"pads":{"k":{"muted":1}}},)"
           R"("bank":{"version":1,"id":"b","source":"embedded"},"authoredState":{"v":2,"bytes":"YQ=="}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StateArgs args;
    c.set(args);
    EXPECT_EQ(args.write(), c.expected);
  }
}

// `expect` receives a default chunk and makes only the changes the text should cause. Whatever a
// case does not mention must therefore still have its default after reading, so a case with an
// empty function means that nothing at all is stored.
TEST(StateReader, ReadsValidDocumentsIntoExactRecords) {
  const std::string defaults = kParamsPrefix + "}";
  const struct {
    const char* name;
    std::string text;
    std::function<void(StateChunk&)> expect;
  } cases[] = {
      {"empty object", "{}", [](StateChunk&) {}},
      {"white space between all tokens",
       " \t\r\n{ \"params\" :\n{ \"tavisk.seed\" : 12 ,\t\"tavisk.on\":0 } }\r\n ",
       [](StateChunk& c) {
         // The members come in another order than the writer uses, and the parameters that are
         // absent stay marked as not present.
         setParam(c, kParamSeed, 12);
         setParam(c, kParamOn, 0);
       }},
      {"params: literals, numbers and ignored values",
       R"({"params":{"tavisk.on":true,"tavisk.timing":"0.5","tavisk.velocityRand":null,"tavisk.seed":false,)"
       R"("tavisk.other":3,"Tavisk.on":4,"x":{"y":[1]}}})",
       [](StateChunk& c) {
         // true and false count as 1 and 0. A number inside a string and a null are passed over
         // and leave their parameters absent. Names must match in case, so "Tavisk.on" with its 4
         // does not replace the 1.
         setParam(c, kParamOn, 1);
         setParam(c, kParamSeed, 0);
       }},
      {"params: a later duplicate wins and members may repeat",
       R"({"params":{"tavisk.timing":0.25},"params":{"tavisk.timing":-0,"tavisk.timing":0.75}})",
       [](StateChunk& c) { setParam(c, kParamTiming, 0.75); }},
      {"params: non-finite values are not taken",
       R"({"params":{"tavisk.on":null,"tavisk.timing":1e999,"tavisk.velocityRand":nan,"tavisk.seed":-0}})",
       [](StateChunk& c) { setParam(c, kParamSeed, -0.0); }},
      {"variation truncates toward zero", R"({"variation":2.9})", [](StateChunk& c) { c.variation = 2; }},
      {"negative variation is kept", R"({"variation":-3})", [](StateChunk& c) { c.variation = -3; }},
      {"variation saturates", R"({"variation":1e20})", [](StateChunk& c) { c.variation = INT32_MAX; }},
      {"variation saturates below", R"({"variation":-1e20})", [](StateChunk& c) { c.variation = INT32_MIN; }},
      {"variation NaN is 0", R"({"variation":nan})", [](StateChunk& c) { c.variation = 0; }},
      {"ccMap list", R"({"ccMap":[{"cc":74,"path":"tavisk.timing"}]})",
       [](StateChunk& c) {
         // The bare list is accepted as well as the object with "bindings" that the writer
         // produces.
         c.ccMap = oneBindingMap(kParamTiming, 74);
         c.ccMapPresent = true;
       }},
      {"ccMap object with an empty list", R"({"ccMap":{"version":1,"bindings":[]}})",
       [](StateChunk& c) { c.ccMapPresent = true; }},
      {"ccMap object without a list", R"({"ccMap":{"version":1}})", [](StateChunk&) {}},
      {"ccMap of another shape is skipped", R"({"ccMap":"none"})", [](StateChunk&) {}},
      {"samplerAssetFault name", R"({"samplerAssetFault":"moved-in-memory-asset"})",
       [](StateChunk& c) {
         // A known name sets both the fault and its flag. "none" and unknown names leave the flag
         // off, and an unknown name even clears a fault read earlier in the same document.
         c.samplerAssetFault = SamplerAssetDiagnostic::movedInMemoryAsset;
         c.samplerAssetFaultPresent = true;
       }},
      {"samplerAssetFault none", R"({"samplerAssetFault":"none"})", [](StateChunk&) {}},
      {"samplerAssetFault unknown clears an earlier one",
       R"({"samplerAssetFault":"missing-in-memory-asset","samplerAssetFault":"lost"})", [](StateChunk&) {}},
      {"samplerZoneProgram name", R"({"samplerZoneProgram":"key-zones-pitch","samplerZoneAbi":5})",
       [](StateChunk& c) {
         // "samplerZoneAbi" is a number here where the writer puts a text, and the document still
         // loads: the reader takes the program from its name alone.
         c.samplerZoneProgram = SamplerZoneProgram::keyZonesPitch;
         c.samplerZoneProgramPresent = true;
       }},
      {"samplerZoneProgram legacy is present", R"({"samplerZoneProgram":"legacy-single-zone"})",
       [](StateChunk& c) { c.samplerZoneProgramPresent = true; }},
      {"samplerZoneProgram unknown changes nothing",
       R"({"samplerZoneProgram":"one-shot-drum","samplerZoneProgram":"One-shot-drum"})",
       [](StateChunk& c) {
         // The second name differs only in its capital letter and is unknown. The first one stays,
         // unlike with "samplerAssetFault", where an unknown name clears the earlier value.
         c.samplerZoneProgram = SamplerZoneProgram::oneShotDrum;
         c.samplerZoneProgramPresent = true;
       }},
      {"sampler v1", R"({"sampler":{"pads":{"kick":{"gain":2}},"extra":[1],"v":1}})",
       [](StateChunk& c) {
         // "v" comes after "pads", so the reader cannot decide about the pads until the object
         // ends. Of repeated "v" members the last one counts, as a later case with 1 and then 1.5
         // shows.
         c.padOverrides = {padWith("kick", "gain", 2)};
         c.padOverridesPresent = true;
       }},
      {"sampler v1 with 257 pads is present and empty",
       [] {
         // Builds pads "p0" to "p256", one more than 256, in a function called on the spot so that
         // the table can hold the result. The whole set is dropped instead of being cut short, but
         // the flag still says that a sampler member was there.
         std::string t = R"({"sampler":{"v":1,"pads":{)";
         for (int i = 0; i < 257; ++i) {
           t += (i ? "," : "") + std::string("\"p") + std::to_string(i) + R"(":{"pan":1})";
         }
         return t + "}}}";
       }(),
       [](StateChunk& c) { c.padOverridesPresent = true; }},
      {"sampler with another v is ignored", R"({"sampler":{"v":2,"pads":{"kick":{"gain":2}}}})",
       [](StateChunk&) {}},
      {"sampler without v is ignored", R"({"sampler":{"pads":{"kick":{"gain":2}}}})", [](StateChunk&) {}},
      {"sampler whose last v is not 1 is ignored",
       R"({"sampler":{"v":1,"pads":{"kick":{"gain":2}},"v":1.5}})", [](StateChunk&) {}},
      {"sampler pads of another shape", R"({"sampler":{"v":1,"pads":[{"kick":{}}]}})", [](StateChunk&) {}},
      {"sampler of another shape is skipped", R"({"sampler":[1]})", [](StateChunk&) {}},
      {"authored state", R"({"authoredState":{"bytes":"YWJj","v":3.9}})",
       [](StateChunk& c) {
         // The version 3.9 is cut to 3, as with the variation. The bytes may come before the
         // version.
         c.authoredBytes = {'a', 'b', 'c'};
         c.authoredVersion = 3;
         c.authoredPresent = true;
       }},
      {"authored state without v has version 0", R"({"authoredState":{"bytes":"YQ=="}})",
       [](StateChunk& c) {
         // The version is left at its default of 0 while the bytes alone make the state present.
         c.authoredBytes = {'a'};
         c.authoredPresent = true;
       }},
      {"authored state with bad base64 is ignored",
       R"({"authoredState":{"v":1,"bytes":"YQ="},"variation":1})", [](StateChunk& c) { c.variation = 1; }},
      {"authored state with empty bytes is ignored", R"({"authoredState":{"v":1,"bytes":""}})",
       [](StateChunk&) {}},
      {"authored bytes of another shape are skipped", R"({"authoredState":{"v":1,"bytes":["YWJj"]}})",
       [](StateChunk&) {}},
      {"bank with every field",
       R"({"bank":{"version":1,"id":"b1","bankVersion":"2","sha256":"not-hex",)"
       R"("locator":"/l","source":"user-folder","instrument":"i","presetId":"p"}})",
       [](StateChunk& c) {
         // "not-hex" is stored as it stands: the reader checks only the length of "sha256", not
         // its form. Code that uses it as a pin has to check it itself.
         store(c.bank.id, "b1");
         store(c.bank.bankVersion, "2");
         store(c.bank.sha256, "not-hex");
         store(c.bank.locator, "/l");
         store(c.bank.source, "user-folder");
         store(c.bank.instrument, "i");
         store(c.bank.presetId, "p");
         c.bank.present = c.bank.locatorPresent = c.bank.presetIdPresent = true;
       }},
      {"bank with an unknown source keeps the id", R"({"bank":{"id":"b1","source":"Hosted","locator":5}})",
       [](StateChunk& c) {
         // The source names match in case, so "Hosted" leaves the source field empty, and the
         // number given as locator is passed over. Neither costs the reference its id.
         store(c.bank.id, "b1");
         c.bank.present = true;
       }},
      {"bank without an id stores nothing", R"({"bank":{"source":"hosted","locator":"/l"}})",
       [](StateChunk&) {}},
      {"bank with an empty id stores nothing", R"({"bank":{"id":"","locator":"/l"}})", [](StateChunk&) {}},
      {"bank id cut at a NUL byte", std::string("{\"bank\":{\"id\":\"ab\0cd\"}}", 23),
       [](StateChunk& c) {
         // The explicit length of 23 keeps the NUL inside the text; without it the string would
         // end at that byte. The field is a zero-terminated array, so only "ab" can be seen in it.
         store(c.bank.id, "ab");
         c.bank.present = true;
       }},
      {"bank of another shape is skipped", R"({"bank":"b1"})", [](StateChunk&) {}},
      {"unknown members of any shape are skipped",
       R"({"future":{"a":[1,2,{"b":null}],"c":"\"}"},"n":-1.5e3,"t":true,"f":false,"z":null,"s":"x"})",
       [](StateChunk&) {}},
      {"the writer's own text", defaults,
       [](StateChunk& c) {
         // The default text names all parameters, so the zeros are marked present here, in
         // contrast to the empty object in the first case.
         setParam(c, kParamOn, 1);
         for (uint32_t i = 1; i < kStateParamCount; ++i) {
           setParam(c, i, 0);
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StateChunk chunk;
    // A case that fails to parse ends the test here, since comparing the chunk afterwards would
    // say nothing.
    ASSERT_TRUE(readState(c.text, chunk));
    StateChunk expected;
    c.expect(expected);
    expectSameChunk(chunk, expected);
  }
}

TEST(StateReader, RejectsInvalidDocumentsWhole) {
  // A syntax error anywhere refuses the document, even inside a member whose value would otherwise
  // be ignored. A wrong type is refused for "params", "variation", "samplerAssetFault" and
  // "samplerZoneProgram", whereas "ccMap", "sampler" and "bank" of another shape are skipped, as
  // the test above shows. White space after the end is limited to what JSON allows, so a form feed
  // counts as a trailing byte.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty text", ""},
      {"white space only", " \n"},
      {"an array", "[]"},
      {"a second object", "{} {}"},
      {"a trailing byte", "{}x"},
      {"a trailing form feed", "{}\f"},
      {"a trailing NUL", std::string("{}\0", 3)},
      {"object not closed", R"({"variation":1)"},
      {"missing comma", R"({"a":1 "b":2})"},
      {"trailing comma", R"({"a":1,})"},
      {"missing colon", R"({"a" 1})"},
      {"key not a string", R"({a:1})"},
      {"unterminated string", R"({"a":"b})"},
      {"params not an object", R"({"params":5})"},
      {"params as a list", R"({"params":[1]})"},
      {"param bare word beginning with t", R"({"params":{"tavisk.on":tru}})"},
      {"param word beginning with t run on", R"({"params":{"tavisk.on":trueish}})"},
      {"param bare word beginning with f", R"({"params":{"tavisk.on":fals}})"},
      {"param bare word", R"({"params":{"tavisk.on":on}})"},
      {"variation as a string", R"({"variation":"2"})"},
      {"variation as null", R"({"variation":null})"},
      {"fault as a number", R"({"samplerAssetFault":1})"},
      {"program as null", R"({"samplerZoneProgram":null})"},
      {"ccMap with a path that is a number", R"({"ccMap":[{"cc":1,"path":1}]})"},
      {"ccMap not closed", R"({"ccMap":{"bindings":[]})"},
      {"sampler v as a string", R"({"sampler":{"v":"1","pads":{}}})"},
      {"sampler pads not closed", R"({"sampler":{"v":1,"pads":{"a":{"gain":1}}})"},
      {"sampler pads missing a colon", R"({"sampler":{"v":1,"pads":{"a" {}}}})"},
      {"authored v as a string", R"({"authoredState":{"v":"1","bytes":"YQ=="}})"},
      {"authored bytes not terminated", R"({"authoredState":{"bytes":"YQ==}})"},
      {"bank trailing comma", R"({"bank":{"id":"b1",}})"},
      {"bank bare word", R"({"bank":{"id":b1}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StateChunk chunk;
    // Only the answer is checked. What the chunk holds after a refusal is not compared, so callers
    // should not use it.
    EXPECT_FALSE(readState(c.text, chunk));
  }
}

// For example, arrays(2, "0") gives "[[0]]"; with empty `inner` the innermost array is empty.
std::string arrays(int levels, const char* inner) {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

TEST(StateReader, SkipsNestingUpToDepth32AndFailsBeyond) {
  // The value of a top-level member is at depth 1, so 31 arrays around a number put the number at
  // depth 32, and 32 arrays put it one too deep. An empty array has nothing inside, so 32 of them
  // still pass. Inside "params" the count goes on, which leaves room for 30 arrays; inside "bank",
  // "sampler" and "authoredState" 31 still fit.
  const struct {
    const char* name;
    std::string text;
    bool valid;
  } cases[] = {
      {"top-level member: number at depth 32", R"({"x":)" + arrays(31, "0") + "}", true},
      {"top-level member: number at depth 33", R"({"x":)" + arrays(32, "0") + "}", false},
      {"top-level member: empty array at depth 32", R"({"x":)" + arrays(32, "") + "}", true},
      {"top-level member: empty array at depth 33", R"({"x":)" + arrays(33, "") + "}", false},
      {"inside params: number at depth 32", R"({"params":{"x":)" + arrays(30, "0") + "}}", true},
      {"inside params: number at depth 33", R"({"params":{"x":)" + arrays(31, "0") + "}}", false},
      {"inside bank", R"({"bank":{"x":)" + arrays(31, "0") + R"(,"id":"b"}})", true},
      {"inside bank, one deeper", R"({"bank":{"x":)" + arrays(32, "0") + R"(,"id":"b"}})", false},
      {"inside sampler", R"({"sampler":{"x":)" + arrays(31, "0") + "}}", true},
      {"inside sampler, one deeper", R"({"sampler":{"x":)" + arrays(32, "0") + "}}", false},
      {"inside authoredState", R"({"authoredState":{"x":)" + arrays(31, "0") + "}}", true},
      {"inside authoredState, one deeper", R"({"authoredState":{"x":)" + arrays(32, "0") + "}}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StateChunk chunk;
    EXPECT_EQ(readState(c.text, chunk), c.valid);
  }
  // Nested objects: {"a":{"a":...0}} with the number at depth 32, then 33.
  for (const int levels : {31, 32}) {
    // Objects must count like arrays. With 31 levels the number is at depth 32 and the text is
    // valid; with 32 levels it is refused.
    SCOPED_TRACE(levels);
    std::string text = "{\"x\":";
    for (int i = 0; i < levels; ++i) {
      text += "{\"a\":";
    }
    // One closing brace more than `levels`, because the outer object with "x" has to be closed
    // too.
    text += "0" + std::string(static_cast<size_t>(levels) + 1, '}');
    StateChunk chunk;
    EXPECT_EQ(readState(text, chunk), levels == 31);
  }
}

// Each pair gives the longest text that fits and the shortest that does not. A text that is too
// long is dropped, never cut: an id of 128 bytes would need a field of 129 with its terminator.
TEST(StateReader, BankFieldsAreKeptOnlyBelowTheirSizes) {
  const struct {
    const char* key;
    size_t length;
    bool kept;
  } cases[] = {
      {"id", 127, true},      {"id", 128, false},      {"bankVersion", 31, true}, {"bankVersion", 32, false},
      {"sha256", 64, true},   {"sha256", 65, false},   {"locator", 1023, true},   {"locator", 1024, false},
      {"presetId", 63, true}, {"presetId", 64, false}, {"instrument", 63, true},  {"instrument", 64, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " of " + std::to_string(c.length));
    const std::string value(c.length, 'v');
    const std::string key = c.key;
    // The id and the locator are in every document except where they are themselves the key under
    // test, so no key appears twice. Their presence shows that dropping one field leaves the
    // others alone.
    std::string text = R"({"bank":{"source":"hosted")";
    text += key == "id" ? "" : R"(,"id":"bank-1")";
    text += key == "locator" ? "" : R"(,"locator":"/banks/one")";
    text += ",\"" + key + "\":\"" + value + "\"}}";
    StateChunk chunk;
    ASSERT_TRUE(readState(text, chunk));
    StateChunk expected;
    BankStateRef& bank = expected.bank;
    // The id is the one field whose loss takes the others with it, so the expected chunk stays at
    // its defaults although source and locator were valid.
    if (key == "id" && !c.kept) {
      expectSameChunk(chunk, expected);  // an over-long id drops the whole reference
      continue;
    }
    store(bank.id, key == "id" ? value : "bank-1");
    store(bank.source, "hosted");
    // A locator that is too long leaves the field empty and its flag off, as if the document had
    // none.
    store(bank.locator, key == "locator" ? (c.kept ? value : "") : "/banks/one");
    bank.present = true;
    bank.locatorPresent = key != "locator" || c.kept;
    // For the remaining fields nothing needs to be set when the text was too long, since an empty
    // field and a flag that is off are already the defaults.
    if (c.kept) {
      if (key == "bankVersion")
        store(bank.bankVersion, value);
      if (key == "sha256")
        store(bank.sha256, value);
      if (key == "presetId")
        store(bank.presetId, value);
      if (key == "instrument")
        store(bank.instrument, value);
      bank.presetIdPresent = key == "presetId";
    }
    expectSameChunk(chunk, expected);
  }
}

TEST(StateReader, AuthoredStateOverOneMebibyteIsIgnoredAndTheRestStillLoads) {
  // The limit itself is still accepted; one byte more is not. The limit applies to the decoded
  // bytes, not to the longer base64 text.
  for (const size_t size : {kAuthoredStateMaxBytes, kAuthoredStateMaxBytes + 1}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
      // As 7 is odd, the low byte of i * 7 goes through all 256 values before it repeats, so the
      // base64 text covers every byte.
      bytes[i] = static_cast<uint8_t>(i * 7);
    }
    std::string text = R"({"authoredState":{"v":4,"bytes":")";
    base64Append(text, bytes.data(), bytes.size());
    // "params" follows the authored state on purpose: the reader must get past the oversized text
    // and still take the seed.
    text += R"("},"params":{"tavisk.seed":5}})";
    StateChunk chunk;
    ASSERT_TRUE(readState(text, chunk));
    StateChunk expected;
    setParam(expected, kParamSeed, 5);
    if (size <= kAuthoredStateMaxBytes) {
      expected.authoredBytes = bytes;
      expected.authoredVersion = 4;
      expected.authoredPresent = true;
    }
    // In the oversized round the expected version is also 0: the 4 in the text must not be kept
    // without its bytes.
    expectSameChunk(chunk, expected);
  }
}

TEST(StateObjectWalker, OutsideOrdinaryDepthZeroItOnlyChecksSyntaxAndStopsAfterTheObject) {
  // "variation" has the wrong type, which makes visible whether the members are interpreted: a
  // plain syntax check accepts it and a real read refuses it. The text after the closing brace
  // shows where the walker stops.
  const std::string text = R"({"params":{"tavisk.on":0},"variation":"not read","bank":{"id":"b"}} ,rest)";
  const struct {
    const char* name;
    bool withChunk;
    int depth;
  } cases[] = {{"no chunk", false, 0}, {"chunk at depth 1", true, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ExactText exact(text);
    // The reader holds pointers into `exact`, which therefore has to stay alive as long as the
    // reader is used.
    Reader reader{exact.begin(), exact.end()};
    StateChunk chunk;
    ASSERT_TRUE(parseObject(reader, c.withChunk ? &chunk : nullptr, c.depth, false));
    // The position is directly behind the closing brace; even the space after it is left for the
    // caller. Checking that nothing follows a document is thus not done by this function.
    EXPECT_EQ(std::string(reader.pos, reader.end), " ,rest");
    // The chunk stays at its defaults in both cases, although the text names a parameter and a
    // bank.
    expectSameChunk(chunk, StateChunk{});
  }
  // An embedded document at depth 0 is read like a whole one.
  const ExactText exact(text);
  Reader reader{exact.begin(), exact.end()};
  StateChunk chunk;
  EXPECT_FALSE(parseObject(reader, &chunk, 0, false));  // "variation" must be a number
}

TEST(StateNames, RecogniseExactlyTheirTables) {
  // `value` is legacySingleZone for every name that is not a program, null and the empty text
  // included. The value alone cannot tell an unknown name from the legacy one; that takes
  // samplerZoneProgramNameKnown.
  const struct {
    const char* name;
    bool source;
    bool program;
    SamplerZoneProgram value;
  } cases[] = {
      {"embedded", true, false, SamplerZoneProgram::legacySingleZone},
      {"module-relative", true, false, SamplerZoneProgram::legacySingleZone},
      {"user-folder", true, false, SamplerZoneProgram::legacySingleZone},
      {"hosted", true, false, SamplerZoneProgram::legacySingleZone},
      {"Hosted", false, false, SamplerZoneProgram::legacySingleZone},
      {"legacy-single-zone", false, true, SamplerZoneProgram::legacySingleZone},
      {"one-shot-drum", false, true, SamplerZoneProgram::oneShotDrum},
      {"looped-pad-release", false, true, SamplerZoneProgram::loopedPadRelease},
      {"velocity-round-robin", false, true, SamplerZoneProgram::velocityRoundRobin},
      {"key-zones-pitch", false, true, SamplerZoneProgram::keyZonesPitch},
      {"stereo-multi-mic", false, true, SamplerZoneProgram::stereoMultiMic},
      {"choke-and-sustain", false, true, SamplerZoneProgram::chokeAndSustain},
      {"voice-limit-steal", false, true, SamplerZoneProgram::voiceLimitSteal},
      {"voice-limit", false, false, SamplerZoneProgram::legacySingleZone},
      {"", false, false, SamplerZoneProgram::legacySingleZone},
      {nullptr, false, false, SamplerZoneProgram::legacySingleZone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    EXPECT_EQ(bankSourceNameKnown(c.name), c.source);
    EXPECT_EQ(samplerZoneProgramNameKnown(c.name), c.program);
    // Asked even for unknown names, to hold the fallback to the legacy program.
    EXPECT_EQ(samplerZoneProgramFromName(c.name), c.value);
  }
}

TEST(StateNames, ABankReferenceResolvesToNotContainedOnlyWithAnId) {
  StateChunk named;
  ASSERT_TRUE(readState(R"({"bank":{"id":"b1"}})", named));
  EXPECT_EQ(resolveBankStateRef(named, nullptr), kBankRecallNotContained);
  StateChunk presentWithoutId;
  // The flag alone is not enough: with an empty id the reference resolves to 0, just like a chunk
  // without any bank.
  presentWithoutId.bank.present = true;
  EXPECT_EQ(resolveBankStateRef(presentWithoutId, nullptr), 0);
  EXPECT_EQ(resolveBankStateRef(StateChunk{}, nullptr), 0);
}

// A value of the round-trip property: any finite bit pattern, or a small
// number with few fraction digits.
double randomFinite(SeededRandom& rng) {
  // The other kind of value is a whole number up to 65535 divided by 1 to 4, for example 10 / 4 =
  // 2.5. Non-finite values are left out because they are written as null and could not be read
  // back.
  const double value = rng.finiteBits();
  return rng.chance(50) ? value : static_cast<double>(rng.below(65536)) / (1 + rng.below(4));
}

// Up to `maxLength` bytes, quotes, backslashes and UTF-8 among them.
std::string randomText(SeededRandom& rng, size_t maxLength) {
  static const char kBytes[] = {'a', 'Z', '9', '"', '\\', '/', ' ', '\t', '\xc3', '\xa9', '-', '.'};
  // The length is drawn from 0 to `maxLength` inclusive, so empty texts occur as well.
  std::string out(rng.below(static_cast<uint32_t>(maxLength) + 1), ' ');
  for (char& c : out) {
    // The two bytes of the UTF-8 character are drawn one by one, so they also turn up alone or in
    // the wrong order; the writer and reader must pass them through unchanged. NUL is not among
    // the bytes, because the reader cuts bank texts there.
    c = kBytes[rng.below(sizeof(kBytes))];
  }
  return out;
}

TEST(StateRoundTrip, WritingReadingAndWritingAgainGivesTheSameTextAndRecord) {
  static const char* const kSources[] = {"embedded", "module-relative", "user-folder", "hosted"};
  // A fixed seed makes every run draw the same rounds, so the round number in a failure is enough
  // to find it again.
  SeededRandom rng(0x5EED0002);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    StateArgs args;
    StateChunk expected;
    for (uint32_t i = 0; i < kStateParamCount; ++i) {
      args.params[i] = randomFinite(rng);
      setParam(expected, i, args.params[i]);
    }
    if (rng.chance(70)) {
      // Mostly small values, otherwise the top 31 bits of a 64-bit number. These never turn
      // negative as an int32_t, which matters because the writer leaves out negative variations.
      args.variation = static_cast<int32_t>(rng.chance(90) ? rng.below(20) : rng.next() >> 33);
      expected.variation = args.variation;
    }
    if (rng.chance(50)) {
      CcMap map;
      // Covers both ends, from an empty map to one with every slot in use.
      map.count = rng.below(kCcMapMaxBindings + 1);
      for (uint32_t i = 0; i < map.count; ++i) {
        CcBinding& b = map.bindings[i];
        b.param = rng.below(kParamCount);
        b.cc = static_cast<uint8_t>(rng.below(128));
        b.channel = static_cast<uint8_t>(rng.below(17));
        b.curve = static_cast<uint8_t>(rng.below(4));
        b.enabled = rng.chance(50);
        b.hasMax = rng.chance(30);
        // Without `hasMax` the maximum stays 0, since the text then carries no value from which
        // the reader could restore it.
        b.max = b.hasMax ? randomFinite(rng) : 0;
      }
      args.ccMap = map;
      expected.ccMap = map;
      expected.ccMapPresent = true;
    }
    if (rng.chance(30)) {
      // Five consecutive codes, each of which the reader must recognise by name. The value `none`
      // is left to the other rounds, as it would not set the presence flag.
      const uint32_t code = rng.below(5);
      args.fault = static_cast<SamplerAssetDiagnostic>(0x53410001 + code);
      expected.samplerAssetFault = args.fault;
      expected.samplerAssetFaultPresent = true;
    }
    if (rng.chance(30)) {
      // Draws programs 1 to 7. The legacy program is 0 and the default, for which the writer puts
      // nothing in the text, so the flag expected here would be wrong for it.
      args.program = static_cast<SamplerZoneProgram>(1 + rng.below(7));
      expected.samplerZoneProgram = args.program;
      expected.samplerZoneProgramPresent = true;
    }
    if (rng.chance(40)) {
      SamplerPadOverrides pads;
      for (uint32_t i = 0, n = 1 + rng.below(5); i < n; ++i) {
        // Gives whole numbers from -24 to 24.
        SamplerPadOverride record = padWith("", "transpose", static_cast<double>(rng.below(49)) - 24);
        // The index in front keeps the keys of one set distinct even when the random parts are
        // equal. It is a single digit here, so the first character already differs.
        record.pad = std::to_string(i) + randomText(rng, 20);
        if (rng.chance(50)) {
          // The second setting needs its bit beside the value, added to the one from padWith;
          // frequencies run from 20 to 20000.
          record.flags |= kPadFilterHz;
          record.filterHz = 20 + rng.below(19981);
        }
        pads.push_back(std::move(record));
      }
      args.pads = pads;
      expected.padOverrides = pads;
      expected.padOverridesPresent = true;
    }
    // Texts the reader keeps whole, so that the record can be compared byte for byte.
    std::string id = "b" + randomText(rng, 120), version = randomText(rng, 31), sha = randomText(rng, 64),
                locator = randomText(rng, 1000), instrument = randomText(rng, 63),
                preset = randomText(rng, 63);
    const char* source = kSources[rng.below(4)];
    // The id starts with "b" because a bank with an empty id would not be written. The other texts
    // may be empty, and each stays below the size of its field.
    if (rng.chance(40)) {
      // This record holds only pointers, so the strings are declared outside the branch and live
      // until the text is written.
      args.bank = BankStateRefOut{id.c_str(),     version.c_str(),    sha.c_str(),    source,
                                  preset.c_str(), instrument.c_str(), locator.c_str()};
      BankStateRef& bank = expected.bank;
      store(bank.id, id);
      store(bank.bankVersion, version);
      store(bank.sha256, sha);
      store(bank.source, source);
      store(bank.presetId, preset);
      store(bank.instrument, instrument);
      store(bank.locator, locator);
      bank.present = true;
      // Empty texts are left out by the writer, so the flag depends on the drawn length.
      bank.locatorPresent = !locator.empty();
      bank.presetIdPresent = !preset.empty();
    }
    std::vector<uint8_t> authored(rng.below(40));
    for (uint8_t& byte : authored) {
      byte = static_cast<uint8_t>(rng.next());
    }
    // State without bytes is never written, so an empty draw counts as no state. The vector stands
    // outside the branch because the record points into it.
    if (rng.chance(30) && !authored.empty()) {
      // Takes the low 32 bits as a signed number, so negative versions are drawn too.
      const auto version32 = static_cast<int32_t>(static_cast<uint32_t>(rng.next()));
      args.authored = AuthoredStateOut{authored.data(), authored.size(), version32};
      expected.authoredBytes = authored;
      expected.authoredVersion = version32;
      expected.authoredPresent = true;
    }

    const std::string text = args.write();
    StateChunk read;
    ASSERT_TRUE(readState(text, read)) << text;
    // Compares against the record built beside the arguments, not against anything derived from
    // the text, so an error shared by both writes cannot hide.
    expectSameChunk(read, expected);

    // Filled only from what was read. A part that the reader lost or changed without the
    // comparison noticing would show up as a difference in the second text.
    StateArgs again;
    std::copy(std::begin(read.params), std::end(read.params), again.params);
    again.variation = read.variation;
    if (read.ccMapPresent)
      again.ccMap = read.ccMap;
    // Fault and program need no presence check: when absent they hold `none` and the legacy
    // program, which the writer leaves out.
    again.fault = read.samplerAssetFault;
    again.program = read.samplerZoneProgram;
    if (read.padOverridesPresent)
      again.pads = read.padOverrides;
    if (read.bank.present) {
      const BankStateRef& b = read.bank;
      // Fields that were absent are now empty texts instead of null pointers, and the text must
      // come out the same. The pointers lead into `read`, which outlives the write.
      again.bank =
          BankStateRefOut{b.id, b.bankVersion, b.sha256, b.source, b.presetId, b.instrument, b.locator};
    }
    if (read.authoredPresent) {
      again.authored =
          AuthoredStateOut{read.authoredBytes.data(), read.authoredBytes.size(), read.authoredVersion};
    }
    // Exact equality also covers the numbers: a value that changed its digits on the way through
    // would differ here.
    EXPECT_EQ(again.write(), text);
  }
}

}  // namespace
}  // namespace quarn
