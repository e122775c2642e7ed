// Guards the engine's block loop against losing, inventing, sticking or misplacing notes:
// arbitrary host rates, block sizes, parameter changes and note streams on any channel
// and pitch go through a real engine and kernel, and after every block the raw output must
// hold: each note-on that went in leaves on its channel, no earlier and at most the
// largest delay plus a few samples later, unless the flood rule counted it as dropped;
// each note-off ends a note the output left sounding; frames lie inside the block in
// order; and after the input ends and the engine drains, no note sounds.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>

#include "engine/kernel_engine.h"

namespace {

using quarn::KernelEngine;
using quarn::MidiOutputRecord;

constexpr int kKeys = quarn::kEngineNoteKeys;
// Largest delay, as a share of a second, at full timing.
constexpr double kTimingSeconds = 0.05;
// Kernel frames an event may leave after its delay under a flood. On the way in, the
// events that missed their call wait in the carry (at most kEngineEventCapacity) and
// go in 64 a frame; on the way out, due events beyond a call's 64 outputs leave a
// frame later, a frame per 64 of the kEngineKernelPendingCapacity the kernel holds.
constexpr double kFloodFrames =
    static_cast<double>(quarn::kEngineEventCapacity + quarn::kEngineKernelPendingCapacity) /
        quarn::kEngineEventsPerCall +
    4;
constexpr int kMaxBlocks = 3000;

[[noreturn]] void fail(const char* what, long long a, long long b) {
  std::fprintf(stderr, "engine_flow_fuzz: %s (%lld, %lld)\n", what, a, b);
  std::abort();
}

void check(bool condition, const char* what, long long a = 0, long long b = 0) {
  if (!condition) {
    fail(what, a, b);
  }
}

// Reads the fuzz input; zeros once it runs out.
class Bytes {
 public:
  Bytes(const uint8_t* bytes, size_t length) : data(bytes), size(length) {}
  bool empty() const { return at >= size; }
  uint8_t next() { return at < size ? data[at++] : 0; }
  uint16_t next16() { return static_cast<uint16_t>(next() | next() << 8); }

 private:
  const uint8_t* data;
  size_t size;
  size_t at = 0;
};

struct InputEvent {
  int kind;  // 0 note-on, 1 note-off, 2 parameter
  int32_t frame;
  int32_t pitch;
  uint32_t channel;
  double value;
  uint32_t index;
};

class Harness {
 public:
  explicit Harness(Bytes& input) : in(input), engine(std::make_unique<KernelEngine>()) {}

  void run() {
    static constexpr double kRates[] = {48000, 44100, 48640, 96000,  88200,   192000,   32000,  22050,
                                        8000,  11025, 48641, 176400, 47999.5, 384000.5, 1000.5, 60000};
    static constexpr int kBlockSizes[] = {128, 32,   64,   256, 512, 1024, 100, 1,
                                          7,   2048, 4096, 333, 127, 129,  16,  480};
    rate = kRates[in.next() % std::size(kRates)];
    maxBlock = kBlockSizes[in.next() % std::size(kBlockSizes)];
    engine->setParamValue(0, (in.next() & 1) == 0 ? 1.0 : 0.0);
    engine->setParamValue(1, in.next() / 255.0);
    engine->setParamValue(2, in.next() / 255.0);
    engine->setParamValue(3, static_cast<double>(in.next()));
    if (!engine->setup(rate, maxBlock)) {
      return;  // a format the engine refuses plays nothing
    }
    const quarn::KernelEngineStatus status = engine->status();
    const double kernelRate = status.rateConverted ? 48000.0 : static_cast<double>(static_cast<float>(rate));
    // Kernel frames to host frames, with a frame for each rounding on the way.
    lateness = static_cast<int64_t>(
                   std::ceil((kTimingSeconds * kernelRate + 1 + kFloodFrames) * rate / kernelRate)) +
               2;

    for (int blocks = 0; blocks < kMaxBlocks && !in.empty(); ++blocks) {
      playBlock();
    }
    drain();
  }

 private:
  int32_t blockFrames(uint8_t selector) {
    switch (selector & 7) {
      case 0:
      case 1:
      case 2:
        return maxBlock;
      case 3:
        return std::max(1, maxBlock / 2);
      case 4:
        return 1 + in.next() % std::min(maxBlock, 32);
      case 5:
        return 1 + in.next16() % maxBlock;
      case 6:
        return 0;
      default:
        return 1;
    }
  }

