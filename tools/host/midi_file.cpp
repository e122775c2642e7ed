/*
 * Converts between the bytes of a Standard MIDI File and a MidiFile held in memory, and moves
 * those bytes to and from disk. Reading checks the header, walks the chunks, has a TrackParser
 * fill one TrackContent per track, then merges the per-track lists by tick into a single timeline.
 * Writing goes the other way: the MidiFile is validated, its events are split by track and sorted,
 * and one TrackWriter after another appends to a shared byte vector. Results are built in locals
 * and moved to the caller's object at the end, so a failed call leaves that object unchanged.
 * Failures are reported as false plus a message in `error`.
 */
#include "tools/host/midi_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

namespace quarn {
namespace {

// A chunk starts with a four-character id and a four-byte big-endian length that does not count
// these 8 bytes.
constexpr std::size_t kChunkHeaderSize = 8;
// Format, track count and division, two bytes each.
constexpr std::size_t kMinHeaderLength = 6;
constexpr std::uint8_t kMetaEvent = 0xFF;
constexpr std::uint8_t kSysexEvent = 0xF0;
constexpr std::uint8_t kSysexContinuation = 0xF7;
constexpr std::uint8_t kMetaTrackName = 0x03;
constexpr std::uint8_t kMetaText = 0x01;
constexpr std::uint8_t kMetaEndOfTrack = 0x2F;
constexpr std::uint8_t kMetaTempo = 0x51;
constexpr std::uint8_t kMetaTimeSignature = 0x58;
constexpr std::size_t kTempoLength = 3;
constexpr std::size_t kTimeSignatureLength = 4;
// The header stores the track count in 16 bits.
constexpr std::size_t kMaxTracks = 0xFFFF;

std::string atOffset(const std::string& what, std::size_t offset) {
  return what + " at byte offset " + std::to_string(offset);
}

// "0x" and `digits` upper-case hexadecimal digits of `value`.
std::string hexText(std::uint32_t value, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = "0x";
  // Starts at the highest digit and moves down four bits a turn. For 0xF4 with 2 digits, shift 4
  // gives F and shift 0 gives 4, so the text is "0xF4".
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    text += kDigits[(value >> shift) & 0x0F];
  }
  return text;
}

std::string hexByte(std::uint8_t value) {
  return hexText(value, 2);
}

// Does no bounds check: the caller must have made sure that four bytes remain at `offset`.
std::uint32_t readBig32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return (std::uint32_t{bytes[offset]} << 24) | (std::uint32_t{bytes[offset + 1]} << 16) |
         (std::uint32_t{bytes[offset + 2]} << 8) | std::uint32_t{bytes[offset + 3]};
}

std::uint16_t readBig16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

// `id` is a four-letter literal with its terminating zero, hence size 5; only the four letters are
// compared. The caller guarantees that four bytes remain at `offset`.
bool hasId(std::span<const std::uint8_t> bytes, std::size_t offset, const char (&id)[5]) {
  return std::memcmp(bytes.data() + offset, id, 4) == 0;
}

