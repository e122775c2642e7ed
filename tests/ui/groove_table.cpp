// Writes the delays and velocities that the real kernel gives the note-ons after a
// reset, for a spread of seeds, timing and velocity amounts, sample rates and note
// counts, as JSON. The editor's groove preview recomputes the same numbers in the page;
// its tests compare them value for value with this table, and a CTest regenerates the
// table and compares it with the committed copy, so a kernel change that moves a value
// shows up in both places.
//
// Usage: tavisk_groove_table [output.json]   (standard output without an argument)
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kernel/quarn_kernel.h"

namespace {

constexpr uint32_t kBlockFrames = 128;
constexpr uint32_t kKindParameter = 1;
constexpr uint32_t kKindNoteOn = 2;
constexpr uint32_t kParamOn = 0;
constexpr uint32_t kParamTiming = 1;
constexpr uint32_t kParamVelocityRand = 2;
constexpr uint32_t kParamSeed = 3;
constexpr uint32_t kNote = 60;
// Blocks a measured note is followed for: the longest delay is 0.05 s at 48640 Hz,
// 2432 frames, just under 20 blocks.
constexpr uint32_t kBlocksPerNote = 20;
constexpr int kNotesPerCase = 32;

struct Case {
  double seed;
  double timing;
  double velocityRand;
  double sampleRate;
  int velocity;  // input velocity in steps of 1/127
  int first;     // note-ons played (and not measured) before the measured ones
};

struct Result {
  std::vector<int> delays;
  std::vector<int> velocities;
};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "tavisk_groove_table: %s\n", what);
  std::exit(1);
}

void push(uint32_t handle, uint32_t kind, uint32_t data, double value) {
  if (QUARN_KERNEL_FN(push_event)(handle, kind, 0, data, value) != 0) {
    fail("push_event refused an event");
  }
}

void run(uint32_t handle) {
  if (QUARN_KERNEL_FN(process)(handle, kBlockFrames) != 0) {
    fail("process failed");
  }
}

Result measure(const Case& c) {
  const double created = QUARN_KERNEL_FN(create)(kBlockFrames, 0, 0, c.sampleRate);
  if (created == 0) {
    fail("create refused the sample rate");
  }
  const auto handle = static_cast<uint32_t>(created);
  const double velocity = c.velocity / 127.0;

  // The warm-up note-ons only move the counter: with timing 0 each leaves in its block.
  push(handle, kKindParameter, kParamOn, 1);
  push(handle, kKindParameter, kParamTiming, 0);
  push(handle, kKindParameter, kParamVelocityRand, c.velocityRand);
  push(handle, kKindParameter, kParamSeed, c.seed);
  for (int played = 0; played < c.first;) {
    for (int i = 0; i < 60 && played < c.first; ++i, ++played) {
      push(handle, kKindNoteOn, kNote, velocity);
    }
    run(handle);
  }
  push(handle, kKindParameter, kParamTiming, c.timing);

  // One note-on per window of blocks, so every note-on that comes out is the one that
  // went in at the window's start.
  Result result;
  for (int n = 0; n < kNotesPerCase; ++n) {
    push(handle, kKindNoteOn, kNote, velocity);
    int seen = 0;
    for (uint32_t block = 0; block < kBlocksPerNote; ++block) {
      run(handle);
      const double count = QUARN_KERNEL_FN(event_output_count)(handle);
      for (uint32_t i = 0; i < count; ++i) {
        if (QUARN_KERNEL_FN(event_output_kind)(handle, i) != kKindNoteOn) {
          continue;
        }
        const double frame = block * kBlockFrames + QUARN_KERNEL_FN(event_output_frame)(handle, i);
        result.delays.push_back(static_cast<int>(frame));
        result.velocities.push_back(
            static_cast<int>(std::lround(QUARN_KERNEL_FN(event_output_b)(handle, i) * 127)));
        ++seen;
      }
    }
    if (seen != 1) {
      fail("a measured note-on did not come out exactly once");
    }
  }
  QUARN_KERNEL_FN(destroy)(handle);
  return result;
}

std::vector<Case> cases() {
  // The worked example first, then a spread that pairs every seed with every rate and
  // walks the amounts, input velocities and counts through values a double and its
  // single-precision rounding disagree on.
  std::vector<Case> all = {{1, 1, 1, 48000, 100, 0}};
  const std::array<double, 8> seeds = {0, 1, 2, 99, 4660, 32768, 65534, 65535};
  const std::array<double, 4> rates = {22050, 44100, 48000, 48640};
  const std::array<double, 8> timings = {1, 0.3, 0.05, 0.777, 0, 0.5, 1.0 / 3, 0.999};
  const std::array<double, 8> amounts = {1, 0.6, 0.25, 0, 0.9, 0.125, 1.0 / 7, 0.5};
  const std::array<int, 5> velocities = {64, 100, 1, 127, 30};
  const std::array<int, 6> firsts = {0, 32, 0, 1000, 0, 65536};
  for (size_t i = 0; i < seeds.size() * rates.size(); ++i) {
    all.push_back(Case{seeds[i % seeds.size()], timings[(i * 3) % timings.size()],
                       amounts[(i * 5 + 1) % amounts.size()], rates[(i / seeds.size()) % rates.size()],
                       velocities[i % velocities.size()], firsts[i % firsts.size()]});
  }
  return all;
}

void appendInts(std::string& out, const std::vector<int>& values) {
  out += '[';
  for (size_t i = 0; i < values.size(); ++i) {
    out += (i ? "," : "") + std::to_string(values[i]);
  }
  out += ']';
}

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (QUARN_KERNEL_FN(runtime_init)() != 0) {
    fail("runtime_init failed");
  }
  std::string out =
      "{\"format\":\"tavisk-groove-table/v1\",\"notesPerCase\":" + std::to_string(kNotesPerCase) +
      ",\"cases\":[\n";
  const std::vector<Case> all = cases();
  for (size_t i = 0; i < all.size(); ++i) {
    const Case& c = all[i];
    const Result r = measure(c);
    out += "{\"seed\":" + number(c.seed) + ",\"timing\":" + number(c.timing) +
           ",\"velocityRand\":" + number(c.velocityRand) + ",\"sampleRate\":" + number(c.sampleRate) +
           ",\"velocity\":" + std::to_string(c.velocity) + ",\"first\":" + std::to_string(c.first) +
           ",\"delayFrames\":";
    appendInts(out, r.delays);
    out += ",\"velocities\":";
    appendInts(out, r.velocities);
    out += i + 1 < all.size() ? "},\n" : "}\n";
  }
  out += "]}\n";

  FILE* file = argc > 1 ? std::fopen(argv[1], "wb") : stdout;
  if (!file || std::fwrite(out.data(), 1, out.size(), file) != out.size()) {
    fail("could not write the table");
  }
  if (file != stdout) {
    std::fclose(file);
  }
  return 0;
}