  int32_t pitchOf(uint8_t byte) {
    if (byte < 0xF8) {
      return byte & 127;
    }
    // Pitches a host may send that are no note: none of them may come out as one.
    static constexpr int32_t kNoNotes[] = {-1, 128, 4096, 4096 + 9 * 128 + 36, 6143, 32767, -32768, 255};
    return kNoNotes[byte - 0xF8];
  }

  void playBlock() {
    const uint8_t selector = in.next();
    const int32_t frames = blockFrames(selector);
    int count = in.next();
    if ((selector & 0x80) != 0) {
      count *= 8;  // a flood
    }
    std::vector<InputEvent> events;
    int32_t previousFrame = 0;
    for (int i = 0; i < count && !in.empty(); ++i) {
      const uint8_t head = in.next();
      const uint8_t pitchByte = in.next();
      const uint8_t frameByte = in.next();
      const uint8_t valueByte = in.next();
      int32_t frame = 0;
      switch ((head >> 4) & 3) {
        case 0:
          frame = static_cast<int32_t>(static_cast<int64_t>(frameByte) * frames / 256);
          break;
        case 1:
          frame = previousFrame;
          break;
        case 2:
          frame = 0;
          break;
        default:
          frame = (frameByte & 1) != 0 ? -1 - frameByte : frames + frameByte;  // outside the block
          break;
      }
      previousFrame = frame;
      InputEvent event{0, frame, pitchOf(pitchByte), static_cast<uint32_t>(head & 15), 0, 0};
      switch (head >> 6) {
        case 0:
          event.kind = 0;
          event.value = (valueByte % 127 + 1) / 127.0;
          break;
        case 1:
          event.kind = 1;
          break;
        case 2:
          // Ends a note the stream began, often the latest one: short notes.
          event.kind = 1;
          if (!recent.empty()) {
            const int key = recent[recent.size() - 1 - pitchByte % std::min<size_t>(recent.size(), 4)];
            event.channel = static_cast<uint32_t>(key / 128) + 16 * (head & 1);
            event.pitch = key % 128;
          }
          break;
        default:
          event.kind = 2;
          event.index = head & 3;
          event.value = valueByte / 255.0;
          break;
      }
      events.push_back(event);
    }
    if ((selector & 0x40) != 0) {
      const uint32_t index = in.next() & 3;
      engine->setParamValue(index, index == 3 ? in.next() * 257.0 : in.next() / 255.0);
    }
    play(events, frames);
  }