// Program change and channel pressure carry one data byte, the rest two.
std::size_t dataBytesOf(std::uint8_t status) {
  // Dropping the channel nibble leaves the message kind: 0xC5 becomes 0xC0, one data byte; 0x93
  // becomes 0x90, two.
  const std::uint8_t kind = status & 0xF0;
  return (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
}

// What one track contributes before the tracks are merged.
struct TrackContent {
  std::vector<MidiEvent> events;
  std::vector<TempoChange> tempos;
  std::vector<TimeSignature> timeSignatures;
  std::string name;
  std::uint64_t endTick = 0;
};

// Parses the events of one MTrk chunk into a TrackContent. The span starts at the first byte of
// the file and stops at the end of the track, so `pos` doubles as the file offset for messages,
// and a check against bytes.size() is a check against the track's end.
class TrackParser {
 public:
  TrackParser(std::span<const std::uint8_t> file, std::size_t begin, std::size_t end, std::uint16_t track)
      : bytes(file.first(end)), pos(begin), trackIndex(track) {}

  // Each turn of the loop reads one delta time and one event. `running` holds the last channel
  // status and stays 0 until there is one; zero can't be mistaken for a status, since a status has
  // its top bit set.
  bool parse(TrackContent& out, std::string& error) {
    std::uint64_t tick = 0;
    std::uint8_t running = 0;
    bool named = false;
    while (pos < bytes.size()) {
      const std::size_t eventStart = pos;
      std::uint32_t delta = 0;
      if (!readLength(delta, "delta time", "", error)) {
        return false;
      }
      // Deltas count from the previous event of any kind, so the sum must also advance for events
      // that are dropped; otherwise later notes would come too early.
      tick += delta;
      if (pos == bytes.size()) {
        return fail("event missing after its delta time", eventStart, error);
      }
      const std::size_t statusAt = pos;
      const std::uint8_t lead = bytes[pos];
      if (lead == kMetaEvent) {
        if (bytes.size() - pos < 2) {
          return fail("truncated meta event", statusAt, error);
        }
        const std::uint8_t type = bytes[pos + 1];
        // Steps over 0xFF and the type byte, leaving `pos` on the length that readPayload expects.
        pos += 2;
        std::span<const std::uint8_t> payload;
        // The payload is consumed before the type is looked at, which is how meta events of other
        // types get skipped by their length.
        if (!readPayload("meta event", statusAt, payload, error)) {
          return false;
        }
        // Parsing stops here even if bytes remain in the chunk; readMidiFile finds the next chunk
        // from the chunk length, not from where the parser stopped.
        if (type == kMetaEndOfTrack) {
          out.endTick = tick;
          return true;
        }
        if (type == kMetaTempo) {
          if (payload.size() != kTempoLength) {
            return fail("tempo event of " + std::to_string(payload.size()) + " bytes (a tempo has 3)",
                        statusAt, error);
          }
          // Three bytes, big-endian: 07 A1 20 gives 458752 + 41216 + 32 = 500000 microseconds, or
          // 120 quarter notes a minute.
          const std::uint32_t micros = (std::uint32_t{payload[0]} << 16) | (std::uint32_t{payload[1]} << 8) |
                                       std::uint32_t{payload[2]};
          if (micros == 0) {
            return fail("tempo of 0 microseconds per quarter note", statusAt, error);
          }
          out.tempos.push_back({tick, micros});
        } else if (type == kMetaTimeSignature) {
          if (payload.size() != kTimeSignatureLength) {
            return fail(
                "time signature of " + std::to_string(payload.size()) + " bytes (a time signature has 4)",
                statusAt, error);
          }
          out.timeSignatures.push_back({tick, payload[0], payload[1], payload[2], payload[3]});
        } else if (type == kMetaTrackName && !named) {
          out.name.assign(payload.begin(), payload.end());
          // A flag rather than a test for an empty name: a first name event of zero length still
          // counts, and later ones are ignored.
          named = true;
        }
        continue;
      }
      if (lead == kSysexEvent || lead == kSysexContinuation) {
        ++pos;
        std::span<const std::uint8_t> payload;
        if (!readPayload("sysex event", statusAt, payload, error)) {
          return false;
        }
        continue;
      }
      // 0xFF, 0xF0 and 0xF7 were handled above, so this catches 0xF1 to 0xF6 and 0xF8 to 0xFE. It
      // must precede the next test, which would take them for a channel status.
      if (lead >= 0xF0) {
        return fail("status byte " + hexByte(lead) + " is not allowed in a track", statusAt, error);
      }
      // A status byte is consumed and remembered. Without one, `pos` stays where it is, because
      // `lead` is already the first data byte: after 90 3C 40, the event bytes 3E 40 are another
      // note-on.
      if (lead & 0x80) {
        running = lead;
        ++pos;
      } else if (running == 0) {
        return fail("data byte " + hexByte(lead) + " without a running status", statusAt, error);
      }
      const std::size_t count = dataBytesOf(running);
      // `pos` never exceeds the size, so the subtraction can't wrap.
      if (bytes.size() - pos < count) {
        return fail("channel message runs past the end of the track", statusAt, error);
      }
      MidiEvent event{tick, trackIndex, running, 0, 0};
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t data = bytes[pos + i];
        // A set top bit marks a status byte, so the message was cut short. The offset reported is
        // that of the offending byte, not of the event.
        if (data & 0x80) {
          return fail("data byte " + hexByte(data) + " in a channel message", pos + i, error);
        }
        (i == 0 ? event.data1 : event.data2) = data;
      }
      pos += count;
      out.events.push_back(event);
    }
    // A track without an end-of-track event ends with its last event.
    out.endTick = tick;
    return true;
  }

 private:
  // Returns false so that callers can report and leave in one statement.
  bool fail(const std::string& what, std::size_t offset, std::string& error) const {
    error = atOffset("track " + std::to_string(trackIndex) + ": " + what, offset);
    return false;
  }

  // `what` names the quantity in a message, followed by `suffix`.
  bool readLength(std::uint32_t& value, const char* what, const char* suffix, std::string& error) {
    const std::size_t start = pos;
    switch (readVariableLength(bytes, pos, value)) {
      case VariableLengthRead::ok:
        return true;
      case VariableLengthRead::truncated:
        return fail(std::string("truncated ") + what + suffix, start, error);
      case VariableLengthRead::tooLong:
        // Leaves the switch for the return below it, which also gives the function a return on its
        // last path.
        break;
    }
    return fail(std::string(what) + suffix + " longer than 4 bytes", start, error);
  }

  // Reads a length and the bytes it announces, checked against the track's end.
  bool readPayload(const char* what, std::size_t statusAt, std::span<const std::uint8_t>& payload,
                   std::string& error) {
    std::uint32_t length = 0;
    if (!readLength(length, what, " length", error)) {
      return false;
    }
    // Compares with what remains instead of adding `length` to `pos`, so no sum can overflow.
    if (length > bytes.size() - pos) {
      return fail(
          std::string(what) + " of " + std::to_string(length) + " bytes runs past the end of the track",
          statusAt, error);
    }
    // A view into the caller's bytes, not a copy; what must outlive the parse is copied out by
    // parse().
    payload = bytes.subspan(pos, length);
    pos += length;
    return true;
  }

  std::span<const std::uint8_t> bytes;  // the file up to the end of this track
  // Next unread byte, as a file offset; at most bytes.size().
  std::size_t pos;
  std::uint16_t trackIndex;
};

