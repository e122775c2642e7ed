#include "tools/host/render_summary.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <vector>

namespace quarn {
namespace {

bool startsNote(const SampledMidiEvent& e) {
  return (e.status & 0xF0) == 0x90 && e.data2 > 0 && e.data1 < 0x80;
}

// Positions of the note-ons of each pitch, in time order.
std::array<std::vector<std::size_t>, kMidiPitches> noteOnsByPitch(std::span<const SampledMidiEvent> events,
                                                                  std::uint32_t& total) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (startsNote(events[i])) {
      order.push_back(i);
    }
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return events[a].sample < events[b].sample; });
  std::array<std::vector<std::size_t>, kMidiPitches> byPitch;
  for (std::size_t i : order) {
    byPitch[events[i].data1].push_back(i);
  }
  total = static_cast<std::uint32_t>(order.size());
  return byPitch;
}

std::string fixed(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
  std::string out(text, result.ptr);
  return out == "-0.00" ? "0.00" : out;
}

std::string counted(std::uint32_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

RenderSummary summarizeRender(std::span<const SampledMidiEvent> input,
                              std::span<const SampledMidiEvent> output, std::uint32_t sampleRate,
                              const NoteRepairCounts& repairs) {
  RenderSummary summary;
  summary.repairs = repairs;
  const auto ins = noteOnsByPitch(input, summary.notesIn);
  const auto outs = noteOnsByPitch(output, summary.notesOut);
  double shiftSum = 0;
  double velocitySum = 0;
  for (std::size_t pitch = 0; pitch < kMidiPitches; ++pitch) {
    const std::size_t pairs = std::min(ins[pitch].size(), outs[pitch].size());
    for (std::size_t n = 0; n < pairs; ++n) {
      const SampledMidiEvent& in = input[ins[pitch][n]];
      const SampledMidiEvent& out = output[outs[pitch][n]];
      const double shiftMs = sampleRate == 0 ? 0.0
                                             : static_cast<double>(out.sample - in.sample) * 1000.0 /
                                                   static_cast<double>(sampleRate);
      const int velocity = int{out.data2} - int{in.data2};
      if (summary.compared == 0) {
        summary.shiftMinMs = summary.shiftMaxMs = shiftMs;
        summary.velocityMin = summary.velocityMax = velocity;
      }
      summary.shiftMinMs = std::min(summary.shiftMinMs, shiftMs);
      summary.shiftMaxMs = std::max(summary.shiftMaxMs, shiftMs);
      summary.velocityMin = std::min(summary.velocityMin, velocity);
      summary.velocityMax = std::max(summary.velocityMax, velocity);
      shiftSum += shiftMs;
      velocitySum += velocity;
      ++summary.compared;
    }
  }
  if (summary.compared > 0) {
    summary.shiftMeanMs = shiftSum / summary.compared;
    summary.velocityMean = velocitySum / summary.compared;
  }
  return summary;
}

std::string formatRenderSummary(const RenderSummary& s) {
  std::string text = "notes in: " + std::to_string(s.notesIn) + ", notes out: " + std::to_string(s.notesOut) +
                     ", compared: " + std::to_string(s.compared) + " (note-ons paired per pitch in order)\n";
  if (s.compared == 0) {
    text += "timing shift and velocity change: no note-ons to compare\n";
  } else {
    text += "timing shift: mean " + fixed(s.shiftMeanMs) + " ms, min " + fixed(s.shiftMinMs) + " ms, max " +
            fixed(s.shiftMaxMs) + " ms\n";
    text += "velocity change: mean " + fixed(s.velocityMean) + ", min " + std::to_string(s.velocityMin) +
            ", max " + std::to_string(s.velocityMax) + " (steps of 1/127)\n";
  }
  const NoteRepairCounts& r = s.repairs;
  text += "repaired: " +
          counted(r.earlyNoteOffs, "note-off before its note-on", "note-offs before their note-on") + ", " +
          counted(r.overlappingNotes, "overlap of one pitch", "overlaps of one pitch") + ", " +
          counted(r.notesClosedAtEnd, "note left sounding at the end", "notes left sounding at the end") +
          ", " + counted(r.strayNoteOffs, "note-off without a note", "note-offs without a note") + ", " +
          counted(r.zeroLengthNotes, "zero-length note", "zero-length notes") + "\n";
  return text;
}

}  // namespace quarn
