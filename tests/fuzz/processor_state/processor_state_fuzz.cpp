// Guards the processor against hostile state streams and controller messages: nothing crashes, a
// refused stream or an unreadable payload leaves getState unchanged, and an accepted state writes
// a document that restores to itself.
//
// Input: the first byte picks the action, the rest is its bytes. 0: setState. 1..9: a message with
// that ID (the last is not one the processor knows); an action byte of 128 or more sends it without
// a "json" attribute.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "banks/pad_overrides.h"
#include "ccmap/cc_map.h"
#include "processor/quarn_processor.h"
#include "vst3/hosting/host_application.h"
#include "vst3/hosting/memory_stream.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "processor_state_fuzz: %s\n", what);
  std::abort();
}

void check(bool condition, const char* what) {
  if (!condition) {
    fail(what);
  }
}

// Stands where the controller would; drops what it is sent.
class SilentPeer : public quarn::hosting::HostObject<IConnectionPoint> {
 public:
  tresult PLUGIN_API connect(IConnectionPoint*) override { return kResultOk; }
  tresult PLUGIN_API disconnect(IConnectionPoint*) override { return kResultOk; }
  tresult PLUGIN_API notify(IMessage*) override { return kResultOk; }
};

const char* const kMessageIds[] = {
    "quarn.diag.transportPoll", "quarn.diag.feedDrain",  "quarn.diag.presetLoaded",
    "quarn.diag.resetCounters", "quarn.loadRuntimeBank", "quarn.padOverrides",
    "quarn.stageResourceSlot",  "quarn.ccMap",           "quarn.unknown",
};

std::string gDataHome;

void removeDataHome() {
  std::error_code ignored;
  std::filesystem::remove_all(gDataHome, ignored);
}

struct Fixture {
  Fixture() {
    // Hosted references resolve under a cache of our own, never the user's.
    std::string folder = (std::filesystem::temp_directory_path() / "processor-state-fuzz-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
      fail("no temporary folder");
    }
    gDataHome = folder;
    std::atexit(removeDataHome);
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    check(processor->initialize(host) == kResultOk, "initialize failed");
    check(processor->connect(peer) == kResultOk, "connect failed");
  }

  IPtr<HostApplication> host = owned(new HostApplication());
  IPtr<quarn::QuarnProcessor> processor = owned(new quarn::QuarnProcessor());
  IPtr<SilentPeer> peer = owned(new SilentPeer());
};

std::string saved(quarn::QuarnProcessor& processor) {
  IPtr<MemoryStream> stream = owned(new MemoryStream());
  check(processor.getState(stream) == kResultOk, "getState failed");
  return std::string(stream->getData() ? stream->getData() : "", static_cast<size_t>(stream->getSize()));
}

tresult restore(quarn::QuarnProcessor& processor, const uint8_t* data, size_t size) {
  IPtr<MemoryStream> stream = owned(new MemoryStream());
  if (size > 0) {
    int32 written = 0;
    stream->write(const_cast<uint8_t*>(data), static_cast<int32>(size), &written);
    stream->seek(0, IBStream::kIBSeekSet, nullptr);
  }
  return processor.setState(stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  quarn::QuarnProcessor& processor = *fixture.processor;
  if (size == 0 || size > (1u << 20)) {
    return 0;
  }
  const uint8_t action = data[0];
  const uint8_t* body = data + 1;
  const size_t length = size - 1;
  const std::string before = saved(processor);

  if ((action & 0x7F) == 0) {
    if (restore(processor, body, length) != kResultOk) {
      check(saved(processor) == before, "a refused state changed the saved state");
      return 0;
    }
    const std::string after = saved(processor);
    check(restore(processor, reinterpret_cast<const uint8_t*>(after.data()), after.size()) == kResultOk,
          "the saved state does not restore");
    check(saved(processor) == after, "restoring the saved state changed it");
    return 0;
  }

  const size_t index = ((action & 0x7F) - 1) % (sizeof kMessageIds / sizeof kMessageIds[0]);
  const std::string id = kMessageIds[index];
  const bool withPayload = (action & 0x80) == 0;
  IPtr<HostMessage> message = owned(new HostMessage());
  message->setMessageID(id.c_str());
  if (withPayload) {
    message->getAttributes()->setBinary("json", body, static_cast<uint32>(length));
  }
  const tresult answer = processor.notify(message);
  check(answer == (id == "quarn.stageResourceSlot" || id == "quarn.unknown" ? kResultFalse : kResultOk),
        "a message got the wrong answer");

  const auto* text = reinterpret_cast<const char*>(body);
  bool mayChange = false;
  if (withPayload && id == "quarn.ccMap") {
    quarn::CcMap map;
    mayChange = quarn::parseCcMapJson(text, length, map);
  } else if (withPayload && id == "quarn.padOverrides") {
    quarn::SamplerPadOverrides overrides;
    mayChange = quarn::parseSamplerPadOverridesJson(text, length, overrides);
  }
  const std::string after = saved(processor);
  if (!mayChange) {
    check(after == before, "a refused or inert message changed the saved state");
  }
  return 0;
}