// Stable merge by tick of the per-track lists, which are each in time order:
// equal ticks keep track order, then file order.
template <typename T>
std::vector<T> mergeByTick(std::vector<TrackContent>& tracks, std::vector<T> TrackContent::*list) {
  // `list` selects which vector of TrackContent to merge, so one function serves events, tempos
  // and time signatures.
  std::vector<T> merged;
  std::size_t total = 0;
  for (const TrackContent& t : tracks) {
    total += (t.*list).size();
  }
  merged.reserve(total);
  for (TrackContent& t : tracks) {
    merged.insert(merged.end(), (t.*list).begin(), (t.*list).end());
  }
  // The lists were joined in track order, and a stable sort keeps that order for ties. Track 0
  // with ticks 0, 480 and track 1 with 0, 240 give 0 (track 0), 0 (track 1), 240, 480.
  std::stable_sort(merged.begin(), merged.end(), [](const T& a, const T& b) { return a.tick < b.tick; });
  return merged;
}

// One track's bytes being written: events are appended with absolute ticks.
class TrackWriter {
 public:
  // Writes the chunk id and four zero bytes that hold the place of the length until finish() knows
  // it. Writers share `output`, so one must be finished before the next is constructed.
  explicit TrackWriter(std::vector<std::uint8_t>& out) : output(out) {
    const char id[] = {'M', 'T', 'r', 'k', 0, 0, 0, 0};
    output.insert(output.end(), id, id + sizeof id);
    start = output.size();
  }

