// Writes the bank tests' small complete sound pack into the folder given as the only argument, for
// the page's browser tests to load through the real plug-in.
#include <cstdio>
#include <exception>

#include "tests/banks/support/sound_pack.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tavisk_ui_sound_pack FOLDER\n");
    return 2;
  }
  try {
    quarn::fixtures::writePack(argv[1], quarn::fixtures::demoPack());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tavisk_ui_sound_pack: %s\n", error.what());
    return 1;
  }
  return 0;
}
