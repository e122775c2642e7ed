#include "kernel/tavisk_randomizer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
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

constexpr int16_t kNoNode = -1;
constexpr size_t kRingMask = RING_FRAMES - 1;
constexpr size_t kRingWords = RING_FRAMES / 64;
// Frames below this are exact integers in a double and in 64 bits.
constexpr double kExactFrames = 9007199254740992.0;
static_assert((RING_FRAMES & (RING_FRAMES - 1)) == 0 && RING_FRAMES % 64 == 0);
static_assert(PENDING_CAPACITY <= INT16_MAX, "node indices are 16-bit");

bool leavesBefore(const PendingEvent& left, const PendingEvent& right) {
  return left.frame < right.frame || (left.frame == right.frame && left.order < right.order);
}

constexpr size_t kSummaryWords = kRingWords / 64;
static_assert(kSummaryWords == 2, "the next-word search below handles two summary words");

size_t bucketOf(uint64_t frame) {
  return static_cast<size_t>(frame) & kRingMask;
}

// The first bucket word at or after word `from`, cyclically, that is not 0; some must be.
// The summary's words in that order: the rest of from's summary word, the other summary
// word whole, then the part of from's summary word before it.
size_t nextBucketWord(const State& state, size_t from) {
  const size_t own = from / 64;
  const uint64_t rest = state.bucketWordBits[own] & (~uint64_t{0} << (from % 64));
  if (rest != 0) {
    return own * 64 + static_cast<size_t>(std::countr_zero(rest));
  }
  const size_t other = own ^ 1;
  if (state.bucketWordBits[other] != 0) {
    return other * 64 + static_cast<size_t>(std::countr_zero(state.bucketWordBits[other]));
  }
  return own * 64 + static_cast<size_t>(std::countr_zero(state.bucketWordBits[own]));
}

// How far on from bucket `from` the first bucket that holds events lies; some bucket must.
size_t distanceToNextBucket(const State& state, size_t from) {
  const size_t word = from / 64;
  const uint64_t bits = state.bucketBits[word] & (~uint64_t{0} << (from % 64));
  size_t at = 0;
  if (bits != 0) {
    at = word * 64 + static_cast<size_t>(std::countr_zero(bits));
  } else {
    // The next word that holds events; once round the ring that may be this word again,
    // with only buckets before `from` set.
    const size_t next = nextBucketWord(state, (word + 1) % kRingWords);
    at = next * 64 + static_cast<size_t>(std::countr_zero(state.bucketBits[next]));
  }
  return (at - from) & kRingMask;
}

bool bucketHoldsEvents(const State& state, size_t bucket) {
  return (state.bucketBits[bucket / 64] >> (bucket % 64) & 1) != 0;
}

void clearBucketBit(State& state, size_t bucket) {
  const size_t word = bucket / 64;
  state.bucketBits[word] &= ~(uint64_t{1} << (bucket % 64));
  if (state.bucketBits[word] == 0) {
    state.bucketWordBits[word / 64] &= ~(uint64_t{1} << (word % 64));
  }
}

void appendToBucket(State& state, int16_t node, uint64_t frame) {
  const size_t bucket = bucketOf(frame);
  uint64_t& word = state.bucketBits[bucket / 64];
  const uint64_t bit = uint64_t{1} << (bucket % 64);
  state.nextNode[static_cast<size_t>(node)] = kNoNode;
  if ((word & bit) == 0) {
    word |= bit;
    state.bucketWordBits[bucket / 64 / 64] |= uint64_t{1} << (bucket / 64 % 64);
    state.buckets[bucket].first = node;
  } else {
    state.nextNode[static_cast<size_t>(state.buckets[bucket].last)] = node;
  }
  state.buckets[bucket].last = node;
}

// Whether an event at frame fits the calendar beside the `waiting` events already in it;
// when it does, the calendar's span takes it in.
// The frame's whole number lands in `whole`.
bool calendarTakes(State& state, double frame, size_t waiting, uint64_t& whole) {
  if (!(frame >= 0 && frame < kExactFrames)) {
    return false;
  }
  const auto at = static_cast<uint64_t>(frame);
  if (static_cast<double>(at) != frame) {
    return false;
  }
  whole = at;
  if (waiting == 0) {
    state.ringStart = at;
    state.ringEnd = at + 1;
    return true;
  }
  const uint64_t start = std::min(state.ringStart, at);
  const uint64_t end = std::max(state.ringEnd, at + 1);
  if (end - start > static_cast<uint64_t>(RING_FRAMES)) {
    return false;
  }
  state.ringStart = start;
  state.ringEnd = end;
  return true;
}

