// Guards the committed example files against drifting from the program that writes them.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "examples/example_songs.h"

namespace quarn {
namespace {

// Generates the example songs in memory, compares them byte for byte with the files in the
// examples folder, then parses the committed bytes back into the song they came from. A missing
// file is reported by the helper and yields an empty vector, so the comparison after it fails too.
// The second test checks tempo, length and channels on the generated songs directly, without
// touching the disk.
std::vector<std::uint8_t> committedBytes(const std::string& fileName) {
  std::ifstream in(std::string(TAVISK_EXAMPLES_DIR) + "/" + fileName, std::ios::binary);
  EXPECT_TRUE(in.good()) << fileName << " is missing from examples/";
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ExampleFiles, CommittedFilesAreWhatTheGeneratorWrites) {
  for (const ExampleSong& song : exampleSongs()) {
    SCOPED_TRACE(song.fileName);
    std::vector<std::uint8_t> written;
    std::string error;
    ASSERT_TRUE(writeMidiFile(song.file, written, error)) << error;
    const std::vector<std::uint8_t> committed = committedBytes(song.fileName);
    EXPECT_EQ(committed, written) << "run tavisk_make_examples on examples/ and commit the result";
    MidiFile read;
    ASSERT_TRUE(readMidiFile(committed, read, error)) << error;
    EXPECT_EQ(read, song.file);
  }
}

TEST(ExampleFiles, SongsAreFourBarsAt480TicksWithATempoChangeInOne) {
  const MidiFile drums = drumGrooveSong();
  const MidiFile chords = chordProgressionSong();
  for (const MidiFile* song : {&drums, &chords}) {
    EXPECT_EQ(song->ticksPerQuarter, 480);
    EXPECT_EQ(song->endTick, 4u * 4 * 480);
    EXPECT_EQ(song->tempoMap.front(), (TempoChange{0, 500000}));
  }
  EXPECT_EQ(drums.format, 0);
  EXPECT_EQ(drums.tempoMap.size(), 1u);
  for (const MidiEvent& e : drums.events) {
    EXPECT_EQ(channelOf(e), 9);
  }
  // Bar four starts at 3 * 4 * 480 = 5760 ticks, where the tempo drops from 120 to 100 quarter
  // notes per minute.
  EXPECT_EQ(chords.format, 1);
  EXPECT_EQ(chords.tempoMap.back(), (TempoChange{3 * 4 * 480, 600000}));
}

}  // namespace
}  // namespace quarn
