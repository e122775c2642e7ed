// Guards the state document reader against hostile text; accepted records must write and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "state/state_document.h"

namespace {

using quarn::StateChunk;

// Text that parses becomes a StateChunk, which writeChunk turns back into a document; that
// document is parsed into a second chunk, compared with the first and written again. The
// comparison is not plain equality, because writing normalises some absent or empty fields, and
// compare spells out what each of them must become. Input that does not parse ends the run with no
// further check.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "state_json_fuzz: %s\n", what);
  std::abort();
}

void check(bool condition, const char* what) {
  if (!condition) {
    fail(what);
  }
}

// Comparing bits tells 0.0 from -0.0 and lets a NaN equal itself, neither of which == would do.
bool sameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof(double)) == 0;
}

bool sameText(const char* a, const char* b) {
  return std::strcmp(a, b) == 0;
}

// Writes the document that carries what `chunk` holds, the way the processor
// saves its state.
std::string writeChunk(const StateChunk& chunk) {
  // A bank with an empty id counts as no bank: the writer gets a null pointer, and compare applies
  // the same test.
  const bool hasBank = chunk.bank.present && chunk.bank.id[0] != '\0';
  const quarn::BankStateRef& b = chunk.bank;
  const quarn::BankStateRefOut bank{b.id,       b.bankVersion, b.sha256, b.source,
                                    b.presetId, b.instrument,  b.locator};
  // This holds a pointer into the chunk's own bytes, so the chunk must stay unchanged until the
  // write returns.
  const quarn::AuthoredStateOut authored{chunk.authoredBytes.data(), chunk.authoredBytes.size(),
                                         chunk.authoredVersion};
  return quarn::writeStateJson(chunk.params, chunk.variation, chunk.ccMapPresent ? &chunk.ccMap : nullptr,
                               chunk.samplerAssetFault, chunk.samplerZoneProgram, hasBank ? &bank : nullptr,
                               chunk.padOverridesPresent ? &chunk.padOverrides : nullptr,
                               chunk.authoredPresent ? &authored : nullptr);
}

// What the writer can carry of `first` must come back in `second`.
void compare(const StateChunk& first, const StateChunk& second) {
  for (size_t i = 0; i < quarn::kStateParamCount; ++i) {
    // The writer receives the parameter values without their presence flags, so after one round
    // trip all are present, and those absent before must read as 0.0.
    check(second.paramPresent[i], "a written parameter is absent");
    check(sameBits(second.params[i], first.paramPresent[i] ? first.params[i] : 0.0), "a parameter changed");
  }
  // Any negative variation means none and comes back as -1; 0 is a real value and must survive.
  check(second.variation == (first.variation >= 0 ? first.variation : -1), "variation changed");
  check(second.ccMapPresent == first.ccMapPresent, "CC map presence changed");
  check(!first.ccMapPresent || second.ccMap == first.ccMap, "CC map changed");
  check(second.samplerAssetFault == first.samplerAssetFault, "fault changed");
  check(second.samplerAssetFaultPresent == first.samplerAssetFaultPresent, "fault presence changed");
  // The legacy program is expected to come back with its presence flag clear, even if the first
  // document named it outright.
  const bool program = first.samplerZoneProgram != quarn::SamplerZoneProgram::legacySingleZone;
  check(second.samplerZoneProgram == first.samplerZoneProgram, "zone program changed");
  check(second.samplerZoneProgramPresent == program, "zone program presence changed");
  // A set that was present but empty comes back as absent.
  const bool pads = first.padOverridesPresent && !first.padOverrides.empty();
  check(second.padOverridesPresent == pads, "pad override presence changed");
  check(second.padOverrides == (pads ? first.padOverrides : quarn::SamplerPadOverrides{}),
        "pad overrides changed");
  check(second.authoredPresent == first.authoredPresent, "authored presence changed");
  check(second.authoredBytes == first.authoredBytes, "authored bytes changed");
  check(second.authoredVersion == (first.authoredPresent ? first.authoredVersion : 0),
        "authored version changed");

  const quarn::BankStateRef& a = first.bank;
  const quarn::BankStateRef& b = second.bank;
  if (!(a.present && a.id[0] != '\0')) {
    static const quarn::BankStateRef kNoBank{};
    // The whole object is compared, so stray text in any field fails even when the bank is not
    // marked present.
    check(std::memcmp(&b, &kNoBank, sizeof(b)) == 0, "a bank appeared");
    return;
  }
  check(b.present, "the bank went missing");
  check(sameText(b.id, a.id) && sameText(b.bankVersion, a.bankVersion) && sameText(b.sha256, a.sha256) &&
            sameText(b.locator, a.locator) && sameText(b.instrument, a.instrument) &&
            sameText(b.presetId, a.presetId),
        "a bank text changed");
  // An empty source takes the default "embedded" on the way through, while a non-empty one must
  // come back as it was.
  check(sameText(b.source, a.source[0] != '\0' ? a.source : "embedded"), "the bank source changed");
  // Presence follows the text: a locator that was present but empty reads back as absent, and the
  // preset id below does the same.
  check(b.locatorPresent == (a.locator[0] != '\0'), "locator presence changed");
  check(b.presetIdPresent == (a.presetId[0] != '\0'), "preset presence changed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StateChunk first;
  if (!quarn::parseStateJson(reinterpret_cast<const char*>(data), size, first)) {
    return 0;
  }
  check(first.padOverrides.size() <= quarn::kSamplerPadOverridesMax, "too many pad overrides");
  check(first.authoredBytes.size() <= quarn::kAuthoredStateMaxBytes, "authored state over its limit");
  const std::string text = writeChunk(first);
  StateChunk second;
  check(quarn::parseStateJson(text.data(), text.size(), second), "the written document does not read back");
  compare(first, second);
  // The first write may have normalised the input, but its result must be a fixed point: the
  // second chunk has to give the same bytes.
  check(writeChunk(second) == text, "writing the document again gives another text");
  return 0;
}
