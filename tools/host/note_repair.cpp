/*
 * Rebuilds an event stream so that each note-on gets one matching note-off, and measures note
 * lengths for that purpose. Both jobs group events by channel and pitch through forEachKey and
 * pair the nth note-on with the nth note-off. noteLengthsOf runs on a reference timeline, and its
 * result can be passed to repairNotePairs, which looks lengths up by pitch and ordinal. The repair
 * leaves the input positions intact while it collects placed events, then sorts those and refills
 * the vector.
 */
#include "tools/host/note_repair.h"

#include <algorithm>
#include <array>
#include <limits>
#include <tuple>
#include <utility>

namespace quarn {
namespace {

std::size_t keyOf(const MidiEvent& e) {
  return std::size_t{channelOf(e)} * kMidiPitches + e.data1;
}

// Note events with a pitch out of range are not notes here; the writer refuses them.
bool startsNote(const MidiEvent& e) {
  return isNoteOn(e) && e.data1 < kMidiPitches;
}
bool endsNote(const MidiEvent& e) {
  return isNoteOff(e) && e.data1 < kMidiPitches;
}

// Calls visit(ons, offs) once for each key that has note events, in key
// order, with the stream positions of its note-ons and note-offs in order.
template <typename Visit>
void forEachKey(std::span<const MidiEvent> events, Visit visit) {
  struct Entry {
    std::size_t key;
    std::size_t pos;
    bool on;
  };
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (startsNote(events[i]) || endsNote(events[i])) {
      entries.push_back({keyOf(events[i]), i, startsNote(events[i])});
    }
  }
  // Stability keeps stream positions ascending within a key, which the nth-with-nth pairing relies
  // on.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.key < b.key; });
  std::vector<std::size_t> ons;
  std::vector<std::size_t> offs;
  for (std::size_t first = 0; first < entries.size();) {
    ons.clear();
    offs.clear();
    std::size_t next = first;
    for (; next < entries.size() && entries[next].key == entries[first].key; ++next) {
      (entries[next].on ? ons : offs).push_back(entries[next].pos);
    }
    visit(std::as_const(ons), std::as_const(offs));
    first = next;
  }
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
  // Comparing against the room left above `a` avoids computing a sum that has already wrapped.
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

// An event of the repaired output. Events that stay where they were sit at
// their own stream position (`before` false); moved and added note-offs sit
// just before the stream event at `pos` (after the last one when `pos` is the
// stream's size).
struct Placed {
  std::uint64_t tick;
  std::size_t pos;
  bool before;
  MidiEvent event;
};

// At equal tick and position, `before` true sorts first because it is negated, so an inserted
// note-off precedes the event it was placed at.
bool comesBefore(const Placed& a, const Placed& b) {
  return std::make_tuple(a.tick, a.pos, !a.before) < std::make_tuple(b.tick, b.pos, !b.before);
}

}  // namespace

// The timeline must be in tick order, or the unsigned subtraction could wrap. A note-on whose
// partner is absent or sits earlier in the stream gets length 0. Lengths are listed per pitch in
// stream order across all channels.
OriginalNoteLengths noteLengthsOf(std::span<const MidiEvent> timeline) {
  std::vector<std::uint64_t> lengthAt(timeline.size(), 0);  // by the note-on's position
  forEachKey(timeline, [&](const std::vector<std::size_t>& ons, const std::vector<std::size_t>& offs) {
    for (std::size_t n = 0; n < ons.size() && n < offs.size(); ++n) {
      if (offs[n] > ons[n]) {
        lengthAt[ons[n]] = timeline[offs[n]].tick - timeline[ons[n]].tick;
      }
    }
  });
  OriginalNoteLengths lengths;
  for (std::size_t i = 0; i < timeline.size(); ++i) {
    if (startsNote(timeline[i])) {
      lengths.byPitch[timeline[i].data1].push_back(lengthAt[i]);
    }
  }
  return lengths;
}

NoteRepairCounts repairNotePairs(std::vector<MidiEvent>& events, std::uint64_t endTick,
                                 const OriginalNoteLengths* originals) {
  // Equal ticks keep their order; the binary search in firstAtOrAfter and the use of back() as the
  // latest tick both need this sort.
  std::stable_sort(events.begin(), events.end(),
                   [](const MidiEvent& a, const MidiEvent& b) { return a.tick < b.tick; });
  const std::size_t count = events.size();
  const std::uint64_t closingTick = count == 0 ? endTick : std::max(endTick, events.back().tick);

  // The ordinal of each note-on among the note-ons of its pitch.
  std::vector<std::size_t> ordinal(count, 0);
  {
    std::array<std::size_t, kMidiPitches> seen{};
    for (std::size_t i = 0; i < count; ++i) {
      if (startsNote(events[i])) {
        ordinal[i] = seen[events[i].data1]++;
      }
    }
  }
  auto originalLength = [&](std::size_t on) -> std::uint64_t {
    if (originals == nullptr) {
      return 0;
    }
    const std::vector<std::uint64_t>& lengths = originals->byPitch[events[on].data1];
    return ordinal[on] < lengths.size() ? lengths[ordinal[on]] : 0;
  };
  auto firstAtOrAfter = [&](std::uint64_t tick) {
    return static_cast<std::size_t>(std::partition_point(events.begin(), events.end(),
                                                         [&](const MidiEvent& e) { return e.tick < tick; }) -
                                    events.begin());
  };

  std::vector<Placed> out;
  out.reserve(count + count / 4 + 1);
  // Note-offs are left out here and come back only as the end chosen for a note-on, so surplus
  // ones vanish.
  for (std::size_t i = 0; i < count; ++i) {
    if (!endsNote(events[i])) {
      out.push_back({events[i].tick, i, false, events[i]});
    }
  }

  NoteRepairCounts counts;
  forEachKey(events, [&](const std::vector<std::size_t>& ons, const std::vector<std::size_t>& offs) {
    for (std::size_t n = 0; n < ons.size(); ++n) {
      const MidiEvent& on = events[ons[n]];
      const MidiEvent added{0, on.track, static_cast<std::uint8_t>(0x80 | channelOf(on)), on.data1, 0};
      const std::uint64_t oneTickLater = saturatingAdd(on.tick, 1);
      Placed end{};
      std::uint32_t* kind = nullptr;  // what this note's end repairs, unless the next note-on cuts it
      if (n < offs.size() && offs[n] > ons[n]) {
        const MidiEvent& paired = events[offs[n]];
        if (paired.tick > on.tick) {
          end = {paired.tick, offs[n], false, paired};
        } else {
          // On and off share a tick: the off keeps its own data but moves one tick on, ahead of
          // whatever starts there.
          kind = &counts.zeroLengthNotes;
          end = {oneTickLater, firstAtOrAfter(oneTickLater), true, paired};
        }
      } else if (n < offs.size()) {
        // The partner lies before the note-on, so a new note-off replaces it. With an off at 100,
        // its on at 110 and an original length of 240, the note ends at 350; without a known
        // length it ends at 111.
        ++counts.earlyNoteOffs;
        const std::uint64_t tick = saturatingAdd(on.tick, std::max<std::uint64_t>(originalLength(ons[n]), 1));
        end = {tick, firstAtOrAfter(tick), true, added};
      } else {
        kind = &counts.notesClosedAtEnd;
        // A note starting at the closing tick still lasts a tick: on at 960 with closing tick 960
        // ends at 961.
        const std::uint64_t tick = std::max(closingTick, oneTickLater);
        end = {tick, count, true, added};
      }
      if (n + 1 < ons.size()) {
        const Placed next{events[ons[n + 1]].tick, ons[n + 1], true, added};
        // Ons at 0 and 50 with offs at 100 and 120 give a first note cut at 50 and a second ending
        // at 120. The overlap count replaces a zero-length or closed-at-end count, but adds to an
        // early note-off already counted.
        if (comesBefore(next, end)) {
          kind = &counts.overlappingNotes;
          end = next;
        }
      }
      if (kind != nullptr) {
        ++*kind;
      }
      // The copied event still carries its old tick, or 0 if newly made.
      end.event.tick = end.tick;
      out.push_back(end);
    }
    if (offs.size() > ons.size()) {
      counts.strayNoteOffs += static_cast<std::uint32_t>(offs.size() - ons.size());
    }
  });

  // Notes closed at the same final position compare equal, so stability leaves them in key order.
  std::stable_sort(out.begin(), out.end(), comesBefore);
  events.clear();
  for (const Placed& p : out) {
    events.push_back(p.event);
  }
  return counts;
}

}  // namespace quarn