  void meta(std::uint64_t tick, std::uint8_t type, std::span<const std::uint8_t> payload) {
    delta(tick);
    output.push_back(kMetaEvent);
    output.push_back(type);
    // The cast loses nothing: validateForWriting limits names to kMaxVariableLength, and the other
    // payloads have at most 4 bytes.
    appendVariableLength(output, static_cast<std::uint32_t>(payload.size()));
    output.insert(output.end(), payload.begin(), payload.end());
  }

  void channel(const MidiEvent& e) {
    delta(e.tick);
    output.push_back(e.status);
    output.push_back(e.data1);
    // Writing data2 after a program change or channel pressure would make a reader take it for the
    // next delta time.
    if (dataBytesOf(e.status) == 2) {
      output.push_back(e.data2);
    }
  }

  // Call once, last. The end is never placed before the last event, since delta() can't go back in
  // time.
  void finish(std::uint64_t endTick) {
    meta(std::max(endTick, lastTick), kMetaEndOfTrack, {});
    const std::size_t length = output.size() - start;
    for (int i = 0; i < 4; ++i) {
      // Fills the four reserved bytes just before `start`, highest byte first: a length of 300
      // becomes 00 00 01 2C. An index is used because the vector may have moved its storage while
      // growing.
      output[start - 4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    }
  }

 private:
  // Turns an absolute tick into the distance from the previous event. `tick` must not be below
  // lastTick, or the unsigned subtraction would wrap to a huge gap.
  void delta(std::uint64_t tick) {
    std::uint64_t gap = tick - lastTick;
    // A gap longer than one quantity is bridged by empty text events.
    while (gap > kMaxVariableLength) {
      // A gap of 0x10000000 becomes a delta of 0x0FFFFFFF before an empty text event, then a delta
      // of 1 before the real event.
      appendVariableLength(output, kMaxVariableLength);
      output.insert(output.end(), {kMetaEvent, kMetaText, 0});
      gap -= kMaxVariableLength;
    }
    appendVariableLength(output, static_cast<std::uint32_t>(gap));
    lastTick = tick;
  }

  std::vector<std::uint8_t>& output;
  std::size_t start = 0;
  std::uint64_t lastTick = 0;
};

// A conductor entry: a tempo change or a time signature, in time order.
struct ConductorEntry {
  std::uint64_t tick;
  std::uint8_t type;
  std::uint8_t payload[4];
  // Bytes of `payload` in use: 3 for a tempo, 4 for a time signature.
  std::size_t length;
};

// Tempos are added first and the sort is stable, so at an equal tick the tempo changes come before
// the time signatures.
std::vector<ConductorEntry> conductorOf(const MidiFile& file) {
  std::vector<ConductorEntry> entries;
  entries.reserve(file.tempoMap.size() + file.timeSignatures.size());
  for (const TempoChange& t : file.tempoMap) {
    const std::uint32_t m = t.microsPerQuarter;
    entries.push_back({t.tick,
                       kMetaTempo,
                       {static_cast<std::uint8_t>(m >> 16), static_cast<std::uint8_t>(m >> 8),
                        static_cast<std::uint8_t>(m), 0},
                       kTempoLength});
  }
  for (const TimeSignature& s : file.timeSignatures) {
    entries.push_back({s.tick,
                       kMetaTimeSignature,
                       {s.numerator, s.denominatorPower, s.clocksPerClick, s.thirtySecondsPerQuarter},
                       kTimeSignatureLength});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ConductorEntry& a, const ConductorEntry& b) { return a.tick < b.tick; });
  return entries;
}

