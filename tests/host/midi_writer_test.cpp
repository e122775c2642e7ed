// Guards the SMF writer: exact layout, round trips of format 0 and 1, long gaps, refusals that write nothing,
// and files on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/host/smf_test_bytes.h"
#include "tests/support/temp_dir.h"
#include "tools/host/midi_file.h"

namespace quarn {
namespace {

using test::Bytes;

// Builds songs in memory, writes them to bytes or to disk, and checks the exact bytes, the song
// read back, or the refusal. Most tests start from this song, whose track 0 is the conductor and
// whose tracks 1 and 2 carry the notes, and change their own copy of it. Its events are sorted by
// tick and then by track, the order in which the reader merges them; otherwise a round trip would
// not compare equal. The refusal table addresses its events and tempos by index, so reordering
// them here changes the ticks in the expected messages.
MidiFile twoTrackSong() {
  MidiFile file;
  file.format = 1;
  file.ticksPerQuarter = 96;
  file.trackNames = {"Song", "Keys", ""};
  // Two tempo changes share tick 0 on purpose: both must survive a round trip, in this order.
  file.tempoMap = {{0, 500000}, {0, 400000}, {192, 750000}};
  file.timeSignatures = {{0, 4, 2, 24, 8}, {384, 7, 3, 12, 8}};
  // The note-on and note-off of pitch 36 share tick 0, so a writer that reordered events within a
  // tick would be caught by the round trip.
  file.events = {
      {0, 0, 0xB0, 7, 100},  {0, 1, 0x90, 60, 90},  {0, 2, 0x99, 36, 120}, {0, 2, 0x89, 36, 0},
      {96, 1, 0xC3, 5, 0},   {96, 1, 0x80, 60, 64}, {192, 1, 0xD1, 33, 0}, {192, 2, 0xE0, 0, 64},
      {200, 1, 0x90, 62, 0}, {400, 1, 0xA0, 62, 5},
  };
  file.endTick = 480;
  return file;
}

// Records a refusal as a test failure and still returns, so a caller then compares against
// whatever bytes it got.
Bytes writeOrFail(const MidiFile& file) {
  Bytes bytes;
  std::string error;
  EXPECT_TRUE(writeMidiFile(file, bytes, error)) << error;
  return bytes;
}

MidiFile readOrFail(const Bytes& bytes) {
  MidiFile file;
  std::string error;
  EXPECT_TRUE(readMidiFile(bytes, file, error)) << error;
  return file;
}

// The format is left at its default, which the expected header shows to be 1. Each track counts
// its deltas on its own and ends at endTick: the conductor reaches it in one step, 0x87 0x40 = 7 *
// 128 + 64 = 960, the second track in two steps of 480.
TEST(MidiWriter, WritesConductorFirstAndMetaBeforeChannelEvents) {
  MidiFile file;
  file.ticksPerQuarter = 480;
  file.trackNames = {"C", "N"};
  file.tempoMap = {{0, 500000}};
  file.events = {{0, 0, 0xB0, 1, 2}, {0, 1, 0x90, 60, 100}, {480, 1, 0x80, 60, 0}};
  file.endTick = 960;
  const Bytes expected = test::concat({
      {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0x01, 0xE0},
      test::chunk("MTrk", {0x00, 0xFF, 0x03, 0x01, 'C',               // name
                           0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  // tempo
                           0x00, 0xB0, 0x01, 0x02,                    // its own channel event
                           0x87, 0x40, 0xFF, 0x2F, 0x00}),            // end of track at endTick
      test::chunk("MTrk", {0x00, 0xFF, 0x03, 0x01, 'N',               // name
                           0x00, 0x90, 0x3C, 0x64,                    // note-on at 0
                           0x83, 0x60, 0x80, 0x3C, 0x00,              // note-off at 480
                           0x83, 0x60, 0xFF, 0x2F, 0x00}),            // end of track at endTick
  });
  EXPECT_EQ(writeOrFail(file), expected);
}

TEST(MidiWriter, ReadingWhatWasWrittenGivesTheSameFile) {
  MidiFile format1 = twoTrackSong();
  MidiFile format0 = twoTrackSong();
  // Format 0 has a single track, so there must be one name and every event has to move to track 0.
  format0.format = 0;
  format0.trackNames = {"Solo"};
  for (MidiEvent& e : format0.events) {
    e.track = 0;
  }
  // A delta holds at most kMaxVariableLength, but the first added event lies almost twice that
  // after the last one on its track, and the end twice that after the second. Whatever the writer
  // puts in to bridge such a gap must not show up as an event when read.
  MidiFile longGaps = twoTrackSong();
  longGaps.events.push_back({2 * std::uint64_t{kMaxVariableLength} + 5, 2, 0x92, 70, 1});
  longGaps.events.push_back({3 * std::uint64_t{kMaxVariableLength}, 2, 0x82, 70, 1});
  longGaps.endTick = 5 * std::uint64_t{kMaxVariableLength};
  struct Case {
    const char* name;
    const MidiFile& file;
  } cases[] = {{"format 1", format1}, {"format 0", format0}, {"gaps beyond one quantity", longGaps}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = writeOrFail(c.file);
    EXPECT_EQ(readOrFail(bytes), c.file);
    // A second write must give the same bytes, so saving a loaded file again does not alter it.
    EXPECT_EQ(writeOrFail(readOrFail(bytes)), bytes);
  }
}

// The song read from these bytes does not say which track a tempo or time signature came from, so
// writing puts them in track 0. The bytes differ afterwards, while the song read from them is the
// same. The tempo here is 0x0F4240 = 1000000 microseconds, and the meter is 6/8.
TEST(MidiWriter, MovesTempoAndTimeSignaturesOfLaterTracksToTheConductor) {
  const Bytes tempoInTrack1 = test::smf(
      1, 480,
      {test::kEndOfTrack, {0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x00, 0x90, 0x3C, 0x64, 0x00, 0xFF, 0x58,
                           0x04, 0x06, 0x03, 0x18, 0x08, 0x60, 0x80, 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00}});
  const MidiFile original = readOrFail(tempoInTrack1);
  const Bytes rewritten = writeOrFail(original);
  EXPECT_NE(rewritten, tempoInTrack1);
  EXPECT_EQ(readOrFail(rewritten), original);
}

// Each case breaks one field of a fresh copy. The limits come from the format: a tempo has three
// bytes, so 0x1000000 is one too many, and a division with its top bit set would mean SMPTE time.
// Track index 0xFFFF needs 65536 tracks, one more than the 16-bit count can hold.
TEST(MidiWriter, RefusesWhatCannotBeWrittenAndLeavesTheOutputAlone) {
  struct Case {
    const char* name;
    void (*change)(MidiFile&);
    const char* message;
  } cases[] = {
      {"format 2", [](MidiFile& f) { f.format = 2; },
       "cannot write format 2: only formats 0 and 1 are written"},
      {"division 0", [](MidiFile& f) { f.ticksPerQuarter = 0; },
       "cannot write a division of 0 ticks per quarter note"},
      {"SMPTE division", [](MidiFile& f) { f.ticksPerQuarter = 0x8000; },
       "cannot write a division of 32768 ticks per quarter note"},
      {"tempo 0", [](MidiFile& f) { f.tempoMap[2].microsPerQuarter = 0; },
       "cannot write a tempo of 0 microseconds per quarter note at tick 192"},
      {"tempo of four bytes", [](MidiFile& f) { f.tempoMap[0].microsPerQuarter = 0x1000000; },
       "cannot write a tempo of 16777216 microseconds per quarter note at tick 0"},
      {"data byte as status", [](MidiFile& f) { f.events[3].status = 0x40; },
       "cannot write event 3 at tick 0: status byte 0x40 is not a channel message"},
      {"system status", [](MidiFile& f) { f.events[4].status = 0xF0; },
       "cannot write event 4 at tick 96: status byte 0xF0 is not a channel message"},
      {"data above 127", [](MidiFile& f) { f.events[1].data2 = 0x80; },
       "cannot write event 1 at tick 0: data byte above 127"},
      {"too many tracks", [](MidiFile& f) { f.events[0].track = 0xFFFF; }, "cannot write 65536 tracks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MidiFile file = twoTrackSong();
    c.change(file);
    // Filled beforehand, so that clearing or partial output before a refusal would show.
    Bytes out = {1, 2, 3};
    std::string error;
    EXPECT_FALSE(writeMidiFile(file, out, error));
    EXPECT_EQ(error, c.message);
    EXPECT_EQ(out, (Bytes{1, 2, 3}));
  }
}

// Only the conductor's name, the tempos, the time signatures and the resolution come from the
// input. Its channel events and other tracks are left out, and the rendered events, given on track
// 0, move to track 1.
TEST(MidiWriter, RenderedFileKeepsTheInputsResolutionAndTempoMap) {
  const MidiFile input = twoTrackSong();
  const MidiFile rendered = renderedMidiFile(input, {{10, 0, 0x90, 60, 80}, {600, 0, 0x80, 60, 0}}, "Out");
  EXPECT_EQ(rendered.format, 1);
  EXPECT_EQ(rendered.ticksPerQuarter, input.ticksPerQuarter);
  EXPECT_EQ(rendered.tempoMap, input.tempoMap);
  EXPECT_EQ(rendered.timeSignatures, input.timeSignatures);
  EXPECT_EQ(rendered.trackNames, (std::vector<std::string>{"Song", "Out"}));
  EXPECT_EQ(rendered.events, (std::vector<MidiEvent>{{10, 1, 0x90, 60, 80}, {600, 1, 0x80, 60, 0}}));
  // The end follows the last rendered event at 600, past the input's own end at 480.
  EXPECT_EQ(rendered.endTick, 600u);
  EXPECT_EQ(readOrFail(writeOrFail(rendered)), rendered);
}

// The test framework builds a new fixture object for each test, so no test sees another's files.
// The folder listing below relies on that.
class MidiFilesOnDisk : public ::testing::Test {
 protected:
  test::TempDir dir;
};

TEST_F(MidiFilesOnDisk, SavesLoadsAndReportsThePathOnFailure) {
  const std::string path = (dir / "song.mid").string();
  std::string error;
  ASSERT_TRUE(saveMidiFile(path, twoTrackSong(), error)) << error;
  MidiFile loaded;
  ASSERT_TRUE(loadMidiFile(path, loaded, error)) << error;
  EXPECT_EQ(loaded, twoTrackSong());

  MidiFile refused = twoTrackSong();
  refused.format = 2;
  const std::string refusedPath = (dir / "refused.mid").string();
  EXPECT_FALSE(saveMidiFile(refusedPath, refused, error));
  // The refusal must come before anything is created under this name.
  EXPECT_FALSE(std::filesystem::exists(refusedPath));

  const std::string missing = (dir / "missing.mid").string();
  EXPECT_FALSE(loadMidiFile(missing, loaded, error));
  EXPECT_EQ(error, "cannot read " + missing + ": No such file or directory");
  // A failed load leaves the song from the earlier successful load in place.
  EXPECT_EQ(loaded, twoTrackSong());

  const std::string noFolder = (dir / "no" / "song.mid").string();
  EXPECT_FALSE(saveMidiFile(noFolder, twoTrackSong(), error));
  EXPECT_EQ(error, "cannot write " + noFolder + ": No such file or directory");

  // The temporary stream closes at the end of the statement, so the four bytes are on disk before
  // the load.
  std::ofstream(dir / "bad.mid", std::ios::binary) << "MThd";
  EXPECT_FALSE(loadMidiFile((dir / "bad.mid").string(), loaded, error));
  EXPECT_EQ(error, "truncated MThd header at byte offset 0");
}

// A save replaces the file whole instead of rewriting it in place: a reader that opened the old file
// still reads the old bytes, and a failed save leaves no file of its own in the folder.
TEST_F(MidiFilesOnDisk, ReplacesTheFileWholeAndLeavesNothingBesideIt) {
  const std::filesystem::path song = dir / "song.mid";
  std::string error;
  ASSERT_TRUE(saveMidiFile(song.string(), twoTrackSong(), error)) << error;
  const Bytes oldBytes = writeOrFail(twoTrackSong());
  // Opened before the second save and read only after it, so it shows whether the old content
  // survived.
  std::ifstream reader(song, std::ios::binary);
  ASSERT_TRUE(reader.is_open());

  MidiFile next = twoTrackSong();
  next.ticksPerQuarter = 480;
  next.events.resize(2);
  ASSERT_TRUE(saveMidiFile(song.string(), next, error)) << error;
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(reader), {}), oldBytes);
  MidiFile loaded;
  ASSERT_TRUE(loadMidiFile(song.string(), loaded, error)) << error;
  EXPECT_EQ(loaded, next);

