#include "kernel/tavisk_randomizer.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "kernel/kernel_abi.h"

namespace quarn::tavisk {
namespace {

double clampUnit(double value) {
  value = value > 1 ? 1 : value;
  return value < 0 ? 0 : value;
}

// Moves entries [from, count) of the pending buffer by shift places (up when positive).
void movePending(State& state, size_t from, size_t count, std::ptrdiff_t shift) {
  if (shift == 0 || from >= count) {
    return;
  }
  auto move = [&](auto& array) {
    if (shift > 0) {
      std::move_backward(array.begin() + from, array.begin() + count, array.begin() + count + shift);
    } else {
      std::move(array.begin() + from, array.begin() + count, array.begin() + from + shift);
    }
  };
  move(state.pendingFrames);
  move(state.pendingKinds);
  move(state.pendingNotes);
  move(state.pendingValues);
}

// The latest frame among the pending note-ons of note, or -infinity when there is none.
double latestPendingNoteOn(const State& state, int32_t note) {
  for (size_t i = static_cast<size_t>(state.pendingCount); i > 0; --i) {
    if (state.pendingKinds[i - 1] == KIND_NOTE_ON && state.pendingNotes[i - 1] == note) {
      return state.pendingFrames[i - 1];
    }
  }
  return -INFINITY;
}

}  // namespace

uint32_t toUint32(double x) {
  if (!std::isfinite(x)) {
    return 0;
  }
  double reduced = std::fmod(std::trunc(x), TWO_POW_32);
  if (reduced < 0) {
    reduced += TWO_POW_32;
  }
  return static_cast<uint32_t>(reduced);
}

int32_t toInt32(double x) {
  return static_cast<int32_t>(toUint32(x));
}

double roundHalfUp(double x) {
  if (!std::isfinite(x) || x == 0) {
    return x;
  }
  const double down = std::floor(x);
  return x - down < 0.5 ? down : down + 1;
}

int32_t imul32(double a, double b) {
  return static_cast<int32_t>(toUint32(a) * toUint32(b));
}

double hashStep(double x) {
  uint32_t h = toUint32(x);
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  return h / TWO_POW_32;
}

State* createState() {
  return new (std::nothrow) State();
}

void destroyState(State* state) {
  delete state;
}

bool prepare(State& state, const ModuleConfig& config) {
  const bool accepted = config.sampleRate > 0 && config.maximumBlockSize >= 1 &&
                        config.sampleRate <= MAX_SAMPLE_RATE && config.maximumBlockSize <= MAX_BLOCK_FRAMES &&
                        config.inputChannelCount == 0 && config.outputChannelCount == 0;
  if (accepted) {
    state.sampleRate = config.sampleRate;
    state.prepared = true;
  }
  return accepted;
}

bool setParameter(State& state, std::string_view key, double value) {
  if (std::isnan(value)) {
    return false;
  }
  using kernel_abi::kParameterPaths;
  if (key == kParameterPaths[kernel_abi::kParameterOn]) {
    state.enabled = value >= 0.5;
  } else if (key == kParameterPaths[kernel_abi::kParameterTiming]) {
    state.timing = clampUnit(value);
  } else if (key == kParameterPaths[kernel_abi::kParameterVelocityRand]) {
    state.velocityRand = clampUnit(value);
  } else if (key == kParameterPaths[kernel_abi::kParameterSeed]) {
    value = value > 65535 ? 65535 : value;
    value = value < 0 ? 0 : value;
    state.seed = roundHalfUp(value);
  } else {
    return false;
  }
  return true;
}

bool handleEvent(State& state, double kind, double note, double value) {
  if (kind != KIND_NOTE_ON && kind != KIND_NOTE_OFF) {
    return false;
  }
  if (state.pendingCount >= PENDING_CAPACITY) {
    return false;
  }
  double t = state.blockStartFrame + state.currentFrame;
  if (kind == KIND_NOTE_OFF) {
    value = 0;
    // A note-on of the same note still waiting would otherwise leave after its own
    // note-off and never end: the note-off waits for the latest of them.
    t = std::max(t, latestPendingNoteOn(state, toInt32(note)));
  } else if (state.enabled) {
    const double k = state.noteOnCounter;
    state.noteOnCounter = k + 1;
    const double m = imul32(toUint32(state.seed), SEED_MULTIPLIER);
    const double base = k + m;
    const double rv = hashStep(static_cast<double>(toInt32(base) ^ static_cast<int32_t>(VELOCITY_SALT)));
    double v = value * 127 + (rv * 2 - 1) * state.velocityRand * 32;
    v = v > 127 ? 127 : v;
    v = v < 1 ? 1 : v;
    v = roundHalfUp(v);
    const double rt = hashStep(base);
    const double delay = roundHalfUp(rt * state.timing * TIMING_SECONDS * state.sampleRate);
    t = t + delay;
    value = v / 127;
  }

  const size_t count = static_cast<size_t>(state.pendingCount);
  size_t i = 0;
  while (i < count && !(t < state.pendingFrames[i])) {
    ++i;
  }
  movePending(state, i, count, 1);
  state.pendingKinds[i] = static_cast<int32_t>(kind);
  state.pendingNotes[i] = toInt32(note);
  state.pendingValues[i] = static_cast<float>(value);
  state.pendingFrames[i] = t;
  state.pendingCount = static_cast<double>(count + 1);
  return true;
}

bool process(State& state, const BlockRecord& block) {
  if (!state.prepared || block.inputChannelCount != 0 || block.outputChannelCount != 0) {
    return false;
  }
  state.currentFrame = block.frameOffset + block.frameCount;
  return true;
}

void emitEvents(State& state, OutputView& output) {
  const double end = state.blockStartFrame + state.currentFrame;
  const size_t count = static_cast<size_t>(state.pendingCount);
  size_t due = 0;
  while (due < count && state.pendingFrames[due] < end) {
    ++due;
  }
  double n = std::min(static_cast<double>(due), static_cast<double>(CAPACITY));
  const double room = output.capacity - output.count;
  if (room < n) {
    n = room;
  }
  n = std::max(n, 0.0);
  const size_t moved = static_cast<size_t>(n);
  for (size_t i = 0; i < moved; ++i) {
    const size_t at = static_cast<size_t>(output.count);
    output.kinds[at] = state.pendingKinds[i];
    output.a[at] = state.pendingNotes[i];
    output.b[at] = state.pendingValues[i];
    output.frames[at] = toInt32(std::max(0.0, state.pendingFrames[i] - state.blockStartFrame));
    output.count += 1;
  }
  movePending(state, moved, count, -static_cast<std::ptrdiff_t>(moved));
  state.pendingCount = static_cast<double>(count - moved);
  state.blockStartFrame = end;
  state.currentFrame = 0;
}

void reset(State& state) {
  state.currentFrame = 0;
  state.blockStartFrame = 0;
  state.pendingCount = 0;
  state.noteOnCounter = 0;
}

}  // namespace quarn::tavisk