// Checks the values that the writing code later narrows or masks without looking. The track count
// is checked in writeMidiFile, where it is worked out.
bool validateForWriting(const MidiFile& file, std::string& error) {
  if (file.format > 1) {
    error = "cannot write format " + std::to_string(file.format) + ": only formats 0 and 1 are written";
    return false;
  }
  if (file.ticksPerQuarter == 0 || file.ticksPerQuarter > kMaxTicksPerQuarter) {
    error = "cannot write a division of " + std::to_string(file.ticksPerQuarter) + " ticks per quarter note";
    return false;
  }
  for (const TempoChange& t : file.tempoMap) {
    if (t.microsPerQuarter == 0 || t.microsPerQuarter > kMaxMicrosPerQuarter) {
      error = "cannot write a tempo of " + std::to_string(t.microsPerQuarter) +
              " microseconds per quarter note at tick " + std::to_string(t.tick);
      return false;
    }
  }
  for (const std::string& name : file.trackNames) {
    if (name.size() > kMaxVariableLength) {
      error = "cannot write a track name of " + std::to_string(name.size()) + " bytes";
      return false;
    }
  }
  for (std::size_t i = 0; i < file.events.size(); ++i) {
    const MidiEvent& e = file.events[i];
    const bool badStatus = e.status < 0x80 || e.status >= 0xF0;
    // The OR of both data bytes has its top bit set if either of them does, so one test covers the
    // two.
    if (badStatus || ((e.data1 | e.data2) & 0x80)) {
      error = "cannot write event " + std::to_string(i) + " at tick " + std::to_string(e.tick) + ": " +
              (badStatus ? "status byte " + hexByte(e.status) + " is not a channel message"
                         : "data byte above 127");
      return false;
    }
  }
  return true;
}

}  // namespace

VariableLengthRead readVariableLength(std::span<const std::uint8_t> bytes, std::size_t& offset,
                                      std::uint32_t& value) {
  std::uint32_t result = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    // Tested for each byte, because the length of the quantity is known only once a byte without
    // the top bit turns up.
    if (offset + i >= bytes.size()) {
      return VariableLengthRead::truncated;
    }
    const std::uint8_t byte = bytes[offset + i];
    // Each byte adds seven low bits: 83 60 gives 3, then 3 * 128 + 96 = 480. Four bytes give at
    // most 28 bits, which fit in `result`.
    result = (result << 7) | (byte & 0x7F);
    if ((byte & 0x80) == 0) {
      value = result;
      offset += i + 1;
      return VariableLengthRead::ok;
    }
  }
  // The fourth byte still had its continuation bit set.
  return VariableLengthRead::tooLong;
}

