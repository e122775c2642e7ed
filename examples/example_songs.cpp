/*
 * Composes two four-bar songs as events at absolute ticks. Each song function feeds a SongBuilder,
 * which turns a note into a note-on and a note-off and appends them in the order of the calls.
 * finish() then sorts them into the timeline, so the loops may write voices one after another
 * without regard to time. Events that tie in the sort keep the order of the calls, so swapping two
 * calls can change the result.
 */
#include "examples/example_songs.h"

#include <algorithm>
#include <cstdint>
#include <tuple>

namespace quarn {
namespace {

constexpr std::uint16_t kTicksPerQuarter = 480;
constexpr std::uint64_t kBeat = kTicksPerQuarter;
constexpr std::uint64_t kBar = 4 * kBeat;
constexpr std::uint64_t kBars = 4;
// Tempos are microseconds per quarter note: 60,000,000 / 120 = 500,000.
constexpr std::uint32_t k120Bpm = 500000;
constexpr std::uint32_t k100Bpm = 600000;
// Channels count from 0 here, so this is the General MIDI channel 10.
constexpr std::uint8_t kDrumChannel = 9;

// General MIDI drum keys.
constexpr std::uint8_t kKick = 36;
constexpr std::uint8_t kSnare = 38;
constexpr std::uint8_t kClosedHat = 42;
constexpr std::uint8_t kOpenHat = 46;
constexpr std::uint8_t kCrash = 49;

constexpr std::uint8_t kSustainPedal = 64;

class SongBuilder {
 public:
  SongBuilder(std::uint16_t format, std::vector<std::string> trackNames) {
    file.format = format;
    file.ticksPerQuarter = kTicksPerQuarter;
    file.trackNames = std::move(trackNames);
    file.timeSignatures.push_back({0, 4, 2, 24, 8});
    // The end is fixed at 4 * 1920 = 7680 ticks and does not grow with the events, so a note must
    // end by then.
    file.endTick = kBars * kBar;
  }

  void tempo(std::uint64_t tick, std::uint32_t microsPerQuarter) {
    file.tempoMap.push_back({tick, microsPerQuarter});
  }

  void note(std::uint16_t track, std::uint8_t channel, std::uint64_t tick, std::uint8_t pitch,
            std::uint8_t velocity, std::uint64_t length) {
    // The channel fills the low four bits of the status byte, so it must stay within 0 to 15:
    // channel 9 gives 0x99.
    file.events.push_back({tick, track, static_cast<std::uint8_t>(0x90 | channel), pitch, velocity});
    // The length must be above 0. With 0 the note-off would share the tick of its own note-on and
    // be sorted ahead of it, leaving the note sounding.
    file.events.push_back({tick + length, track, static_cast<std::uint8_t>(0x80 | channel), pitch, 64});
  }

  void control(std::uint16_t track, std::uint8_t channel, std::uint64_t tick, std::uint8_t number,
               std::uint8_t value) {
    file.events.push_back({tick, track, static_cast<std::uint8_t>(0xB0 | channel), number, value});
  }

  // The timeline order a reader gives back: by tick, then track; within a
  // track and tick, note-offs before the rest, then the order of writing.
  MidiFile finish() {
    // The sort must be stable, because the key leaves ties to the order of writing. false sorts
    // before true, so the negated test puts note-offs first: when a piano pitch ends at tick 960
    // and is struck again there, the old note closes before the new one starts.
    std::stable_sort(file.events.begin(), file.events.end(), [](const MidiEvent& a, const MidiEvent& b) {
      return std::make_tuple(a.tick, a.track, !isNoteOff(a)) <
             std::make_tuple(b.tick, b.track, !isNoteOff(b));
    });
    return file;
  }

