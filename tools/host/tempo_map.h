// Conversion between ticks, seconds and sample positions through a file's
// tempo map. Arithmetic is exact integer arithmetic up to the one rounding of
// each conversion, so a position never drifts with the length of the file.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tools/host/midi_file.h"

namespace quarn {

// A channel event placed at a sample position, as a host feeds it to a
// plug-in or collects it from one.
struct SampledMidiEvent {
  std::int64_t sample = 0;  // absolute position in samples from the start of the file
  std::uint8_t status = 0;
  std::uint8_t data1 = 0;
  std::uint8_t data2 = 0;
  bool operator==(const SampledMidiEvent&) const = default;
};

class TempoMap {
 public:
  // `changes` in time order (as MidiFile::tempoMap holds them); where several
  // fall on one tick the last one holds. Before the first change, and for a
  // file without any, the tempo is kDefaultMicrosPerQuarter. Changes of tempo
  // 0 are ignored. `ticksPerQuarter` 0 is taken as 1.
  TempoMap(std::uint16_t ticksPerQuarter, std::span<const TempoChange> changes);

  double secondsAt(std::uint64_t tick) const;

  // The sample position of `tick` at `sampleRate`, rounded to the nearest
  // sample (halves up); INT64_MAX where it would not fit.
  std::int64_t sampleAt(std::uint64_t tick, std::uint32_t sampleRate) const;

  // The inverse: the tick nearest to `sample` (halves up). Samples before 0
  // give tick 0; a rate of 0 gives tick 0; UINT64_MAX where it would not fit.
  std::uint64_t tickAtSample(std::int64_t sample, std::uint32_t sampleRate) const;

 private:
  struct Segment {
    std::uint64_t startTick;
    unsigned __int128 startTime;  // elapsed microseconds times ticksPerQuarter
    std::uint32_t microsPerQuarter;
  };

  // Elapsed time at `tick` in microseconds times ticks per quarter note.
  unsigned __int128 timeAt(std::uint64_t tick) const;

  std::uint64_t ticksPerQuarter;
  std::vector<Segment> segments;  // the first one starts at tick 0
};

TempoMap tempoMapOf(const MidiFile& file);

// The file's channel events at their sample positions, in timeline order.
std::vector<SampledMidiEvent> sampledEvents(const MidiFile& file, std::uint32_t sampleRate);

// Sampled events back on the timeline, each at its nearest tick and on
// `track`, in the order given.
std::vector<MidiEvent> tickedEvents(std::span<const SampledMidiEvent> events, const TempoMap& map,
                                    std::uint32_t sampleRate, std::uint16_t track);

}  // namespace quarn
