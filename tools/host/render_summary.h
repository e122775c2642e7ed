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
  std::uint32_t notesIn = 0;   // input note-ons
  std::uint32_t notesOut = 0;  // output note-ons
  std::uint32_t compared = 0;  // note-ons paired between input and output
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

// Pairs input and output note-ons per pitch in time order: the first input
// note-on of a pitch with the first output note-on of that pitch, the second
// with the second, and so on. Channels are not compared, since a plug-in may
// send its notes on another channel. Note-ons left over on either side count
// in notesIn or notesOut only. The figures are 0 when nothing was paired.
// `sampleRate` is the rate both sample positions are at (0 gives shifts of 0).
RenderSummary summarizeRender(std::span<const SampledMidiEvent> input,
                              std::span<const SampledMidiEvent> output, std::uint32_t sampleRate,
                              const NoteRepairCounts& repairs);

// A few short lines of text, each ending in a newline, for the host to print.
std::string formatRenderSummary(const RenderSummary& summary);

}  // namespace quarn
