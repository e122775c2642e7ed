/*
 * Measures what a render did to the notes and words the result. summarizeRender pairs note-ons in
 * two passes, first by note id and then per key in order of arrival, and sends each pair through
 * one lambda that keeps the extremes and the sums for the means. formatRenderSummary only reads
 * the finished summary. noteFaultsOf is independent of the pairing and walks a single timeline
 * with a counter per key.
 */
#include "tools/host/render_summary.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <unordered_map>
#include <vector>

namespace quarn {
namespace {

// A note-on of velocity 0 is left to endsNote. The limit on data1 keeps the pitch usable as an
// array index in keyOf.
bool startsNote(const SampledMidiEvent& e) {
  return (e.status & 0xF0) == 0x90 && e.data2 > 0 && e.data1 < 0x80;
}

bool endsNote(const SampledMidiEvent& e) {
  const std::uint8_t kind = e.status & 0xF0;
  return (kind == 0x80 || (kind == 0x90 && e.data2 == 0)) && e.data1 < 0x80;
}

// Positions of the events `wanted` keeps, in order of arrival.
template <typename Wanted>
std::vector<std::size_t> inArrivalOrder(std::span<const SampledMidiEvent> events, Wanted wanted) {
  // Holds positions rather than events, so callers can look up the parallel note id arrays with
  // them.
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (wanted(events[i])) {
      order.push_back(i);
    }
  }
  // Stable, so events on the same sample keep the order given; a note-off placed ahead of a
  // note-on there is still counted first.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return events[a].sample < events[b].sample; });
  return order;
}

constexpr std::size_t kKeys = 16 * kMidiPitches;

// Status 0x93 with pitch 60 gives 3 * kMidiPitches + 60, or just 60 when pairing by pitch alone.
std::size_t keyOf(const SampledMidiEvent& e, bool byPitch) {
  return (byPitch ? 0u : std::size_t{e.status & 0x0Fu}) * kMidiPitches + e.data1;
}

// Two decimals, independent of the locale. A value such as -0.004 would print as "-0.00", so the
// sign is dropped.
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
                              const NoteRepairCounts& repairs, std::span<const std::int32_t> inputNoteIds,
                              std::span<const std::int32_t> outputNoteIds) {
  RenderSummary summary;
  summary.repairs = repairs;
  const std::vector<std::size_t> ins = inArrivalOrder(input, startsNote);
  const std::vector<std::size_t> outs = inArrivalOrder(output, startsNote);
  summary.notesIn = static_cast<std::uint32_t>(ins.size());
  summary.notesOut = static_cast<std::uint32_t>(outs.size());
  const auto onChannel0 = [&](std::span<const SampledMidiEvent> events, const std::vector<std::size_t>& at) {
    return std::all_of(at.begin(), at.end(), [&](std::size_t i) { return (events[i].status & 0x0F) == 0; });
  };
  // all_of is true for an empty list, so an output without notes has to be excluded explicitly. An
  // input without notes counts as being on channel 0 and leaves this false.
  summary.pairedByPitch = !outs.empty() && onChannel0(output, outs) && !onChannel0(input, ins);

  double shiftSum = 0;
  double velocitySum = 0;
  // Records one pair. At 48000 samples per second, an output 480 samples after its input is a
  // shift of 10 ms; an earlier output gives a negative shift.
  auto compare = [&](const SampledMidiEvent& in, const SampledMidiEvent& out) {
    const double shiftMs = sampleRate == 0 ? 0.0
                                           : static_cast<double>(out.sample - in.sample) * 1000.0 /
                                                 static_cast<double>(sampleRate);
    const int velocity = int{out.data2} - int{in.data2};
    // The first pair sets both extremes. Starting from 0 instead, shifts of 5 and 8 ms would
    // report a minimum of 0.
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
  };

  // First the notes the plug-in kept the id of.
  std::vector<bool> inputTaken(input.size(), false);
  std::vector<bool> outputTaken(output.size(), false);
  // Ids count only when both arrays match their events in length; leaving out the id arguments
  // sends all notes to the pairing by key.
  if (inputNoteIds.size() == input.size() && outputNoteIds.size() == output.size()) {
    std::unordered_map<std::int32_t, std::size_t> byId;
    for (std::size_t i : ins) {
      if (inputNoteIds[i] >= 0) {
        // emplace keeps the first input note of an id. A later one with the same id stays untaken
        // and pairs by key.
        byId.emplace(inputNoteIds[i], i);
      }
    }
    for (std::size_t o : outs) {
      const auto found = outputNoteIds[o] >= 0 ? byId.find(outputNoteIds[o]) : byId.end();
      // An input note is used once; a second output note with its id falls through to the pairing
      // by key.
      if (found != byId.end() && !inputTaken[found->second]) {
        inputTaken[found->second] = true;
        outputTaken[o] = true;
        compare(input[found->second], output[o]);
        ++summary.pairedById;
      }
    }
  }
  std::array<std::vector<std::size_t>, kKeys> waiting;  // input note-ons of each key, in order
  for (std::size_t i : ins) {
    if (!inputTaken[i]) {
      waiting[keyOf(input[i], summary.pairedByPitch)].push_back(i);
    }
  }
  // Index of the next unused entry in each `waiting` list. With inputs of one key at samples 0 and
  // 100 and outputs at 10, 105 and 200, the pairs are 0 with 10 and 100 with 105; the third output
  // finds the list used up and is skipped.
  std::array<std::size_t, kKeys> taken{};
  for (std::size_t o : outs) {
    const std::size_t key = keyOf(output[o], summary.pairedByPitch);
    if (outputTaken[o] || taken[key] >= waiting[key].size()) {
      continue;
    }
    compare(input[waiting[key][taken[key]++]], output[o]);
  }
  // Guards the division; without pairs the means keep their 0.
  if (summary.compared > 0) {
    summary.shiftMeanMs = shiftSum / summary.compared;
    summary.velocityMean = velocitySum / summary.compared;
  }
  return summary;
}

