// Writes the example MIDI files into a folder: make_examples FOLDER
#include <cstdio>
#include <string>

#include "examples/example_songs.h"

// Exits with 2 on wrong usage, 1 when a song cannot be saved and 0 when both are written.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  for (const quarn::ExampleSong& song : quarn::exampleSongs()) {
    const std::string path = std::string(argv[1]) + "/" + song.fileName;
    std::string error;
    // The first failure ends the run; songs saved before it stay in the folder.
    if (!quarn::saveMidiFile(path, song.file, error)) {
      std::fprintf(stderr, "make_examples: %s\n", error.c_str());
      return 1;
    }
    std::printf("wrote %s\n", path.c_str());
  }
  return 0;
}
