// The figures a host prints after rendering a MIDI file through a plug-in:
// notes in and out, how far the plug-in moved note-ons in time and how much it
// changed their velocities, and what the note-pairing repair pass mended.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "tools/host/note_repair.h"
#include "tools/host/tempo_map.h"

namespace quarn {

struct RenderSummary {
  std::uint32_t notesIn = 0;     // input note-ons
  std::uint32_t notesOut = 0;    // output note-ons
  std::uint32_t compared = 0;    // note-ons paired between input and output
  std::uint32_t pairedById = 0;  // of `compared`, paired by the note id the plug-in kept
  bool pairedByPitch = false;    // the output had every note on channel 0, the input not: channels ignored
  // Output time minus input time of each pair, in milliseconds.
  double shiftMeanMs = 0;
  double shiftMinMs = 0;
  double shiftMaxMs = 0;
  // Output velocity minus input velocity of each pair, in steps of 1/127.
  double velocityMean = 0;
  int velocityMin = 0;
  int velocityMax = 0;
  NoteRepairCounts repairs;
};

// Pairs input and output note-ons. An output note-on that carries the note id
// of an input note-on (`outputNoteIds` and `inputNoteIds` run parallel to the
// events; -1 or empty for none) is that note, whatever its pitch and channel
// became. The others pair per key (channel and pitch) in their order of
// arrival (by sample; equal samples in the order given): the first input
// note-on of a key with the first output note-on of that key, the second with
// the second, and so on, so that each note's shift and velocity change are what
// the plug-in did to that note. A plug-in that sends every note on channel 0
// (status low nibble 0) while the input uses other channels has merged them:
// then notes pair per pitch alone. Note-ons left over on either side count in
// notesIn or notesOut only. The figures are 0 when nothing was paired.
// `sampleRate` is the rate both sample positions are at (0 gives shifts of 0).
RenderSummary summarizeRender(std::span<const SampledMidiEvent> input,
                              std::span<const SampledMidiEvent> output, std::uint32_t sampleRate,
                              const NoteRepairCounts& repairs,
                              std::span<const std::int32_t> inputNoteIds = {},
                              std::span<const std::int32_t> outputNoteIds = {});

// What a timeline of note events leaves wrong, counted per key (channel and
// pitch) in order of arrival: a note-on makes one more note of its key sound, a
// note-off (or a note-on of velocity 0) ends one, or is stray when none sounds.
struct NoteFaults {
  std::uint64_t leftSounding = 0;   // notes still sounding after the last event
  std::uint64_t strayNoteOffs = 0;  // note-offs while no note of their key sounded
  bool operator==(const NoteFaults&) const = default;
};
NoteFaults noteFaultsOf(std::span<const SampledMidiEvent> events);

// A few short lines of text, each ending in a newline, for the host to print.
std::string formatRenderSummary(const RenderSummary& summary);

}  // namespace quarn
