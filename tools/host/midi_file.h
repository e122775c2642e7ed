// Standard MIDI Files for the command-line host: a bounds-checked reader that
// turns a format 0 or 1 file into one merged timeline of channel events, and a
// writer that turns such a timeline back into bytes.
//
// What the reader keeps: every channel message (note, pressure, control,
// program, pitch bend) of every track with its absolute tick and its track;
// tempo events (the tempo map; in a format 1 file a tempo event in any track
// applies to all tracks); time signatures; the first track name of each track;
// the end of the longest track. What it drops: system exclusive events
// (0xF0 and 0xF7) and every other meta event. Unknown chunks are skipped, and
// so is whatever follows the last announced track. A data byte right after a
// meta or sysex event continues the last channel status, as most players read
// such files. SMPTE time divisions are refused: the timeline is in ticks per
// quarter note only.
//
// The reader either accepts a whole file or refuses it with a one-line English
// message naming the fault and its byte offset; on refusal the output is left
// untouched. Every length is checked against the bytes that remain before
// anything is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quarn {

// Largest value of a variable-length quantity: four bytes of seven bits.
inline constexpr std::uint32_t kMaxVariableLength = 0x0FFFFFFF;
// Tempo of a file without a tempo event: 120 quarter notes a minute.
inline constexpr std::uint32_t kDefaultMicrosPerQuarter = 500000;
// Largest tempo a tempo event can carry (three bytes).
inline constexpr std::uint32_t kMaxMicrosPerQuarter = 0xFFFFFF;
// Largest division in ticks per quarter note (bit 15 marks SMPTE divisions).
inline constexpr std::uint16_t kMaxTicksPerQuarter = 0x7FFF;

// One channel message on the timeline.
struct MidiEvent {
  std::uint64_t tick = 0;   // absolute position in ticks from the start of the file
  std::uint16_t track = 0;  // index of the track it came from (or is to be written to)
  std::uint8_t status = 0;  // 0x80..0xEF: message kind in the high nibble, channel in the low
  std::uint8_t data1 = 0;   // 0..127
  std::uint8_t data2 = 0;   // 0..127; 0 for program change and channel pressure
  bool operator==(const MidiEvent&) const = default;
};

struct TempoChange {
  std::uint64_t tick = 0;
  std::uint32_t microsPerQuarter = kDefaultMicrosPerQuarter;  // 1..kMaxMicrosPerQuarter
  bool operator==(const TempoChange&) const = default;
};

struct TimeSignature {
  std::uint64_t tick = 0;
  std::uint8_t numerator = 4;
  std::uint8_t denominatorPower = 2;  // the denominator is 2 to this power
  std::uint8_t clocksPerClick = 24;   // MIDI clocks per metronome click
  std::uint8_t thirtySecondsPerQuarter = 8;
  bool operator==(const TimeSignature&) const = default;
};

// A file as the reader returns it and the writer takes it.
struct MidiFile {
  std::uint16_t format = 1;  // 0: one track; 1: several tracks played together
  std::uint16_t ticksPerQuarter = 480;
  std::vector<std::string> trackNames;        // one per track, "" for a track without a name
  std::vector<TempoChange> tempoMap;          // in time order; equal ticks in file order, the last one wins
  std::vector<TimeSignature> timeSignatures;  // in time order
  // All channel events of all tracks in time order; equal ticks keep track
  // order and, within a track, file order.
  std::vector<MidiEvent> events;
  std::uint64_t endTick = 0;  // end of the longest track (its end-of-track event)
  bool operator==(const MidiFile&) const = default;
};

// Message kinds of a channel status byte.
inline bool isNoteOn(const MidiEvent& e) {
  return (e.status & 0xF0) == 0x90 && e.data2 > 0;
}
// A note-on with velocity 0 counts as a note-off, as everywhere in MIDI.
inline bool isNoteOff(const MidiEvent& e) {
  return (e.status & 0xF0) == 0x80 || ((e.status & 0xF0) == 0x90 && e.data2 == 0);
}
inline std::uint8_t channelOf(const MidiEvent& e) {
  return e.status & 0x0F;
}