bool nodeLeavesBefore(const State& state, int16_t left, int16_t right) {
  return leavesBefore(state.pending[static_cast<size_t>(left)], state.pending[static_cast<size_t>(right)]);
}

// Adds a node to the heap of `count` nodes.
// Out of line: the calendar is the common case, and keeping these apart leaves the
// note path lighter.
[[gnu::noinline]] void heapPush(State& state, int16_t node, size_t count) {
  size_t at = count;
  while (at > 0) {
    const size_t parent = (at - 1) / 2;
    if (!nodeLeavesBefore(state, node, state.heapNodes[parent])) {
      break;
    }
    state.heapNodes[at] = state.heapNodes[parent];
    at = parent;
  }
  state.heapNodes[at] = node;
}

// Removes the first node of the heap of `count` nodes. The hole it leaves goes down
// along the earlier child to the bottom (one comparison per level), then the last node
// rises from there: the same heap property as sifting the last node down from the top,
// with fewer comparisons.
int16_t heapPop(State& state, size_t count) {
  const int16_t first = state.heapNodes[0];
  const size_t left = count - 1;
  if (left > 0) {
    const int16_t last = state.heapNodes[left];
    size_t at = 0;
    for (size_t child = 1; child < left; child = 2 * at + 1) {
      if (child + 1 < left && nodeLeavesBefore(state, state.heapNodes[child + 1], state.heapNodes[child])) {
        ++child;
      }
      state.heapNodes[at] = state.heapNodes[child];
      at = child;
    }
    while (at > 0) {
      const size_t parent = (at - 1) / 2;
      if (!nodeLeavesBefore(state, last, state.heapNodes[parent])) {
        break;
      }
      state.heapNodes[at] = state.heapNodes[parent];
      at = parent;
    }
    state.heapNodes[at] = last;
  }
  return first;
}

// Moves the calendar's `count` events, in leaving order, into the heap: a sorted array
// is a heap.
[[gnu::noinline]] void moveCalendarToHeap(State& state, size_t count) {
  uint64_t frame = state.ringStart;
  size_t moved = 0;
  while (moved < count) {
    frame += distanceToNextBucket(state, bucketOf(frame));
    const size_t bucket = bucketOf(frame);
    for (int16_t node = state.buckets[bucket].first; node != kNoNode;
         node = state.nextNode[static_cast<size_t>(node)]) {
      state.heapNodes[moved++] = node;
    }
    clearBucketBit(state, bucket);
  }
  state.heapMode = true;
}

void pushPending(State& state, const PendingEvent& event) {
  const size_t waiting = static_cast<size_t>(state.pendingCount);
  const int16_t node = state.freeNode;
  state.freeNode = state.nextNode[static_cast<size_t>(node)];
  state.pending[static_cast<size_t>(node)] = event;
  state.pendingCount += 1;
  if (!state.heapMode) {
    uint64_t whole = 0;
    if (calendarTakes(state, event.frame, waiting, whole)) {
      appendToBucket(state, node, whole);
      state.firstFrame = waiting == 0 ? whole : std::min(state.firstFrame, whole);
      return;
    }
    moveCalendarToHeap(state, waiting);
  }
  heapPush(state, node, waiting);
}

void releaseNode(State& state, int16_t node) {
  state.nextNode[static_cast<size_t>(node)] = state.freeNode;
  state.freeNode = node;
}

void clearPending(State& state) {
  state.pendingCount = 0;
  state.heapMode = false;
  state.bucketBits.fill(0);
  state.bucketWordBits.fill(0);
  for (size_t i = 0; i < state.nextNode.size(); ++i) {
    state.nextNode[i] = i + 1 < state.nextNode.size() ? static_cast<int16_t>(i + 1) : kNoNode;
  }
  state.freeNode = 0;
}

void clearKeysAndRecords(State& state) {
  for (KeyState& key : state.keys) {
    key = KeyState{-INFINITY, 0, 0, 0, kNoRecord, kNoRecord};
  }
  for (size_t i = 0; i < state.openRecords.size(); ++i) {
    state.openRecords[i] = OpenNoteOn{
        0,         0,    0, i + 1 < state.openRecords.size() ? static_cast<int32_t>(i + 1) : kNoRecord,
        kNoRecord, false};
  }
  state.freeRecord = 0;
}