 private:
  MidiFile file;
};

}  // namespace

MidiFile drumGrooveSong() {
  SongBuilder song(0, {"Drum groove"});
  song.tempo(0, k120Bpm);
  const std::uint64_t eighth = kBeat / 2;
  const std::uint64_t sixteenth = kBeat / 4;
  for (std::uint64_t bar = 0; bar < kBars; ++bar) {
    const std::uint64_t start = bar * kBar;
    const bool last = bar + 1 == kBars;
    // Hi-hats on the eighths, accented on the beats; the last bar opens the
    // hat on the final offbeat and leaves beat four to the snare fill.
    for (std::uint64_t step = 0; step < 8; ++step) {
      const std::uint64_t tick = start + step * eighth;
      if (last && step == 6) {
        continue;
      }
      // The open hat starts at 1680 ticks into the bar and rings 240, ending exactly with the song
      // at 7680.
      if (last && step == 7) {
        song.note(0, kDrumChannel, tick, kOpenHat, 88, eighth);
        continue;
      }
      song.note(0, kDrumChannel, tick, kClosedHat, step % 2 == 0 ? 84 : 62, 30);
    }
    song.note(0, kDrumChannel, start, kKick, 110, 60);
    song.note(0, kDrumChannel, start + 2 * kBeat, kKick, 100, 60);
    // The second and fourth bars get an extra kick on the offbeat after beat three, 1200 ticks
    // into the bar.
    if (bar % 2 == 1) {
      song.note(0, kDrumChannel, start + 2 * kBeat + eighth, kKick, 92, 60);
    }
    song.note(0, kDrumChannel, start + kBeat, kSnare, 104, 60);
    if (last) {
      // Four sixteenths of rising velocity replace the plain snare on beat four, at ticks 7200,
      // 7320, 7440 and 7560.
      const std::uint8_t fill[] = {72, 82, 94, 108};
      for (std::uint64_t i = 0; i < 4; ++i) {
        song.note(0, kDrumChannel, start + 3 * kBeat + i * sixteenth, kSnare, fill[i], 60);
      }
    } else {
      song.note(0, kDrumChannel, start + 3 * kBeat, kSnare, 104, 60);
      if (bar == 2) {
        song.note(0, kDrumChannel, start + 3 * kBeat + 3 * sixteenth, kSnare, 38, 30);  // ghost note
      }
    }
  }
  // Written last though it sounds first: the sort moves it to tick 0, behind the hat and kick
  // already written there.
  song.note(0, kDrumChannel, 0, kCrash, 100, kBeat);
  return song.finish();
}

MidiFile chordProgressionSong() {
  // Track 0 receives no notes or controllers; these numbers are positions in the list of track
  // names below.
  constexpr std::uint16_t kPiano = 1;
  constexpr std::uint16_t kBass = 2;
  constexpr std::uint8_t kPianoChannel = 0;
  constexpr std::uint8_t kBassChannel = 1;
  struct Chord {
    std::uint8_t voicing[3];
    std::uint8_t root;
  };
  // C, G/B, Am, F: the upper voices keep their common tones, so repeated
  // pitches meet end to start.
  const Chord chords[kBars] = {
      {{60, 64, 67}, 36}, {{59, 62, 67}, 35}, {{60, 64, 69}, 33}, {{60, 65, 69}, 29}};

  SongBuilder song(1, {"Chord progression", "Piano", "Bass"});
  song.tempo(0, k120Bpm);
  // The slower tempo starts with the last bar, at tick 3 * 1920 = 5760.
  song.tempo((kBars - 1) * kBar, k100Bpm);
  for (std::uint64_t bar = 0; bar < kBars; ++bar) {
    const std::uint64_t start = bar * kBar;
    const Chord& chord = chords[bar];
    const bool last = bar + 1 == kBars;
    // Two strikes a bar, the last bar one held chord.
    for (std::uint64_t strike = 0; strike < (last ? 1u : 2u); ++strike) {
      const std::uint64_t tick = start + strike * 2 * kBeat;
      for (std::uint8_t pitch : chord.voicing) {
        song.note(kPiano, kPianoChannel, tick, pitch, strike == 0 ? 78 : 66, last ? kBar : 2 * kBeat);
      }
    }
    song.control(kPiano, kPianoChannel, start, kSustainPedal, 127);
    // The pedal lifts 10 ticks before the bar ends, at 1910 in the first bar, so the old chord is
    // released before the next one sounds at 1920.
    song.control(kPiano, kPianoChannel, start + kBar - 10, kSustainPedal, 0);
    if (last) {
      song.note(kBass, kBassChannel, start, chord.root, 96, kBar);
    } else {
      for (std::uint64_t beat = 0; beat < 4; ++beat) {
        // The root repeats on each beat, so the note stops 40 ticks early (440 of 480) to separate
        // the strokes.
        song.note(kBass, kBassChannel, start + beat * kBeat, chord.root, beat % 2 == 0 ? 96 : 80, kBeat - 40);
      }
    }
  }
  return song.finish();
}

std::vector<ExampleSong> exampleSongs() {
  return {{"drum_groove.mid", drumGrooveSong()}, {"chord_progression.mid", chordProgressionSong()}};
}

}  // namespace quarn