enum class VariableLengthRead { ok, truncated, tooLong };

// Reads a variable-length quantity (at most four bytes, big-endian groups of
// seven bits) starting at `offset`. On success `value` holds it and `offset`
// points past it; otherwise neither changes.
VariableLengthRead readVariableLength(std::span<const std::uint8_t> bytes, std::size_t& offset,
                                      std::uint32_t& value);

// Appends `value` (at most kMaxVariableLength) as a variable-length quantity.
void appendVariableLength(std::vector<std::uint8_t>& out, std::uint32_t value);

// Parses a whole file. On success replaces `file` and returns true; on failure
// leaves `file` as it was, sets `error` and returns false.
bool readMidiFile(std::span<const std::uint8_t> bytes, MidiFile& file, std::string& error);

// Writes `file` as format 0 or 1 (as `file.format` says) with the file's
// division, deterministically: the same file gives the same bytes.
//
// Format 1: as many tracks as `trackNames` has entries (more if an event names
// a higher track). Track 0 is the conductor: its name, every tempo change and
// time signature, then its own channel events. Each other track holds its name
// and its channel events. Format 0: one track with the first name, the tempo
// map, the time signatures and every event, whatever track it names.
//
// In each track the name comes first, meta events come before channel events
// of the same tick, events keep their order within a tick, and the end of
// track lies at `endTick` or at the track's last event if that is later.
// Gaps longer than one variable-length quantity are bridged with empty text
// events, which the reader drops. Running status is not used.
//
// Refuses (false, `error` set, `out` untouched) a format other than 0 or 1, a
// division of 0 or above kMaxTicksPerQuarter, a status byte that is not a
// channel message, a data byte above 127, a tempo of 0 or above
// kMaxMicrosPerQuarter, a track name longer than kMaxVariableLength bytes, and
// more than 65535 tracks.
bool writeMidiFile(const MidiFile& file, std::vector<std::uint8_t>& out, std::string& error);

// The file a host writes after playing `input` through a plug-in: format 1,
// the input's division, tempo map and time signatures, the input's first track
// name on the conductor track, and `events` in track 1, named `trackName`. It
// ends where the input ends or at the last event, whichever is later.
MidiFile renderedMidiFile(const MidiFile& input, std::vector<MidiEvent> events, std::string trackName);

// Largest input file the host reads: far above any real song (a million
// notes take about 8 MB), far below what would exhaust memory.
inline constexpr std::size_t kMaxMidiFileBytes = std::size_t{64} << 20;

// Reads the whole file at `path` into `bytes`. Only a regular file of at most
// `maxBytes` bytes is read: a device, a fifo or a folder is refused without
// waiting on it ("cannot read <path>: not a regular file"), and so is a longer
// file ("cannot read <path>: longer than <n> bytes"). On failure `error` says
// why and `bytes` is untouched.
bool readFileBytes(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error,
                   std::size_t maxBytes = kMaxMidiFileBytes);

// Reads the file at `path` and parses it. A failure to open or read it is
// reported as "cannot read <path>: <reason>".
bool loadMidiFile(const std::string& path, MidiFile& file, std::string& error);

// Writes `bytes` to `path`, replacing it whole: the bytes go to a new file in
// the same folder, which is then renamed over `path`. A `path` that exists and
// is not a regular file (a device, a fifo, a folder) is refused and left as it
// is. A failure to write leaves `path` as it was and no file of its own
// behind; it is reported as "cannot write <path>: <reason>".
bool saveFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error);

// Writes `file` to `path` with saveFileBytes. Nothing is written when the file
// is refused.
bool saveMidiFile(const std::string& path, const MidiFile& file, std::string& error);

}  // namespace quarn
