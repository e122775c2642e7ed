/*
 * Converts between ticks and sample positions through a list of segments of constant tempo. The
 * constructor stores the elapsed time at which each segment starts, so a conversion is one binary
 * search plus one linear step inside the segment found. Times stay integers, in microseconds times
 * ticks per quarter note, and are divided only at the end. sampledEvents and tickedEvents apply
 * the two directions to whole lists; a round trip needs the same map and sample rate for both.
 */
#include "tools/host/tempo_map.h"

#include <algorithm>
#include <limits>

namespace quarn {
namespace {

using Wide = unsigned __int128;
constexpr Wide kMicrosPerSecond = 1000000;

}  // namespace

TempoMap::TempoMap(std::uint16_t resolution, std::span<const TempoChange> changes)
    : ticksPerQuarter(resolution == 0 ? 1 : resolution) {
  // This segment at tick 0 is what lets the lookups step back from their search result without
  // checking for the beginning.
  segments.push_back({0, 0, kDefaultMicrosPerQuarter});
  for (const TempoChange& change : changes) {
    if (change.microsPerQuarter == 0) {
      continue;
    }
    Segment& last = segments.back();
    // A change on the tick of the last segment replaces its tempo, including the default at tick
    // 0. Start ticks therefore strictly increase, as the searches need.
    if (change.tick <= last.startTick) {
      last.microsPerQuarter = change.microsPerQuarter;
      continue;
    }
    // With 480 ticks per quarter note, 480 ticks at 500000 add 240000000, which divided by 480 is
    // half a second.
    const Wide elapsed = Wide{change.tick - last.startTick} * last.microsPerQuarter;
    segments.push_back({change.tick, last.startTime + elapsed, change.microsPerQuarter});
  }
}

Wide TempoMap::timeAt(std::uint64_t tick) const {
  // Finds the first segment starting after `tick`; the one before it holds the tick. A tick
  // exactly on a change belongs to the new tempo.
  const auto after = std::upper_bound(segments.begin(), segments.end(), tick,
                                      [](std::uint64_t t, const Segment& s) { return t < s.startTick; });
  const Segment& segment = *(after - 1);
  return segment.startTime + Wide{tick - segment.startTick} * segment.microsPerQuarter;
}

double TempoMap::secondsAt(std::uint64_t tick) const {
  return static_cast<double>(timeAt(tick)) / static_cast<double>(Wide{ticksPerQuarter} * kMicrosPerSecond);
}

std::int64_t TempoMap::sampleAt(std::uint64_t tick, std::uint32_t sampleRate) const {
  const Wide unit = Wide{ticksPerQuarter} * kMicrosPerSecond;  // even, so unit / 2 rounds halves up
  // At 44100 Hz, 480 ticks per quarter note and tempo 500000, tick 1 lies at 45.9375 samples and
  // gives 46.
  const Wide samples = (timeAt(tick) * sampleRate + unit / 2) / unit;
  const auto limit = static_cast<Wide>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(samples, limit));
}

std::uint64_t TempoMap::tickAtSample(std::int64_t sample, std::uint32_t sampleRate) const {
  if (sample <= 0 || sampleRate == 0) {
    return 0;
  }
  // Both sides in units of 1 / (rate * ticksPerQuarter * 10^6) seconds.
  const Wide target = static_cast<Wide>(sample) * ticksPerQuarter * kMicrosPerSecond;
  // Scaling the start times by the rate avoids a division before the search. The first segment
  // starts at 0 and `target` is positive, so at least one segment qualifies.
  const auto after = std::partition_point(
      segments.begin(), segments.end(), [&](const Segment& s) { return s.startTime * sampleRate <= target; });
  const Segment& segment = *(after - 1);
  const Wide rest = target - segment.startTime * sampleRate;
  const Wide perTick = Wide{sampleRate} * segment.microsPerQuarter;
  // Rounds to the nearest tick with everything doubled, since half of an odd `perTick` would be
  // cut off. With `perTick` 3, a rest of 1 gives 5 / 6 = 0 and a rest of 2 gives 7 / 6 = 1.
  // `perTick` is not 0: tempo 0 never enters a segment and rate 0 has returned above.
  const Wide ticks = (2 * rest + perTick) / (2 * perTick);
  // The room left above the segment's start, compared before adding so that the sum cannot wrap.
  const Wide limit = std::numeric_limits<std::uint64_t>::max() - segment.startTick;
  return ticks > limit ? std::numeric_limits<std::uint64_t>::max()
                       : segment.startTick + static_cast<std::uint64_t>(ticks);
}

TempoMap tempoMapOf(const MidiFile& file) {
  return TempoMap(file.ticksPerQuarter, file.tempoMap);
}

std::vector<SampledMidiEvent> sampledEvents(const MidiFile& file, std::uint32_t sampleRate) {
  const TempoMap map = tempoMapOf(file);
  std::vector<SampledMidiEvent> out;
  out.reserve(file.events.size());
  for (const MidiEvent& e : file.events) {
    out.push_back({map.sampleAt(e.tick, sampleRate), e.status, e.data1, e.data2});
  }
  return out;
}

std::vector<MidiEvent> tickedEvents(std::span<const SampledMidiEvent> events, const TempoMap& map,
                                    std::uint32_t sampleRate, std::uint16_t track) {
  std::vector<MidiEvent> out;
  out.reserve(events.size());
  for (const SampledMidiEvent& e : events) {
    out.push_back({map.tickAtSample(e.sample, sampleRate), track, e.status, e.data1, e.data2});
  }
  return out;
}

}  // namespace quarn