// Files a waiting channel-word note-on under its key, last in arrival order.
int32_t openRecord(State& state, KeyState& key, uint32_t sequence, double frame, double delay) {
  const int32_t record = state.freeRecord;
  OpenNoteOn& open = state.openRecords[static_cast<size_t>(record)];
  state.freeRecord = open.next;
  open = OpenNoteOn{sequence, frame, delay, kNoRecord, key.lastOpen, true};
  if (key.lastOpen == kNoRecord) {
    key.firstOpen = record;
  } else {
    state.openRecords[static_cast<size_t>(key.lastOpen)].next = record;
  }
  key.lastOpen = record;
  return record;
}

// Takes a record off its key's list.
void unlistRecord(State& state, KeyState& key, int32_t record) {
  OpenNoteOn& open = state.openRecords[static_cast<size_t>(record)];
  if (open.previous == kNoRecord) {
    key.firstOpen = open.next;
  } else {
    state.openRecords[static_cast<size_t>(open.previous)].next = open.next;
  }
  if (open.next == kNoRecord) {
    key.lastOpen = open.previous;
  } else {
    state.openRecords[static_cast<size_t>(open.next)].previous = open.previous;
  }
  open.listed = false;
}

// Frees a note-on's record when the note-on leaves.
void closeRecord(State& state, KeyState& key, int32_t record) {
  OpenNoteOn& open = state.openRecords[static_cast<size_t>(record)];
  if (open.listed) {
    unlistRecord(state, key, record);
  }
  open.next = state.freeRecord;
  state.freeRecord = record;
}

