// Guards the SMF reader: variable-length quantities, running status, track merging, and whole-file refusal of
// malformed bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/host/smf_test_bytes.h"
#include "tools/host/midi_file.h"

namespace quarn {
namespace {

using test::Bytes;
using test::chunk;
using test::concat;
using test::header;
using test::kEndOfTrack;
using test::smf;

// Feeds handmade bytes to the reader and compares the decoded values, or the exact refusal text,
// with what is expected. A track body may get its end-of-track event here, is then wrapped in a
// chunk header by chunk or smf, and reaches readMidiFile directly or through readOrFail. Tests
// that need a track without an end, or with bytes after it, pass false or hand over a raw body.
// The byte offsets in the expected messages depend on this layout, so a change in what the helpers
// emit shifts them.
Bytes track(Bytes body, bool endOfTrack = true) {
  if (endOfTrack) {
    body.insert(body.end(), kEndOfTrack.begin(), kEndOfTrack.end());
  }
  return body;
}

// Uses EXPECT_TRUE because ASSERT_TRUE works only in functions that return void. A refusal is
// recorded as a failure, but the caller still carries on with the file it gets back.
MidiFile readOrFail(const Bytes& bytes) {
  MidiFile file;
  std::string error;
  EXPECT_TRUE(readMidiFile(bytes, file, error)) << error;
  return file;
}

// Each byte adds seven bits, and a set top bit means that another byte follows: 0x81 0x00 is 1 *
// 128 + 0 = 0x80, and 0xFF 0x7F is 127 * 128 + 127 = 0x3FFF. The first byte with a clear top bit
// ends the quantity, so in 0x7F 0x55 the second byte stays unread and only one is consumed.
TEST(VariableLengthQuantity, ReadsUpToFourBytesAndRefusesMore) {
  struct Case {
    Bytes bytes;
    VariableLengthRead result;
    std::uint32_t value;
    std::size_t consumed;
  } cases[] = {
      {{0x00}, VariableLengthRead::ok, 0, 1},
      {{0x7F, 0x55}, VariableLengthRead::ok, 0x7F, 1},
      {{0x81, 0x00}, VariableLengthRead::ok, 0x80, 2},
      {{0xFF, 0x7F}, VariableLengthRead::ok, 0x3FFF, 2},
      {{0x81, 0x80, 0x00}, VariableLengthRead::ok, 0x4000, 3},
      {{0xFF, 0xFF, 0xFF, 0x7F}, VariableLengthRead::ok, 0x0FFFFFFF, 4},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, VariableLengthRead::tooLong, 0, 0},
      {{0x81, 0x80}, VariableLengthRead::truncated, 0, 0},
      {{}, VariableLengthRead::truncated, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    std::size_t offset = 0;
    // No case expects this value, so an untouched output can be told from a written zero. After a
    // refusal both the offset and the value must be as they were before the call.
    std::uint32_t value = 0xDEAD;
    EXPECT_EQ(readVariableLength(c.bytes, offset, value), c.result);
    EXPECT_EQ(offset, c.consumed);
    EXPECT_EQ(value, c.result == VariableLengthRead::ok ? c.value : 0xDEAD);
    if (c.result == VariableLengthRead::ok) {
      Bytes written;
      appendVariableLength(written, c.value);
      // Writing the value back gives the consumed bytes only because the accepted cases all use
      // the shortest encoding. A padded form such as 0x80 0x00 would not belong in this table.
      EXPECT_EQ(written, Bytes(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(c.consumed)));
    }
  }
}

// Delta times add up over every event, the skipped text event included: 0, then 0x60 = 96, 0x30
// more is 144, 0x10 more is 160, and 0x20 more puts the end at 192.
TEST(MidiReader, RunningStatusContinuesTheLastChannelStatus) {
  const Bytes body = {
      0x00, 0x90, 0x3C, 0x64,       // note-on 60
      0x60, 0x3E, 0x50,             // running: note-on 62, 96 ticks later
      0x00, 0xFF, 0x01, 0x01, 'x',  // a text event between
      0x00, 0x40, 0x46,             // running status still holds after it
      0x30, 0x80, 0x3C, 0x40,       // note-off 60
      0x00, 0x3E, 0x40,             // running: note-off 62
      0x00, 0xC5, 0x07,             // program change: one data byte
      0x10, 0x08,                   // running program change
      0x00, 0xE1, 0x00, 0x40,       // pitch bend
      0x00, 0x90, 0x40, 0x00,       // note-on of velocity 0, kept as it is
      0x20, 0xFF, 0x2F, 0x00,       // end of track 32 ticks later
  };
  const MidiFile file = readOrFail(smf(0, 96, {body}));
  // The fields are tick, track, status and two data bytes. Events sent under running status are
  // stored with their full status byte, and a program change, which has one data byte, gets 0 as
  // its second.
  const std::vector<MidiEvent> expected = {
      {0, 0, 0x90, 60, 100},  {96, 0, 0x90, 62, 80},  {96, 0, 0x90, 64, 70},
      {144, 0, 0x80, 60, 64}, {144, 0, 0x80, 62, 64}, {144, 0, 0xC5, 7, 0},
      {160, 0, 0xC5, 8, 0},   {160, 0, 0xE1, 0, 64},  {160, 0, 0x90, 64, 0},
  };
  EXPECT_EQ(file.events, expected);
  EXPECT_EQ(file.format, 0);
  EXPECT_EQ(file.ticksPerQuarter, 96);
  EXPECT_EQ(file.endTick, 192u);
  // The last event keeps its status 0x90 in the list, yet its velocity of 0 makes it count as a
  // note-off.
  EXPECT_TRUE(isNoteOff(file.events.back()));
}

TEST(MidiReader, MergesFormatOneTracksInTimeThenTrackOrder) {
  // The header announces 8 bytes although its fields take 6, so the reader must skip 0xAA 0xBB by
  // the stated length to find the first chunk. The division 0x01E0 is 480.
  const Bytes longHeader = concat({{'M', 'T', 'h', 'd', 0, 0, 0, 8, 0, 1, 0, 3, 0x01, 0xE0, 0xAA, 0xBB}});
  const Bytes conductor = track(
      {
          0x00, 0xFF, 0x03, 0x04, 'S',  'o',  'n',  'g',   // track name
          0x00, 0xFF, 0x51, 0x03, 0x09, 0x27, 0xC0,        // 600000 us per quarter
          0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08,  // 3/4
          0x00, 0xB0, 0x07, 0x64,                          // a channel event in the conductor
          0x83, 0x60, 0xFF, 0x2F, 0x00,                    // end of track at 480
      },
      false);
  // The delta 0x83 0x60 is 3 * 128 + 96 = 480 ticks. It occurs twice in this track, which puts the
  // note-off at 480 and the end at 960.
  const Bytes lead = track(
      {
          0x00, 0xFF, 0x03, 0x04, 'L',  'e',  'a', 'd',  // track name
          0x00, 0xF0, 0x03, 0x7E, 0x7F, 0xF7,            // sysex, skipped
          0x00, 0x91, 0x3C, 0x64,                        // note-on at 0
          0x00, 0xFF, 0x03, 0x01, 'x',                   // a second name is not kept
          0x83, 0x60, 0x81, 0x3C, 0x00,                  // note-off at 480
          0x83, 0x60, 0xFF, 0x2F, 0x00,                  // end of track at 960
          0x00, 0x91, 0x40, 0x40,                        // after the end: ignored
      },
      false);
  const Bytes third = track({
      0x00, 0x92, 0x43, 0x50,                    // note-on at 0
      0x83, 0x60, 0xFF, 0x51, 0x03, 0x06, 0x1A,  // a tempo event outside the conductor,
      0x80,                                      // 400000 us per quarter at 480
      0x00, 0x82, 0x43, 0x00,                    // note-off at 480
  });
  // The XTRA chunk is passed over without using up a track number, so the chunk after it is still
  // track 2. The two loose bytes at the end are no truncated chunk header, because the three
  // announced tracks have been read by then.
  const Bytes bytes = concat({longHeader,
                              chunk("MTrk", conductor),
                              chunk("MTrk", lead),
                              chunk("XTRA", {1, 2, 3}),
                              chunk("MTrk", third),
                              {0x00, 0x01}});
  const MidiFile file = readOrFail(bytes);
  EXPECT_EQ(file.format, 1);
  EXPECT_EQ(file.ticksPerQuarter, 480);
  // There is one entry per track, empty for a track without a name, so the index of a name is its
  // track number.
  EXPECT_EQ(file.trackNames, (std::vector<std::string>{"Song", "Lead", ""}));
  EXPECT_EQ(file.tempoMap, (std::vector<TempoChange>{{0, 600000}, {480, 400000}}));
  EXPECT_EQ(file.timeSignatures, (std::vector<TimeSignature>{{0, 3, 2, 24, 8}}));
  // Events on the same tick come in track order: 0, 1, 2 at tick 0, then 1, 2 at tick 480.
  const std::vector<MidiEvent> expected = {
      {0, 0, 0xB0, 7, 100},  {0, 1, 0x91, 60, 100}, {0, 2, 0x92, 67, 80},
      {480, 1, 0x81, 60, 0}, {480, 2, 0x82, 67, 0},
  };
  EXPECT_EQ(file.events, expected);
  // The latest track end counts: the third track ends at 480, the lead at 960.
  EXPECT_EQ(file.endTick, 960u);
}

TEST(MidiReader, TrackWithoutEndOfTrackEndsAtItsLastEvent) {
  const MidiFile file =
      readOrFail(smf(0, 480, {track({0x00, 0x90, 0x3C, 0x64, 0x64, 0x80, 0x3C, 0x00}, false)}));
  EXPECT_EQ(file.events.size(), 2u);
  // With no end-of-track event the end is the sum of the deltas, 0 + 0x64 = 100.
  EXPECT_EQ(file.endTick, 100u);
}

// Offsets count from the start of the file: the header length is at 4, the format at 8, the track
// count at 10, the division at 12, the first chunk at 14 and its body at 22. A fault in an event
// after a one-byte delta is therefore at 23. With an empty first track of 4 bytes, the second
// chunk starts at 14 + 8 + 4 = 26 and its body at 34, so a bad byte after the delta is at 35.
TEST(MidiReader, RefusesMalformedFilesWholeWithOffset) {
  const Bytes eot = kEndOfTrack;
  struct Case {
    const char* name;
    Bytes bytes;
    // Compared as a whole, so a change of wording, track number or offset in the reader needs the
    // same change here.
    const char* message;
  } cases[] = {
      {"empty", {}, "truncated MThd header at byte offset 0"},
      {"not a MIDI file", concat({{'R', 'I', 'F', 'F'}, Bytes(10, 0)}),
       "not a Standard MIDI File: no MThd header at byte offset 0"},
      {"truncated header", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1}, "truncated MThd header at byte offset 0"},
      {"header length below 6", concat({chunk("MThd", {0, 0, 0, 1, 1}), chunk("MTrk", eot)}),
       "MThd length 5 is shorter than 6 at byte offset 4"},
      {"header length past the end",
       {'M', 'T', 'h', 'd', 0, 0, 0, 100, 0, 0, 0, 1, 1, 0xE0},
       "MThd length 100 runs past the end of the file at byte offset 4"},
      {"format 2", smf(2, 480, {eot}), "format 2 (independent sequences) is not supported at byte offset 8"},
      {"format 3", smf(3, 480, {eot}), "unknown format 3 at byte offset 8"},
      {"no tracks", header(1, 0, 480), "the header announces no tracks at byte offset 10"},
      {"format 0 with two tracks", smf(0, 480, {eot, eot}),
       "format 0 file announces 2 tracks instead of 1 at byte offset 10"},
      {"SMPTE division", smf(1, 0xE728, {eot}),
       "SMPTE time division 0xE728 is not supported, only ticks per quarter note at byte offset 12"},
      {"division 0", smf(1, 0, {eot}), "division of 0 ticks per quarter note at byte offset 12"},
      {"missing MTrk", concat({header(1, 2, 480), chunk("MTrk", eot)}),
       "missing MTrk chunk for track 1 of 2 at byte offset 26"},
      {"only an unknown chunk", concat({header(0, 1, 480), chunk("XYZW", {1, 2, 3})}),
       "missing MTrk chunk for track 0 of 1 at byte offset 25"},
      {"truncated chunk header", concat({header(0, 1, 480), {'M', 'T', 'r'}}),
       "truncated chunk header at byte offset 14"},
      {"track length past the end", concat({header(0, 1, 480), {'M', 'T', 'r', 'k', 0, 0, 0, 100}, eot}),
       "MTrk length 100 runs past the end of the file at byte offset 14"},
      {"unknown chunk past the end", concat({header(0, 1, 480), {'J', 'U', 'N', 'K', 0, 0, 1, 0}, eot}),
       "chunk length 256 runs past the end of the file at byte offset 14"},
      {"delta of five bytes", smf(0, 480, {track({0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x64})}),
       "track 0: delta time longer than 4 bytes at byte offset 22"},
      {"truncated delta", smf(0, 480, {{0x00, 0x90, 0x3C, 0x64, 0x81}}),
       "track 0: truncated delta time at byte offset 26"},
      {"delta without event", smf(0, 480, {{0x00, 0x90, 0x3C, 0x64, 0x00}}),
       "track 0: event missing after its delta time at byte offset 26"},
      {"data byte first", smf(0, 480, {track({0x00, 0x3C, 0x64})}),
       "track 0: data byte 0x3C without a running status at byte offset 23"},
      {"channel message cut by the file end", smf(0, 480, {{0x00, 0x90, 0x3C}}),
       "track 0: channel message runs past the end of the track at byte offset 23"},
      {"channel message cut by the chunk end", smf(1, 480, {{0x00, 0x90, 0x3C}, eot}),
       "track 0: channel message runs past the end of the track at byte offset 23"},
      {"status byte as data", smf(0, 480, {track({0x00, 0x90, 0x3C, 0x90, 0x40, 0x40})}),
       "track 0: data byte 0x90 in a channel message at byte offset 25"},
      {"truncated meta", smf(0, 480, {{0x00, 0xFF}}), "track 0: truncated meta event at byte offset 23"},
      {"truncated meta length", smf(0, 480, {{0x00, 0xFF, 0x01, 0x81}}),
       "track 0: truncated meta event length at byte offset 25"},
      {"meta past the end", smf(0, 480, {{0x00, 0xFF, 0x01, 0x10, 'a'}}),
       "track 0: meta event of 16 bytes runs past the end of the track at byte offset 23"},
      {"tempo of two bytes", smf(0, 480, {track({0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1})}),
       "track 0: tempo event of 2 bytes (a tempo has 3) at byte offset 23"},
      {"tempo of zero", smf(0, 480, {track({0x00, 0xFF, 0x51, 0x03, 0, 0, 0})}),
       "track 0: tempo of 0 microseconds per quarter note at byte offset 23"},
      {"time signature of three bytes", smf(0, 480, {track({0x00, 0xFF, 0x58, 0x03, 4, 2, 24})}),
       "track 0: time signature of 3 bytes (a time signature has 4) at byte offset 23"},
      {"sysex past the end", smf(0, 480, {{0x00, 0xF0, 0x05, 0x7E, 0xF7}}),
       "track 0: sysex event of 5 bytes runs past the end of the track at byte offset 23"},
      {"system common status", smf(0, 480, {track({0x00, 0xF4})}),
       "track 0: status byte 0xF4 is not allowed in a track at byte offset 23"},
      {"fault in a later track", smf(1, 480, {eot, track({0x00, 0x3C, 0x64})}),
       "track 1: data byte 0x3C without a running status at byte offset 35"},
  };
  // Holds data before each call, so a reader that cleared or partly filled its output before
  // finding the fault would be noticed. This matters most for the fault in a later track, which is
  // found after the first one was read without error.
  MidiFile previous;
  previous.trackNames = {"kept"};
  previous.events = {{7, 0, 0x90, 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MidiFile file = previous;
    std::string error;
    EXPECT_FALSE(readMidiFile(c.bytes, file, error));
    EXPECT_EQ(error, c.message);
    EXPECT_EQ(file, previous);
  }
}

}  // namespace
}  // namespace quarn
