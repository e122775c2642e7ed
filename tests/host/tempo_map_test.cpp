// Guards tick, second and sample conversions through a tempo map: exact positions across tempo changes,
// nearest-tick inversion, no wrap-around.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/host/smf_test_bytes.h"
#include "tools/host/tempo_map.h"

namespace quarn {
namespace {

// 120 bpm for the first bar of 480-tick quarters, then 100 bpm.
const std::vector<TempoChange> kChanges = {{0, 500000}, {1920, 600000}};

// With 480 ticks to a quarter, 500000 microseconds a quarter make one tick 50 samples at 48 kHz,
// and 600000 make it 60, so tick 1921 lands on 96000 + 60 = 96060. At 44.1 kHz ticks fall between
// samples, and those rows check the rounding.
TEST(TempoMap, ConvertsTicksToExactSamplesAcrossATempoChange) {
  const TempoMap map(480, kChanges);
  struct Case {
    std::uint64_t tick;
    std::int64_t samples48k;
    std::int64_t samples44k1;
    double seconds;
  } cases[] = {
      {0, 0, 0, 0.0},
      {1, 50, 46, 500000.0 / 480 / 1e6},  // 45.9375 rounds up
      {480, 24000, 22050, 0.5},
      {1920, 96000, 88200, 2.0},
      {1921, 96060, 88255, 2.00125},  // 88255.125
      {2400, 124800, 114660, 2.6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tick);
    EXPECT_EQ(map.sampleAt(c.tick, 48000), c.samples48k);
    EXPECT_EQ(map.sampleAt(c.tick, 44100), c.samples44k1);
    EXPECT_DOUBLE_EQ(map.secondsAt(c.tick), c.seconds);
  }
}

TEST(TempoMap, ConvertsSamplesToTheNearestTick) {
  const TempoMap map(480, kChanges);
  struct Case {
    std::int64_t sample;
    std::uint64_t tick;
  } cases[] = {
      {-100, 0},    {0, 0},        {24, 0},       {25, 1},  // half a tick rounds up
      {24000, 480}, {95999, 1920}, {96000, 1920}, {96029, 1920}, {96030, 1921}, {124800, 2400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    EXPECT_EQ(map.tickAtSample(c.sample, 48000), c.tick);
  }
  // A tick lasts a whole 50 or 60 samples at this rate, so each one must come back unchanged; 4000
  // ticks run well past the tempo change at 1920.
  for (std::uint64_t tick = 0; tick < 4000; ++tick) {
    ASSERT_EQ(map.tickAtSample(map.sampleAt(tick, 48000), 48000), tick);
  }
}

TEST(TempoMap, DefaultsTo120BpmAndTheLastChangeOfATickHolds) {
  const TempoMap plain(96, {});
  EXPECT_EQ(plain.sampleAt(96, 44100), 22050);
  // The second change at tick 0 wins: 96 ticks at 1000000 microseconds a quarter take one second,
  // 48000 samples, where the first would give 12000. The next 96 ticks take half a second more,
  // hence 72000.
  const std::vector<TempoChange> sameTick = {{0, 250000}, {0, 1000000}, {96, 500000}};
  const TempoMap map(96, sameTick);
  EXPECT_EQ(map.sampleAt(96, 48000), 48000);
  EXPECT_EQ(map.sampleAt(192, 48000), 72000);
  EXPECT_EQ(map.tickAtSample(72000, 48000), 192u);
}

TEST(TempoMap, SaturatesInsteadOfWrapping) {
  const TempoMap slow(1, std::vector<TempoChange>{{0, kMaxMicrosPerQuarter}});
  EXPECT_EQ(slow.sampleAt(std::numeric_limits<std::uint64_t>::max(), 192000),
            std::numeric_limits<std::int64_t>::max());
  // One microsecond per quarter at the finest tick resolution packs the most ticks into each
  // second, so the largest sample position at 1 Hz overflows a 64-bit tick count and must stop at
  // its maximum.
  const TempoMap fast(kMaxTicksPerQuarter, std::vector<TempoChange>{{0, 1}});
  EXPECT_EQ(fast.tickAtSample(std::numeric_limits<std::int64_t>::max(), 1),
            std::numeric_limits<std::uint64_t>::max());
  // A sample rate of zero gives tick 0.
  EXPECT_EQ(fast.tickAtSample(1000, 0), 0u);
}

TEST(TempoMap, TempoOfAnyFormatOneTrackPlacesEveryTracksEvents) {
  // The tempo event sits in the last track; the notes of track 1 move with it.
  const test::Bytes notes = {0x00, 0x90, 0x3C, 0x64, 0x87, 0x40, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00};
  // 0x0F4240 is 1000000 microseconds a quarter, 60 bpm. The note-off's delta 0x87 0x40 is 7 * 128
  // + 64 = 960 ticks, two quarters, so it falls at sample 96000; at the default 120 bpm it would
  // be 48000.
  const test::Bytes tempo = {0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x00, 0xFF, 0x2F, 0x00};
  MidiFile file;
  std::string error;
  ASSERT_TRUE(readMidiFile(test::smf(1, 480, {test::kEndOfTrack, notes, tempo}), file, error)) << error;
  const std::vector<SampledMidiEvent> sampled = sampledEvents(file, 48000);
  const std::vector<SampledMidiEvent> expected = {{0, 0x90, 60, 100},
                                                  {96000, 0x80, 60, 0}};  // 960 ticks at 60 bpm
  EXPECT_EQ(sampled, expected);
  const std::vector<MidiEvent> back = tickedEvents(sampled, tempoMapOf(file), 48000, 1);
  EXPECT_EQ(back, file.events);
}

}  // namespace
}  // namespace quarn