// The delay of the key's note-on with this sequence number when it leaves at or after
// frame, else 0; the note-on is paired from now on and leaves the key's list. Decided
// by frames alone, not by whether an earlier block happened to emit it, so the result
// does not depend on where blocks begin.
double pairWaitingNoteOn(State& state, KeyState& key, uint32_t sequence, double frame) {
  const int32_t first = key.firstOpen;
  if (first == kNoRecord) {
    return 0;
  }
  const OpenNoteOn& open = state.openRecords[static_cast<size_t>(first)];
  if (open.sequence != sequence) {
    return 0;
  }
  const double delay = open.frame >= frame ? open.delay : 0;
  unlistRecord(state, key, first);
  return delay;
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
    // Without a branch: the fraction is as likely below a half as above.
    const double down = static_cast<double>(static_cast<int64_t>(x));
    return down + static_cast<double>(x - down >= 0.5);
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

namespace {

// The lowbias32 mix of a 32-bit word, divided by 2^32: hashStep(x) is hashBits(toUint32(x)).
double hashBits(uint32_t h) {
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  return h / TWO_POW_32;
}

}  // namespace

double hashStep(double x) {
  return hashBits(toUint32(x));
}

State* createState() {
  State* state = new (std::nothrow) State();
  if (state != nullptr) {
    clearPending(*state);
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

namespace {

// v / 127 for every whole v from 0 to 127, each the correctly rounded quotient the
// division gives.
constexpr std::array<double, 128> kSevenBitValues = [] {
  std::array<double, 128> values{};
  for (size_t v = 0; v < values.size(); ++v) {
    values[v] = static_cast<double>(v) / 127;
  }
  return values;
}();

uint64_t bitsOf(double x) {
  return std::bit_cast<uint64_t>(x);
}

// Counters below this, and their sums with a 32-bit product, are exact in a double.
constexpr double kExactCounters = 4503599627370496.0;  // 2^52

// The velocity jitter and the delay of a note-on whose base (k + m) wraps to baseBits, under
// the state's parameters. toInt32(base) ^ VELOCITY_SALT as a double is a 32-bit integer, whose
// toUint32 is baseBits ^ VELOCITY_SALT: the velocity draw hashes that, the timing draw the
// base itself.
void drawForBase(const State& state, uint32_t baseBits, double& jitter, double& delay) {
  const double rv = hashBits(baseBits ^ VELOCITY_SALT);
  const double rt = hashBits(baseBits);
  jitter = (rv * 2 - 1) * state.velocityRand * 32;
  delay = roundHalfUp(rt * state.timing * TIMING_SECONDS * state.sampleRate);
}

// The velocity jitter and the delay of the note-on with counter k, under the state's
// parameters: m and base as the rules define them.
void drawFor(const State& state, double k, double& jitter, double& delay) {
  const double m = imul32(toUint32(state.seed), SEED_MULTIPLIER);
  drawForBase(state, toUint32(k + m), jitter, delay);
}

// Works out the draws of counters k to k + DRAWS_AHEAD - 1, k a whole number below 2^52.
// The sums k + i and k + i + m are then exact, so the base of counter k + i is the 32-bit
// wrap of the integer sum, as toUint32 gives it; the draws are otherwise drawFor's.
void workOutDraws(const State& state, double k, State::Draws& draws) {
  const int32_t m = imul32(toUint32(state.seed), SEED_MULTIPLIER);
  const auto first = static_cast<int64_t>(k);
  for (int i = 0; i < State::DRAWS_AHEAD; ++i) {
    drawForBase(state, static_cast<uint32_t>(static_cast<uint64_t>(first + i + m)), draws.jitter[i],
                draws.delay[i]);
  }
  draws.nextCounter = k + 1;
  draws.nextJitter = draws.jitter[1];
  draws.nextDelay = draws.delay[1];
  draws.next = 2;
  draws.seed = bitsOf(state.seed);
  draws.timing = bitsOf(state.timing);
  draws.velocityRand = bitsOf(state.velocityRand);
  draws.sampleRate = bitsOf(state.sampleRate);
  draws.valid = true;
}

// The draws of counter k, from the ones worked out ahead when they hold.
void drawsOf(State& state, double k, double& jitter, double& delay) {
  State::Draws& draws = state.draws;
  if (draws.valid && k == draws.nextCounter && draws.seed == bitsOf(state.seed) &&
      draws.timing == bitsOf(state.timing) && draws.velocityRand == bitsOf(state.velocityRand) &&
      draws.sampleRate == bitsOf(state.sampleRate)) {
    // The usual case: the counter the draws were taken out for.
    jitter = draws.nextJitter;
    delay = draws.nextDelay;
    if (draws.next < State::DRAWS_AHEAD) {
      const auto at = static_cast<size_t>(draws.next);
      draws.nextCounter = k + 1;
      draws.nextJitter = draws.jitter[at];
      draws.nextDelay = draws.delay[at];
      ++draws.next;
    } else {
      draws.valid = false;
    }
    return;
  }
  if (!(k >= 0 && k < kExactCounters && k == static_cast<double>(static_cast<int64_t>(k)))) {
    drawFor(state, k, jitter, delay);  // no counter a stream reaches
    return;
  }
  workOutDraws(state, k, draws);
  jitter = draws.jitter[0];
  delay = draws.delay[0];
}

}  // namespace

bool handleEvent(State& state, double kind, double note, double value) {
  if (kind != KIND_NOTE_ON && kind != KIND_NOTE_OFF) {
    return false;
  }
  return handleNoteEvent(state, kind == KIND_NOTE_ON ? KIND_NOTE_ON : KIND_NOTE_OFF, toInt32(note), value);
}

bool handleNoteEvent(State& state, int32_t kind, int32_t data, double value) {
  if (state.pendingCount >= PENDING_CAPACITY) {
    return false;
  }
  KeyState& key = state.keys[keyOf(data)];
  double t = state.blockStartFrame + state.currentFrame;
  double delay = 0;
  if (kind == KIND_NOTE_OFF) {
    value = 0;
    if (isChannelWord(data)) {
      // The note-off ends its key's oldest unended note-on; while that one waits, the
      // note-off moves with it and the note keeps its length.
      if (key.noteOffsPaired != key.noteOnsSeen) {
        t += pairWaitingNoteOn(state, key, key.noteOffsPaired++, t);
      }
    } else if (key.pendingNoteOns > 0) {
      // A note-on of the same note still waiting would otherwise leave after its own
      // note-off and never end: the note-off waits for the latest of them.
      t = std::max(t, key.latestNoteOn);
    }
  } else if (state.enabled) {
    const double k = state.noteOnCounter;
    state.noteOnCounter = k + 1;
    double jitter = 0;
    drawsOf(state, k, jitter, delay);
    double v = value * 127 + jitter;
    v = v > 127 ? 127 : v;
    v = v < 1 ? 1 : v;
    t = t + delay;
    if (v >= 1 && v <= 127) {
      // roundHalfUp(v) in whole numbers (v - down is exact here), then its value / 127.
      const auto down = static_cast<int32_t>(v);
      value = kSevenBitValues[static_cast<size_t>(down + (v - down >= 0.5 ? 1 : 0))];
    } else {
      value = roundHalfUp(v) / 127;  // NaN for a NaN velocity
    }
  }

  int32_t record = kNoRecord;
  if (kind == KIND_NOTE_ON) {
    key.latestNoteOn = key.pendingNoteOns > 0 ? std::max(key.latestNoteOn, t) : t;
    ++key.pendingNoteOns;
    if (isChannelWord(data)) {
      record = openRecord(state, key, key.noteOnsSeen++, t, delay);
    }
  }
  pushPending(state, PendingEvent{t, state.arrivals++, kind, data, static_cast<float>(value), record});
  return true;
}

bool process(State& state, const BlockRecord& block) {
  return advance(state, block);
}

namespace {

// Hands one event that leaves to the output and settles its note's bookkeeping.
void emitOne(State& state, OutputView& output, double& count, const PendingEvent& event) {
  // Only note-ons count in pendingNoteOns, and only channel-word note-ons have a record.
  KeyState& key = state.keys[keyOf(event.data)];
  key.pendingNoteOns -= event.kind == KIND_NOTE_ON ? 1 : 0;
  if (event.record != kNoRecord) {
    closeRecord(state, key, event.record);
  }
  const size_t at = static_cast<size_t>(count);
  // toInt32 of the frame in the block; below 2^31 that is its truncation.
  const double offset = std::max(0.0, event.frame - state.blockStartFrame);
  const int32_t frame = offset < 2147483648.0 ? static_cast<int32_t>(offset) : toInt32(offset);
  if (output.records != nullptr) {
    output.records[at] = kernel_abi::EventOutput{static_cast<double>(frame), static_cast<double>(event.kind),
                                                 static_cast<double>(event.data),
                                                 static_cast<double>(event.value)};
  } else {
    output.kinds[at] = event.kind;
    output.a[at] = event.data;
    output.b[at] = event.value;
    output.frames[at] = frame;
  }
  count += 1;
}

}  // namespace

void emitEvents(State& state, OutputView& output) {
  const double end = state.blockStartFrame + state.currentFrame;
  double n = CAPACITY;
  const double room = output.capacity - output.count;
  if (room < n) {
    n = room;
  }
  n = std::max(n, 0.0);
  const size_t limit = static_cast<size_t>(n);
  size_t count = static_cast<size_t>(state.pendingCount);
  size_t moved = 0;
  // The output's count, kept here while events go out; output.count += 1 for each.
  double outputCount = output.count;
  if (state.heapMode) {
    for (; moved < limit && count > 0 && state.pending[static_cast<size_t>(state.heapNodes[0])].frame < end;
         ++moved) {
      const int16_t node = heapPop(state, count--);
      // Releasing the node only relinks it: the event stays readable until the next push.
      releaseNode(state, node);
      emitOne(state, output, outputCount, state.pending[static_cast<size_t>(node)]);
    }
    if (count == 0) {
      state.heapMode = false;
    }
  } else if (limit > 0 && count > 0) {
    // The walk starts at the earliest event's bucket, the one the search from ringStart
    // would find first.
    uint64_t frame = state.firstFrame;
    while (static_cast<double>(frame) < end) {
      const size_t bucket = bucketOf(frame);
      int16_t node = state.buckets[bucket].first;
      for (; moved < limit && node != kNoNode; ++moved) {
        const int16_t next = state.nextNode[static_cast<size_t>(node)];
        releaseNode(state, node);
        --count;
        emitOne(state, output, outputCount, state.pending[static_cast<size_t>(node)]);
        node = next;
      }
      if (node != kNoNode) {
        state.buckets[bucket].first = node;  // the room ran out inside the bucket
        break;
      }
      clearBucketBit(state, bucket);
      if (moved == limit || count == 0) {
        break;
      }
      frame += distanceToNextBucket(state, bucket);
    }
    state.ringStart = frame;
    // The earliest event left is frame's unless the room ran out just as its bucket
    // emptied.
    if (count > 0 && !bucketHoldsEvents(state, bucketOf(frame))) {
      frame += distanceToNextBucket(state, bucketOf(frame));
    }
    state.firstFrame = frame;
  }
  output.count = outputCount;
  state.pendingCount = static_cast<double>(count);
  state.blockStartFrame = end;
  state.currentFrame = 0;
}

void reset(State& state) {
  state.currentFrame = 0;
  state.blockStartFrame = 0;
  state.noteOnCounter = 0;
  state.arrivals = 0;
  clearPending(state);
  clearKeysAndRecords(state);
}

}  // namespace quarn::tavisk