  // Queues the events, runs the block and checks its output.
  void play(const std::vector<InputEvent>& events, int32_t frames) {
    std::vector<InputEvent> taken;
    for (const InputEvent& event : events) {
      bool queued = false;
      if (event.kind == 0) {
        queued = engine->pushNoteOn(event.pitch, event.value, event.frame, 0, event.channel);
      } else if (event.kind == 1) {
        queued = engine->pushNoteOff(event.pitch, event.frame, 0, event.channel);
      } else {
        queued = engine->pushParamNormalized(event.index, event.value, event.frame);
      }
      // What goes in: queued notes of a real pitch inside a block the engine runs.
      if (queued && event.kind != 2 && frames > 0 && event.frame >= 0 && event.frame < frames &&
          event.pitch >= 0 && event.pitch <= 127) {
        taken.push_back(event);
      }
    }
    // The engine keeps the order of events with the same frame.
    std::stable_sort(taken.begin(), taken.end(),
                     [](const InputEvent& a, const InputEvent& b) { return a.frame < b.frame; });
    for (const InputEvent& event : taken) {
      const int key = static_cast<int>(event.channel % 16) * 128 + event.pitch;
      const int64_t at = now + event.frame;
      if (event.kind == 0) {
        waiting[key].push_back(at);
        ++open[key];
        recent.push_back(key);
        if (recent.size() > 64) {
          recent.erase(recent.begin());
        }
      } else if (open[key] > 0) {
        --open[key];
      } else {
        ++strays[key];  // a note-off of no note: the output may pass it on
      }
    }

    // Outputs the last block had no room for open this block, late by design.
    const int32_t released = engine->status().heldOutputs;
    engine->processBlock(nullptr, 0, nullptr, 0, frames);
    check(!engine->lastBlockFailed(), "a block failed", now, frames);
    check(!KernelEngine::kernelTrapped(), "the kernel trapped", now, frames);

    const MidiOutputRecord* out = engine->midiOutputs();
    const int32_t outCount = engine->midiOutputCount();
    check(frames > 0 || outCount == 0, "output from a block of no frames", now, outCount);
    int32_t lastFrame = 0;
    for (int32_t i = 0; i < outCount; ++i) {
      const MidiOutputRecord& record = out[i];
      check(record.frame >= 0 && record.frame < frames, "output frame outside the block", record.frame,
            frames);
      check(record.frame >= lastFrame, "output frames out of order", record.frame, lastFrame);
      lastFrame = record.frame;
      check(record.data1 <= 127 && record.port == 0, "output note or port out of range", record.data1,
            record.port);
      const int key = (record.status & 15) * 128 + record.data1;
      const int64_t at = now + record.frame;
      if ((record.status & 0xF0) == 0x90) {
        check(record.data2 >= 1 && record.data2 <= 127, "note-on velocity out of range", record.data2, key);
        std::deque<int64_t>& queue = waiting[key];
        while (i >= released && !queue.empty() && queue.front() + lateness < at) {
          queue.pop_front();  // too late for this output: must have been dropped
          ++missed;
        }
        check(!queue.empty(), "a note-on came out that never went in", key, at);
        check(queue.front() <= at, "a note-on came out before it went in", queue.front(), at);
        queue.pop_front();
        ++sounding[key];
      } else if ((record.status & 0xF0) == 0x80) {
        if (sounding[key] > 0) {
          --sounding[key];
        } else {
          check(strays[key] > 0, "a note-off came out for a note not sounding", key, at);
          --strays[key];
        }
      } else {
        fail("output of a kind the engine does not make", record.status, key);
      }
    }
    if (frames > 0) {
      now += frames;
    }

    // Every note-on past its latest time is out or dropped, unless the block's
    // records were full and it waits among the held outputs.
    const bool held = engine->status().heldOutputs > 0;
    for (std::deque<int64_t>& queue : waiting) {
      while (!held && !queue.empty() && queue.front() + lateness < now) {
        queue.pop_front();
        ++missed;
      }
    }
    const quarn::KernelEngineStatus status = engine->status();
    check(missed <= static_cast<int64_t>(status.droppedNotes), "note-ons late or lost beyond the drops",
          missed, static_cast<long long>(status.droppedNotes));
  }

  // Ends every note the input left open, then runs empty blocks past the largest delay.
  void drain() {
    std::vector<InputEvent> offs;
    for (int key = 0; key < kKeys; ++key) {
      for (int32_t n = 0; n < open[key]; ++n) {
        offs.push_back(InputEvent{1, 0, key % 128, static_cast<uint32_t>(key / 128), 0, 0});
      }
    }
    const int32_t frames = maxBlock;
    for (size_t first = 0; first < offs.size(); first += 1024) {
      const size_t end = std::min(offs.size(), first + 1024);
      play(std::vector<InputEvent>(offs.begin() + static_cast<std::ptrdiff_t>(first),
                                   offs.begin() + static_cast<std::ptrdiff_t>(end)),
           frames);
    }
    const int64_t until = now + 2 * lateness + 4 * frames;
    while (now < until) {
      play({}, frames);
    }
    for (int key = 0; key < kKeys; ++key) {
      check(sounding[key] == 0, "a note still sounds after the drain", key, sounding[key]);
      check(waiting[key].empty(), "a note-on still waits after the drain", key,
            static_cast<long long>(waiting[key].size()));
    }
    const quarn::KernelEngineStatus status = engine->status();
    check(missed == static_cast<int64_t>(status.droppedNotes), "note-ons missing differ from the drops",
          missed, static_cast<long long>(status.droppedNotes));
    check(status.kernelPending == 0 && status.carriedEvents == 0, "events left in the engine after the drain",
          status.kernelPending, status.carriedEvents);
  }

  Bytes& in;
  std::unique_ptr<KernelEngine> engine;
  double rate = 48000;
  int32_t maxBlock = 128;
  int64_t lateness = 0;
  int64_t now = 0;                                 // host frame where the coming block starts
  std::array<std::deque<int64_t>, kKeys> waiting;  // note-ons in, not yet out, by key
  std::array<int32_t, kKeys> open{};               // notes the input began and has not ended
  std::array<int32_t, kKeys> strays{};             // input note-offs of no note
  std::array<int32_t, kKeys> sounding{};           // notes the output began and has not ended
  std::vector<int> recent;
  int64_t missed = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes input(data, size);
  auto harness = std::make_unique<Harness>(input);
  harness->run();
  return 0;
}