  // A folder cannot be replaced by a file, which makes the save fail; the listing below then shows
  // whether it left a temporary file behind.
  const std::filesystem::path folder = dir / "folder.mid";
  std::filesystem::create_directory(folder);
  EXPECT_FALSE(saveMidiFile(folder.string(), next, error));
  EXPECT_EQ(error, "cannot write " + folder.string() + ": Is a directory");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"folder.mid", "song.mid"}));
}

// Guards against reads and writes of what is not a file: /dev/zero as input ended in
// std::bad_alloc, a fifo blocked for ever, and a save over a device replaced it with a file.
TEST_F(MidiFilesOnDisk, ReadsAndReplacesOnlyRegularFilesOfASaneSize) {
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = (dir / "big.mid").string();
  std::ofstream(big, std::ios::binary) << std::string(11, 'x');
  std::vector<std::uint8_t> bytes = {7};
  std::string error;
  struct Read {
    std::string path;
    std::string error;
  };
  const Read refusedReads[] = {
      {"/dev/zero", "cannot read /dev/zero: not a regular file"},
      {fifo, "cannot read " + fifo + ": not a regular file"},
      {dir.path().string(), "cannot read " + dir.path().string() + ": Is a directory"},
      {big, "cannot read " + big + ": longer than 10 bytes"},
  };
  // The limit is 10 bytes, one less than the big file has. The vector keeps its 7 through each
  // refusal, and the fifo must be refused without waiting for a writer.
  for (const Read& r : refusedReads) {
    EXPECT_FALSE(readFileBytes(r.path, bytes, error, 10));
    EXPECT_EQ(error, r.error);
    EXPECT_EQ(bytes, std::vector<std::uint8_t>{7});
  }
  // The limit is inclusive: 11 bytes pass with a limit of 11.
  ASSERT_TRUE(readFileBytes(big, bytes, error, 11)) << error;
  EXPECT_EQ(bytes.size(), 11u);

  for (const std::string& device : {std::string("/dev/null"), fifo}) {
    EXPECT_FALSE(saveFileBytes(device, {1, 2}, error));
    EXPECT_EQ(error, "cannot write " + device + ": not a regular file");
  }
  struct stat status {};
  ASSERT_EQ(::stat(fifo.c_str(), &status), 0);
  // The refused save must have left the fifo itself in place, not a regular file under its name.
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  // A link to a regular file is replaced like the file.
  std::filesystem::create_symlink(big, dir / "link.mid");
  EXPECT_TRUE(saveFileBytes((dir / "link.mid").string(), {1, 2}, error)) << error;
}

}  // namespace
}  // namespace quarn