void appendVariableLength(std::vector<std::uint8_t>& out, std::uint32_t value) {
  // Keeps 28 bits, so the loop below fills at most the four entries of `groups`.
  value &= kMaxVariableLength;
  std::uint8_t groups[4];
  std::size_t count = 0;
  // Runs at least once, so that 0 is written as a single zero byte.
  do {
    groups[count++] = static_cast<std::uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (count > 1) {
    // Groups were collected lowest first and go out highest first, with the top bit on all but the
    // last: 480 splits into 0x60 and 3 and is written as 83 60.
    out.push_back(static_cast<std::uint8_t>(groups[--count] | 0x80));
  }
  out.push_back(groups[0]);
}

bool readMidiFile(std::span<const std::uint8_t> bytes, MidiFile& file, std::string& error) {
  // Tested before the size, so a short file of another kind is reported as not MIDI rather than as
  // truncated. With fewer than four bytes there is no id to compare, and the next check refuses
  // it.
  if (bytes.size() >= 4 && !hasId(bytes, 0, "MThd")) {
    error = atOffset("not a Standard MIDI File: no MThd header", 0);
    return false;
  }
  // From here on at least 14 bytes exist, which covers the fixed offsets 4 to 13 read below.
  if (bytes.size() < kChunkHeaderSize + kMinHeaderLength) {
    error = atOffset("truncated MThd header", 0);
    return false;
  }
  const std::uint32_t headerLength = readBig32(bytes, 4);
  if (headerLength < kMinHeaderLength) {
    error = atOffset("MThd length " + std::to_string(headerLength) + " is shorter than 6", 4);
    return false;
  }
  if (headerLength > bytes.size() - kChunkHeaderSize) {
    error = atOffset("MThd length " + std::to_string(headerLength) + " runs past the end of the file", 4);
    return false;
  }
  const std::uint16_t format = readBig16(bytes, 8);
  const std::uint16_t trackCount = readBig16(bytes, 10);
  const std::uint16_t division = readBig16(bytes, 12);
  if (format == 2) {
    error = atOffset("format 2 (independent sequences) is not supported", 8);
    return false;
  }
  if (format > 2) {
    error = atOffset("unknown format " + std::to_string(format), 8);
    return false;
  }
  if (trackCount == 0) {
    error = atOffset("the header announces no tracks", 10);
    return false;
  }
  if (format == 0 && trackCount != 1) {
    error = atOffset("format 0 file announces " + std::to_string(trackCount) + " tracks instead of 1", 10);
    return false;
  }
  if (division & 0x8000) {
    error = atOffset(
        "SMPTE time division " + hexText(division, 4) + " is not supported, only ticks per quarter note", 12);
    return false;
  }
  if (division == 0) {
    error = atOffset("division of 0 ticks per quarter note", 12);
    return false;
  }

  std::vector<TrackContent> tracks;
  // Uses the announced length, so a header longer than 6 bytes has its extra bytes skipped; with
  // the usual 6, the first chunk is at offset 14.
  std::size_t pos = kChunkHeaderSize + headerLength;
  for (std::uint16_t track = 0; track < trackCount; ++track) {
    // Steps over chunks with other ids until an MTrk chunk supplies this track; skipped chunks
    // don't use up a track number.
    for (;;) {
      // `pos` can equal the size but not exceed it, because each chunk length is checked before
      // `pos` moves.
      if (pos == bytes.size()) {
        error = atOffset(
            "missing MTrk chunk for track " + std::to_string(track) + " of " + std::to_string(trackCount),
            pos);
        return false;
      }
      if (bytes.size() - pos < kChunkHeaderSize) {
        error = atOffset("truncated chunk header", pos);
        return false;
      }
      const bool isTrack = hasId(bytes, pos, "MTrk");
      const std::uint32_t length = readBig32(bytes, pos + 4);
      if (length > bytes.size() - pos - kChunkHeaderSize) {
        error = atOffset(std::string(isTrack ? "MTrk" : "chunk") + " length " + std::to_string(length) +
                             " runs past the end of the file",
                         pos);
        return false;
      }
      const std::size_t begin = pos + kChunkHeaderSize;
      // Set before parsing, so the next chunk is found correctly even when an end-of-track event
      // comes before the end of this one.
      pos = begin + length;
      if (isTrack) {
        if (!TrackParser(bytes, begin, pos, track).parse(tracks.emplace_back(), error)) {
          return false;
        }
        break;
      }
    }
  }

  MidiFile parsed;
  parsed.format = format;
  parsed.ticksPerQuarter = division;
  parsed.trackNames.reserve(trackCount);
  for (TrackContent& t : tracks) {
    // Pushed in track order, so the index of a name matches MidiEvent::track.
    parsed.trackNames.push_back(std::move(t.name));
    parsed.endTick = std::max(parsed.endTick, t.endTick);
  }
  parsed.tempoMap = mergeByTick(tracks, &TrackContent::tempos);
  parsed.timeSignatures = mergeByTick(tracks, &TrackContent::timeSignatures);
  parsed.events = mergeByTick(tracks, &TrackContent::events);
  file = std::move(parsed);
  return true;
}

bool writeMidiFile(const MidiFile& file, std::vector<std::uint8_t>& out, std::string& error) {
  if (!validateForWriting(file, error)) {
    return false;
  }
  // At least one track, so that the tempo map and time signatures have a place even without names
  // or events.
  std::size_t trackCount = std::max<std::size_t>(file.trackNames.size(), 1);
  if (file.format == 0) {
    trackCount = 1;
  } else {
    for (const MidiEvent& e : file.events) {
      // Two names and an event for track 5 give 6 tracks; those between are written with just
      // their end-of-track event.
      trackCount = std::max<std::size_t>(trackCount, std::size_t{e.track} + 1);
    }
  }
  // Track index 65535 is a valid uint16_t but needs 65536 tracks, one more than the header can
  // hold. Checked before a list per track is allocated.
  if (trackCount > kMaxTracks) {
    error = "cannot write " + std::to_string(trackCount) + " tracks";
    return false;
  }

  // Each track's events in time order, keeping their order within a tick.
  std::vector<std::vector<MidiEvent>> perTrack(trackCount);
  for (const MidiEvent& e : file.events) {
    perTrack[file.format == 0 ? 0 : e.track].push_back(e);
  }
  const std::vector<ConductorEntry> conductor = conductorOf(file);

  // The id, a length of 6, then format, track count and division as big-endian 16-bit numbers: a
  // division of 480 is 01 E0.
  const std::uint8_t header[] = {'M',
                                 'T',
                                 'h',
                                 'd',
                                 0,
                                 0,
                                 0,
                                 6,
                                 0,
                                 static_cast<std::uint8_t>(file.format),
                                 static_cast<std::uint8_t>(trackCount >> 8),
                                 static_cast<std::uint8_t>(trackCount),
                                 static_cast<std::uint8_t>(file.ticksPerQuarter >> 8),
                                 static_cast<std::uint8_t>(file.ticksPerQuarter)};
  // The header starts the vector rather than being inserted into an empty reserved one:
  // the same bytes, and GCC 12 at -O3 sees no out-of-bounds copy in the insertion.
  std::vector<std::uint8_t> bytes(std::begin(header), std::end(header));
  // Only an estimate to save reallocations; the vector still grows if it is too low.
  bytes.reserve(64 + 4 * file.events.size() + 8 * conductor.size());
  for (std::size_t track = 0; track < trackCount; ++track) {
    std::vector<MidiEvent>& events = perTrack[track];
    // The events of a MidiFile may arrive unsorted, while TrackWriter needs ticks that never
    // decrease.
    std::stable_sort(events.begin(), events.end(),
                     [](const MidiEvent& a, const MidiEvent& b) { return a.tick < b.tick; });
    TrackWriter writer(bytes);
    if (track < file.trackNames.size() && !file.trackNames[track].empty()) {
      const std::string& name = file.trackNames[track];
      writer.meta(0, kMetaTrackName,
                  std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
    }
    std::size_t next = 0;
    if (track == 0) {
      for (const ConductorEntry& c : conductor) {
        // Strictly less, so that a tempo at tick 480 is written after the event at 479 but before
        // a note at 480, which then plays at the new tempo.
        for (; next < events.size() && events[next].tick < c.tick; ++next) {
          writer.channel(events[next]);
        }
        writer.meta(c.tick, c.type, std::span(c.payload, c.length));
      }
    }
    // Events after the last conductor entry; on the other tracks `next` is still 0 and this writes
    // them all.
    for (; next < events.size(); ++next) {
      writer.channel(events[next]);
    }
    writer.finish(file.endTick);
  }
  out = std::move(bytes);
  return true;
}

// Channel events of `input` are not carried over; its names after the first are dropped too.
MidiFile renderedMidiFile(const MidiFile& input, std::vector<MidiEvent> events, std::string trackName) {
  MidiFile file;
  file.format = 1;
  file.ticksPerQuarter = input.ticksPerQuarter;
  file.tempoMap = input.tempoMap;
  file.timeSignatures = input.timeSignatures;
  file.trackNames = {input.trackNames.empty() ? std::string() : input.trackNames.front(),
                     std::move(trackName)};
  file.endTick = input.endTick;
  for (MidiEvent& e : events) {
    // Overrides whatever track the event named, since track 0 is kept for the conductor.
    e.track = 1;
    file.endTick = std::max(file.endTick, e.tick);
  }
  file.events = std::move(events);
  return file;
}

bool readFileBytes(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error,
                   std::size_t maxBytes) {
  auto fail = [&](const std::string& reason) {
    error = "cannot read " + path + ": " + reason;
    return false;
  };
  // O_NONBLOCK: opening a fifo must not wait for a writer; it is refused below like any non-file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return fail(std::strerror(errno));
  }
  struct stat status {};
  // Asks about the open descriptor rather than the path, so the answer is for the very file that
  // is read below.
  if (::fstat(fd, &status) != 0) {
    // close() may change errno, so the reason is saved first.
    const int reason = errno;
    ::close(fd);
    return fail(std::strerror(reason));
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    return fail(S_ISDIR(status.st_mode) ? std::strerror(EISDIR) : "not a regular file");
  }
  const std::string tooLong = "longer than " + std::to_string(maxBytes) + " bytes";
  // Comes before the reserve below, which is thereby limited to maxBytes.
  if (static_cast<std::uintmax_t>(status.st_size) > maxBytes) {
    ::close(fd);
    return fail(tooLong);
  }
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(status.st_size));
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // An interrupted read has transferred nothing and is simply repeated.
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    }
    if (got < 0) {
      const int reason = errno;
      ::close(fd);
      return fail(std::strerror(reason));
    }
    if (got == 0) {
      break;
    }
    // The file may grow while it is read.
    if (out.size() + static_cast<std::size_t>(got) > maxBytes) {
      ::close(fd);
      return fail(tooLong);
    }
    out.insert(out.end(), buffer, buffer + got);
  }
  ::close(fd);
  bytes = std::move(out);
  return true;
}

