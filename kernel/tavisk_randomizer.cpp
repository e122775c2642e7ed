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

constexpr int32_t kNoRecord = -1;
constexpr uint32_t kChannelWordEnd =
    kernel_abi::kNoteChannelWord + kernel_abi::kNoteChannelCount * kernel_abi::kNotesPerChannel;

// The (channel, note) key of a note's data word, and whether the word carries a channel.
bool isChannelWord(int32_t data) {
  return data >= static_cast<int32_t>(kernel_abi::kNoteChannelWord) &&
         data < static_cast<int32_t>(kChannelWordEnd);
}
size_t keyOf(int32_t data) {
  return static_cast<size_t>(isChannelWord(data) ? data - static_cast<int32_t>(kernel_abi::kNoteChannelWord)
                                                 : data & 127);
}

bool leavesBefore(const PendingEvent& left, const PendingEvent& right) {
  return left.frame < right.frame || (left.frame == right.frame && left.order < right.order);
}

void pushPending(State& state, const PendingEvent& event) {
  size_t at = static_cast<size_t>(state.pendingCount);
  state.pendingCount += 1;
  while (at > 0) {
    const size_t parent = (at - 1) / 2;
    if (!leavesBefore(event, state.pending[parent])) {
      break;
    }
    state.pending[at] = state.pending[parent];
    at = parent;
  }
  state.pending[at] = event;
}

// Removes the first event. The hole it leaves goes down along the earlier child to the
// bottom (one comparison per level), then the last event rises from there: the same
// heap property as sifting the last event down from the top, with fewer comparisons.
PendingEvent popPending(State& state) {
  const PendingEvent first = state.pending[0];
  const size_t count = static_cast<size_t>(state.pendingCount) - 1;
  state.pendingCount = static_cast<double>(count);
  if (count > 0) {
    const PendingEvent last = state.pending[count];
    size_t at = 0;
    for (size_t child = 1; child < count; child = 2 * at + 1) {
      if (child + 1 < count && leavesBefore(state.pending[child + 1], state.pending[child])) {
        ++child;
      }
      state.pending[at] = state.pending[child];
      at = child;
    }
    while (at > 0) {
      const size_t parent = (at - 1) / 2;
      if (!leavesBefore(last, state.pending[parent])) {
        break;
      }
      state.pending[at] = state.pending[parent];
      at = parent;
    }
    state.pending[at] = last;
  }
  return first;
}

void clearKeysAndRecords(State& state) {
  for (KeyState& key : state.keys) {
    key = KeyState{-INFINITY, 0, 0, 0, kNoRecord, kNoRecord};
  }
  for (size_t i = 0; i < state.openRecords.size(); ++i) {
    state.openRecords[i] =
        OpenNoteOn{0, 0, 0, i + 1 < state.openRecords.size() ? static_cast<int32_t>(i + 1) : kNoRecord};
  }
  state.freeRecord = 0;
}

// Files a waiting channel-word note-on under its key, last in arrival order.
int32_t openRecord(State& state, KeyState& key, uint32_t sequence, double frame, double delay) {
  const int32_t record = state.freeRecord;
  OpenNoteOn& open = state.openRecords[static_cast<size_t>(record)];
  state.freeRecord = open.next;
  open = OpenNoteOn{sequence, frame, delay, kNoRecord};
  if (key.lastOpen == kNoRecord) {
    key.firstOpen = record;
  } else {
    state.openRecords[static_cast<size_t>(key.lastOpen)].next = record;
  }
  key.lastOpen = record;
  return record;
}

// Takes a note-on's record off its key's list when the note-on leaves.
void closeRecord(State& state, KeyState& key, int32_t record) {
  int32_t previous = kNoRecord;
  int32_t at = key.firstOpen;
  while (at != record && at != kNoRecord) {
    previous = at;
    at = state.openRecords[static_cast<size_t>(at)].next;
  }
  if (at == kNoRecord) {
    return;
  }
  const int32_t next = state.openRecords[static_cast<size_t>(at)].next;
  if (previous == kNoRecord) {
    key.firstOpen = next;
  } else {
    state.openRecords[static_cast<size_t>(previous)].next = next;
  }
  if (key.lastOpen == record) {
    key.lastOpen = previous;
  }
  state.openRecords[static_cast<size_t>(record)].next = state.freeRecord;
  state.freeRecord = record;
}

