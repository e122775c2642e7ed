/*
 * Finds the bit of a feed name by a linear search of a constant table, with a null check in front
 * for C strings.
 */
#include "bridge/diagnostic_feeds.h"

namespace quarn {
namespace {

struct FeedName {
  std::string_view name;
  uint32_t bit;
};
constexpr FeedName kFeedNames[] = {
    {"host", kDiagFeedHost},           {"transport", kDiagFeedTransport}, {"midiIn", kDiagFeedMidiIn},
    {"midiOut", kDiagFeedMidiOut},     {"meters", kDiagFeedMeters},       {"scope", kDiagFeedScope},
    {"lifecycle", kDiagFeedLifecycle}, {"counters", kDiagFeedCounters},   {"params", kDiagFeedParams},
    {"presets", kDiagFeedPresets},     {"clock", kDiagFeedClock},
};

}  // namespace

uint32_t diagnosticFeedBit(std::string_view name) {
  for (const FeedName& feed : kFeedNames) {
    if (feed.name == name) {
      return feed.bit;
    }
  }
  return 0;
}

uint32_t diagnosticFeedBit(const char* name) {
  // The explicit string_view selects the other overload; passing the pointer itself would make
  // this function call itself without end.
  return name != nullptr ? diagnosticFeedBit(std::string_view(name)) : 0;
}

}  // namespace quarn