bool loadMidiFile(const std::string& path, MidiFile& file, std::string& error) {
  std::vector<std::uint8_t> bytes;
  // Parsing runs only if reading succeeded, so `error` holds the message of the step that failed.
  return readFileBytes(path, bytes, error) && readMidiFile(bytes, file, error);
}

bool saveMidiFile(const std::string& path, const MidiFile& file, std::string& error) {
  std::vector<std::uint8_t> bytes;
  return writeMidiFile(file, bytes, error) && saveFileBytes(path, bytes, error);
}

bool saveFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
  // A rename would put a file in the place of a device or a fifo (as root, of /dev/full): whatever
  // exists at `path` must be a regular file (or a link to one).
  struct stat existing {};
  // A stat that fails is let through: usually `path` doesn't exist yet, and other problems show up
  // when the temporary file is opened.
  if (::stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
    error = "cannot write " + path + ": " +
            (S_ISDIR(existing.st_mode) ? std::string(std::strerror(EISDIR)) : "not a regular file");
    return false;
  }
  // The bytes go to a new file beside `path`, which then takes its place in one rename: a write that
  // fails half-way leaves whatever was at `path` as it was, and no reader sees half a file.
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    // Same folder as `path`, because rename can't move a file to another file system. The process
    // id keeps two running hosts apart.
    temporary = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    // O_EXCL refuses a name already in use instead of overwriting that file; the loop then tries
    // the next number. The umask reduces mode 0666.
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Another error, such as a missing folder, would recur with any number, so it ends the loop
    // and its errno is reported below.
    if (fd < 0 && errno != EEXIST) {
      break;
    }
  }
  if (fd < 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  // Takes the error number by value, so the close and unlink in here can't change what is
  // reported.
  auto fail = [&](int reason) {
    if (fd >= 0) {
      ::close(fd);
    }
    ::unlink(temporary.c_str());
    error = "cannot write " + path + ": " + std::strerror(reason);
    return false;
  };
  // write() may accept only part of the bytes, so `done` tracks progress and the rest is offered
  // again. An empty vector skips the loop and yields an empty file.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      // A write of 0 bytes sets no errno, so EIO stands in for it; repeating it could loop
      // forever.
      return fail(wrote < 0 ? errno : EIO);
    }
    done += static_cast<std::size_t>(wrote);
  }
  // Flushes the data before the rename, so that after a crash `path` doesn't name a file whose
  // contents never reached the disk.
  if (::fsync(fd) != 0) {
    return fail(errno);
  }
  const int closed = ::close(fd);
  // Cleared even if close() failed, so that fail() doesn't close the same number a second time; it
  // might by then belong to another file.
  fd = -1;
  if (closed != 0) {
    return fail(errno);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    return fail(errno);
  }
  return true;
}

}  // namespace quarn
