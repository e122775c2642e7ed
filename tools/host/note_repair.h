// The note-pairing repair pass a host runs over a plug-in's output before it
// writes it to a file, so that the file has no stuck and no lost note however
// the plug-in moved its note-ons and note-offs.
//
// The rule, per key (channel and pitch), over the events in time order (equal
// ticks in the order given): the n-th note-on of a key is paired with the n-th
// note-off of that key (a note-on of velocity 0 is a note-off). Then each note
//   - ends at its paired note-off when that comes after the note-on, and at
//     least one tick after the note-on (a note-off on the note-on's own tick,
//     as rounding to ticks can make of a very short note, moves one tick on);
//   - when its paired note-off came before it (a note-off moved before its
//     note-on), ends the original note's length after its note-on: the length
//     of the input note it stands for, which is the input note-on of the same
//     pitch with the same ordinal (the first output note-on of a pitch stands
//     for the first input note-on of that pitch, and so on, whatever the
//     channels). Where that length is unknown or 0, the note ends one tick after
//     its note-on, which keeps it a note;
//   - without a paired note-off (more note-ons than note-offs), ends at the end:
//     at `endTick` or the last event's tick, whichever is later, and at least
//     one tick after its note-on;
//   - never ends after the next note-on of its key: when it would (a note-on
//     moved past the next note-on of the same pitch, or overlapping notes of one
//     pitch), it ends at that note-on with a note-off written just before it,
//     and its own paired note-off, which would cut the new note short, is
//     dropped.
// Note-offs beyond the number of note-ons of their key have no note to end and
// are dropped. Every note-on is kept, so each note of the output sounds once,
// and each key alternates note-on, note-off. Other events pass unchanged.
// Added note-offs are 0x80 with velocity 0 on the note's channel and track.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "tools/host/midi_file.h"

namespace quarn {

inline constexpr std::size_t kMidiPitches = 128;
inline constexpr std::size_t kMidiChannels = 16;

// How many notes of each kind the pass repaired.
struct NoteRepairCounts {
  std::uint32_t earlyNoteOffs = 0;     // paired note-off came before its note-on
  std::uint32_t overlappingNotes = 0;  // ended at the next note-on of their key
  std::uint32_t notesClosedAtEnd = 0;  // still sounding at the end: note-off added
  std::uint32_t strayNoteOffs = 0;     // note-offs without a note-on to end: dropped
  std::uint32_t zeroLengthNotes = 0;   // note-off on the note-on's tick: moved one tick on
  std::uint32_t total() const {
    return earlyNoteOffs + overlappingNotes + notesClosedAtEnd + strayNoteOffs + zeroLengthNotes;
  }
  bool operator==(const NoteRepairCounts&) const = default;
};

// Lengths in ticks of a timeline's notes, per pitch in the order of their
// note-ons (all channels together); 0 where a note has no note-off after its
// note-on. Notes pair per key as in the repair pass.
struct OriginalNoteLengths {
  std::array<std::vector<std::uint64_t>, kMidiPitches> byPitch;
};

// `timeline` in time order, as MidiFile::events holds it.
OriginalNoteLengths noteLengthsOf(std::span<const MidiEvent> timeline);

// Repairs `events` in place (and leaves them in time order) by the rule above.
// `originals` gives the lengths of the input's notes; without it a note whose
// note-off came first ends one tick after its note-on.
NoteRepairCounts repairNotePairs(std::vector<MidiEvent>& events, std::uint64_t endTick,
                                 const OriginalNoteLengths* originals = nullptr);

}  // namespace quarn
