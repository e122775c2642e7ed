// Guards the pad-override reader against hostile text; every accepted set must write and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "banks/pad_overrides.h"

namespace {

// Text that parses is first held to the engine's limits record by record, then written, parsed
// into a fresh set and written once more. Both the two sets and the two texts must match. Any
// mismatch ends in fail, which prints the reason and aborts so that the fuzzer keeps the input.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "pad_overrides_json_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quarn::SamplerPadOverrides overrides;
  if (!quarn::parseSamplerPadOverridesJson(reinterpret_cast<const char*>(data), size, overrides)) {
    // The target started empty, so anything in it now was left behind by the failed parse.
    if (!overrides.empty()) {
      fail("a rejected map changed the target");
    }
    return 0;
  }
  if (overrides.size() > quarn::kSamplerPadOverridesMax) {
    fail("more records than a set may hold");
  }
  for (const quarn::SamplerPadOverride& record : overrides) {
    if (record.pad.empty() || record.pad.size() > quarn::kSamplerPadKeyMaxBytes || record.flags == 0) {
      fail("a record that the engine would refuse was kept");
    }
    for (const quarn::SamplerPadSetting& setting : quarn::kSamplerPadSettings) {
      // A member counts only when its bit is set in flags; the value of an unset one is not
      // judged.
      if ((record.flags & setting.bit) != 0 &&
          !quarn::samplerPadSettingAccepts(setting, record.*(setting.member))) {
        fail("a setting outside its range or form was kept");
      }
    }
  }
  std::string text;
  quarn::writeSamplerPadOverridesJson(text, overrides);
  quarn::SamplerPadOverrides again;
  if (!quarn::parseSamplerPadOverridesJson(text.data(), text.size(), again)) {
    fail("the written map does not read back");
  }
  if (again != overrides) {
    fail("the written map reads back different");
  }
  std::string rewritten;
  quarn::writeSamplerPadOverridesJson(rewritten, again);
  // Equal sets must also give equal bytes, so the order and number format of the output have to be
  // stable.
  if (rewritten != text) {
    fail("writing the map again gives another text");
  }
  return 0;
}
