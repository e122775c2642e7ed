// The example songs shipped under examples/, built in code so that the
// committed files can always be written again byte for byte.
#pragma once

#include <string>
#include <vector>

#include "tools/host/midi_file.h"

namespace quarn {

struct ExampleSong {
  std::string fileName;
  MidiFile file;
};

// Four bars of a rock groove on the General MIDI drum channel at 120 bpm,
// format 0: kick, snare with a fill into the last beat, eighth-note hi-hats,
// a crash on the one.
MidiFile drumGrooveSong();

// Four bars of C, G/B, Am, F, format 1: a conductor track at 120 bpm that
// slows to 100 bpm in the last bar, a piano track with the sustain pedal, and
// a bass track.
MidiFile chordProgressionSong();

// Both songs with the file names they are committed under.
std::vector<ExampleSong> exampleSongs();

}  // namespace quarn