// Keeps a count of sounding notes per key that does not drop below 0. The sequence off, on, on,
// off on one key gives one stray note-off and one note left sounding.
NoteFaults noteFaultsOf(std::span<const SampledMidiEvent> events) {
  NoteFaults faults;
  std::array<std::uint64_t, kKeys> sounding{};
  for (std::size_t i :
       inArrivalOrder(events, [](const SampledMidiEvent& e) { return startsNote(e) || endsNote(e); })) {
    // The channel is part of the key here, so a note-off on another channel does not end the note.
    std::uint64_t& count = sounding[keyOf(events[i], false)];
    if (startsNote(events[i])) {
      ++count;
    } else if (count > 0) {
      --count;
    } else {
      ++faults.strayNoteOffs;
    }
  }
  for (std::uint64_t count : sounding) {
    faults.leftSounding += count;
  }
  return faults;
}

std::string formatRenderSummary(const RenderSummary& s) {
  // Channel 1 in the text is status nibble 0, as channels are numbered from 1 for the reader.
  const std::string byKey = s.pairedByPitch
                                ? "per pitch in order of arrival: the plug-in sent every note on channel 1"
                                : "per channel and pitch in order of arrival";
  std::string text = "notes in: " + std::to_string(s.notesIn) + ", notes out: " + std::to_string(s.notesOut) +
                     ", compared: " + std::to_string(s.compared) + " (note-ons paired ";
  // Tested before the equality below, because with nothing compared both counts are 0 and the text
  // would claim pairing by id.
  if (s.pairedById == 0) {
    text += byKey + ")\n";
  } else if (s.pairedById == s.compared) {
    text += "by the note id the plug-in kept)\n";
  } else {
    text +=
        "by note id where the plug-in kept it (" + std::to_string(s.pairedById) + "), else " + byKey + ")\n";
  }
  // The zeros in the summary are no measurements in this case, so they are not printed.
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