// The delay of the key's note-on with this sequence number when it leaves at or after
// frame, else 0. Decided by frames alone, not by whether an earlier block happened to
// emit it, so the result does not depend on where blocks begin.
double waitingDelay(const State& state, const KeyState& key, uint32_t sequence, double frame) {
  for (int32_t at = key.firstOpen; at != kNoRecord; at = state.openRecords[static_cast<size_t>(at)].next) {
    const OpenNoteOn& open = state.openRecords[static_cast<size_t>(at)];
    if (open.sequence == sequence) {
      return open.frame >= frame ? open.delay : 0;
    }
  }
  return 0;
}

}  // namespace

uint32_t toUint32(double x) {
  // Within 64 bits the conversion truncates toward zero and the two's complement low word
  // is the residue modulo 2^32; NaN and infinities fail the test.
  if (x > -9.2e18 && x < 9.2e18) {
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(x)));
  }
  if (!std::isfinite(x)) {
    return 0;
  }
  // Beyond 2^53 every double is an integer.
  double reduced = std::fmod(x, TWO_POW_32);
  if (reduced < 0) {
    reduced += TWO_POW_32;
  }
  return static_cast<uint32_t>(reduced);
}

int32_t toInt32(double x) {
  return static_cast<int32_t>(toUint32(x));
}

double roundHalfUp(double x) {
  // Common case: a value in (0, 2^52) whose integer part fits 64 bits.
  if (x > 0 && x < 4503599627370496.0) {
    const double down = static_cast<double>(static_cast<int64_t>(x));
    return x - down < 0.5 ? down : down + 1;
  }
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
  State* state = new (std::nothrow) State();
  if (state != nullptr) {
    clearKeysAndRecords(*state);
  }
  return state;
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
  const int32_t data = toInt32(note);
  KeyState& key = state.keys[keyOf(data)];
  double t = state.blockStartFrame + state.currentFrame;
  double delay = 0;
  if (kind == KIND_NOTE_OFF) {
    value = 0;
    if (isChannelWord(data)) {
      // The note-off ends its key's oldest unended note-on; while that one waits, the
      // note-off moves with it and the note keeps its length.
      if (key.noteOffsPaired != key.noteOnsSeen) {
        t += waitingDelay(state, key, key.noteOffsPaired++, t);
      }
    } else if (key.pendingNoteOns > 0) {
      // A note-on of the same note still waiting would otherwise leave after its own
      // note-off and never end: the note-off waits for the latest of them.
      t = std::max(t, key.latestNoteOn);
    }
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
    delay = roundHalfUp(rt * state.timing * TIMING_SECONDS * state.sampleRate);
    t = t + delay;
    value = v / 127;
  }

  int32_t record = kNoRecord;
  if (kind == KIND_NOTE_ON) {
    key.latestNoteOn = key.pendingNoteOns > 0 ? std::max(key.latestNoteOn, t) : t;
    ++key.pendingNoteOns;
    if (isChannelWord(data)) {
      record = openRecord(state, key, key.noteOnsSeen++, t, delay);
    }
  }
  pushPending(state, PendingEvent{t, state.arrivals++, static_cast<int32_t>(kind), data,
                                  static_cast<float>(value), record});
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
  double n = CAPACITY;
  const double room = output.capacity - output.count;
  if (room < n) {
    n = room;
  }
  n = std::max(n, 0.0);
  const size_t limit = static_cast<size_t>(n);
  for (size_t moved = 0; moved < limit && state.pendingCount > 0 && state.pending[0].frame < end; ++moved) {
    const PendingEvent event = popPending(state);
    if (event.kind == KIND_NOTE_ON) {
      KeyState& key = state.keys[keyOf(event.data)];
      --key.pendingNoteOns;
      if (event.record != kNoRecord) {
        closeRecord(state, key, event.record);
      }
    }
    const size_t at = static_cast<size_t>(output.count);
    output.kinds[at] = event.kind;
    output.a[at] = event.data;
    output.b[at] = event.value;
    output.frames[at] = toInt32(std::max(0.0, event.frame - state.blockStartFrame));
    output.count += 1;
  }
  state.blockStartFrame = end;
  state.currentFrame = 0;
}

void reset(State& state) {
  state.currentFrame = 0;
  state.blockStartFrame = 0;
  state.pendingCount = 0;
  state.noteOnCounter = 0;
  state.arrivals = 0;
  clearKeysAndRecords(state);
}

}  // namespace quarn::tavisk
