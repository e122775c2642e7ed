// The cost of KernelEngine::processBlock at 48 kHz, each case beside two
// baselines measured in the same run on the same event streams: a pass-through
// loop that queues the notes and copies them straight into MIDI output records,
// and a straightforward peer humanizer (a hash per note-on, a fixed-capacity
// priority queue keyed by due frame, note-offs kept after their note-ons). The
// summary after the runs gives nanoseconds per block and the ratio to each.
//
// Cases: blocks of 128 and 512 frames with 0, 8 and 64 note events per block
// (alternating note-ons and note-offs, evenly spread), timing and velocity
// randomness on; and the worst case, a kernel whose pending buffer stays at
// about 1200 notes and reaches its 1280 limit with the 64 new notes of every block.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/kernel_engine.h"
#include "params/quarn_params.h"

namespace quarn {
namespace {

constexpr double kRate = 48000;

std::vector<QueuedEvent> noteStream(int32_t frames, int notes) {
  std::vector<QueuedEvent> events;
  for (int i = 0; i < notes; ++i) {
    const int32_t frame = frames * i / notes;
    const int32_t pitch = 48 + (i / 2) % 24;
    if (i % 2 == 0) {
      events.push_back({kQueuedNoteOn, frame, 0, 0.25 + 0.5 * (i % 7) / 7.0, pitch, 0, 0});
    } else {
      events.push_back({kQueuedNoteOff, frame, 0, 0.0, pitch, 0, 0});
    }
  }
  return events;
}

void queue(KernelEngine& engine, const std::vector<QueuedEvent>& events) {
  for (const QueuedEvent& event : events) {
    if (event.kind == kQueuedNoteOn) {
      engine.pushNoteOn(event.pitch, event.value, event.frame, 0, 0);
    } else {
      engine.pushNoteOff(event.pitch, event.frame, 0, 0);
    }
  }
}

void setPlain(KernelEngine& engine, uint32_t index, double normalized) {
  engine.setParamValue(index, paramToPlain(QUARN_PARAMS[index], normalized));
}

std::unique_ptr<KernelEngine> makeEngine(int32_t frames, double timing) {
  auto engine = std::make_unique<KernelEngine>();
  if (!engine->setup(kRate, frames)) {
    return nullptr;
  }
  setPlain(*engine, 1, timing);
  setPlain(*engine, 2, 0.5);
  setPlain(*engine, 3, 1234.0 / 65535.0);
  return engine;
}

void engineBlocks(benchmark::State& state, int32_t frames, int notes) {
  auto engine = makeEngine(frames, 0.5);
  if (!engine) {
    state.SkipWithError("setup failed");
    return;
  }
  const std::vector<QueuedEvent> events = noteStream(frames, notes);
  int64_t outputs = 0;
  bool failed = false;
  for (auto _ : state) {
    queue(*engine, events);
    engine->processBlock(nullptr, 0, nullptr, 0, frames);
    outputs += engine->midiOutputCount();
    failed = failed || engine->lastBlockFailed();
    benchmark::DoNotOptimize(engine->midiOutputs());
  }
  state.counters["out/block"] =
      benchmark::Counter(static_cast<double>(outputs), benchmark::Counter::kAvgIterations);
  if (failed) {
    state.SkipWithError("the kernel refused a block");
  }
}

void passThroughBlocks(benchmark::State& state, int32_t frames, int notes) {
  const std::vector<QueuedEvent> events = noteStream(frames, notes);
  auto queued = std::make_unique<QueuedEvent[]>(kEngineEventCapacity);
  auto records = std::make_unique<MidiOutputRecord[]>(kEngineMidiOutputCapacity);
  for (auto _ : state) {
    int32_t count = 0;
    for (const QueuedEvent& event : events) {
      queued[count++] = event;
    }
    int32_t written = 0;
    for (int32_t i = 0; i < count; ++i) {
      const QueuedEvent& event = queued[i];
      const bool on = event.kind == kQueuedNoteOn;
      records[written++] = MidiOutputRecord{event.frame, static_cast<uint8_t>(on ? 0x90 : 0x80),
                                            static_cast<uint8_t>(event.pitch),
                                            static_cast<uint8_t>(on ? std::lround(event.value * 127) : 0), 0};
    }
    benchmark::DoNotOptimize(records.get());
    benchmark::DoNotOptimize(written);
    benchmark::ClobberMemory();
  }
}

// The peer: what a plain humanizer does per block, with no kernel interface in between.
class PeerHumanizer {
 public:
  explicit PeerHumanizer(double timing) : maxDelay(timing * 0.05 * kRate) { latest.fill(-1); }

  void note(bool on, int32_t pitch, double velocity, int64_t frame) {
    if (count == kCapacity) {
      return;
    }
    int64_t due = frame;
    if (on) {
      uint32_t h = static_cast<uint32_t>(counter++) * 0x9E3779B1u;
      h ^= h >> 16;
      h *= 0x7FEB352Du;
      h ^= h >> 15;
      h *= 0x846CA68Bu;
      h ^= h >> 16;
      due += std::lround(h / 4294967296.0 * maxDelay);
      latest[static_cast<size_t>(pitch)] = std::max(latest[static_cast<size_t>(pitch)], due);
    } else {
      due = std::max(due, latest[static_cast<size_t>(pitch)]);
    }
    Entry entry{due, order++, pitch, on, velocity};
    size_t at = count++;
    while (at > 0 && later(heap[(at - 1) / 2], entry)) {
      heap[at] = heap[(at - 1) / 2];
      at = (at - 1) / 2;
    }
    heap[at] = entry;
  }

  // Moves every entry due before end into records; returns how many.
  int32_t emit(int64_t start, int64_t end, MidiOutputRecord* records) {
    int32_t written = 0;
    while (count > 0 && heap[0].due < end && written < kEngineMidiOutputCapacity) {
      const Entry top = heap[0];
      const Entry last = heap[--count];
      size_t at = 0;
      for (size_t child = 1; child < count; child = 2 * at + 1) {
        if (child + 1 < count && later(heap[child], heap[child + 1])) {
          ++child;
        }
        if (!later(last, heap[child])) {
          break;
        }
        heap[at] = heap[child];
        at = child;
      }
      heap[at] = last;
      records[written++] =
          MidiOutputRecord{static_cast<int32_t>(std::max<int64_t>(0, top.due - start)),
                           static_cast<uint8_t>(top.on ? 0x90 : 0x80), static_cast<uint8_t>(top.pitch),
                           static_cast<uint8_t>(top.on ? std::lround(top.velocity * 127) : 0), 0};
    }
    return written;
  }

  size_t pending() const { return count; }

 private:
  struct Entry {
    int64_t due;
    uint64_t order;
    int32_t pitch;
    bool on;
    double velocity;
  };
  static bool later(const Entry& a, const Entry& b) {
    return a.due > b.due || (a.due == b.due && a.order > b.order);
  }
  static constexpr size_t kCapacity = 1280;

  double maxDelay;
  uint64_t counter = 0;
  uint64_t order = 0;
  std::array<Entry, kCapacity> heap{};
  size_t count = 0;
  std::array<int64_t, 128> latest{};
};

void peerBlocks(benchmark::State& state, int32_t frames, int notes) {
  const std::vector<QueuedEvent> events = noteStream(frames, notes);
  auto peer = std::make_unique<PeerHumanizer>(0.5);
  auto records = std::make_unique<MidiOutputRecord[]>(kEngineMidiOutputCapacity);
  int64_t start = 0;
  for (auto _ : state) {
    for (const QueuedEvent& event : events) {
      peer->note(event.kind == kQueuedNoteOn, event.pitch, event.value, start + event.frame);
    }
    benchmark::DoNotOptimize(peer->emit(start, start + frames, records.get()));
    start += frames;
    benchmark::ClobberMemory();
  }
}

// The full pending buffer: host blocks of 128 frames at 96 kHz, so the kernel runs at
// 48 kHz and each block is 64 kernel frames; 64 note-ons per block (one per kernel
// frame), each up to 50 ms (2400 kernel frames) late. About 1200 notes wait at any
// time, and every block's new notes take the buffer to its 1280 limit, where the
// engine drops the notes that do not fit. A 48 kHz stream of 64 notes per 128 frames
// never holds more than about 650.
constexpr double kFullRate = 96000;
constexpr int32_t kFullFrames = 128;
constexpr int32_t kFullKernelFrames = 64;
constexpr int kFullNotes = 64;
constexpr int kFullWarmupBlocks = 200;  // past the longest delay: the buffer is at its steady level
constexpr int32_t kFullPendingFloor = 1100;

std::vector<QueuedEvent> fullPendingStream() {
  std::vector<QueuedEvent> events;
  for (int i = 0; i < kFullNotes; ++i) {
    events.push_back({kQueuedNoteOn, i * kFullFrames / kFullNotes, 0, 0.5, 30 + i, 0, 0});
  }
  return events;
}

// The peer on the same stream in kernel frames: the same delays, the same 1280 limit.
void peerFullPendingBlocks(benchmark::State& state) {
  auto peer = std::make_unique<PeerHumanizer>(1.0);
  auto records = std::make_unique<MidiOutputRecord[]>(kEngineMidiOutputCapacity);
  int64_t start = 0;
  auto block = [&] {
    for (int i = 0; i < kFullNotes; ++i) {
      peer->note(true, 30 + i, 0.5, start + i * kFullKernelFrames / kFullNotes);
    }
    const int32_t written = peer->emit(start, start + kFullKernelFrames, records.get());
    start += kFullKernelFrames;
    return written;
  };
  for (int i = 0; i < kFullWarmupBlocks; ++i) {
    block();
  }
  size_t lowest = peer->pending();
  for (auto _ : state) {
    benchmark::DoNotOptimize(block());
    benchmark::ClobberMemory();
  }
  lowest = std::min(lowest, peer->pending());
  if (lowest < static_cast<size_t>(kFullPendingFloor)) {
    state.SkipWithError("the peer's queue did not stay full");
  }
}

// The engine on that stream. Outside the timed loop: after the warm-up and after the
// runs the kernel still holds more than kFullPendingFloor notes, notes were dropped at
// the limit during the runs (the buffer was full), nothing waits in the engine, and no
// block failed.
void fullPendingBlocks(benchmark::State& state) {
  auto engine = std::make_unique<KernelEngine>();
  if (!engine->setup(kFullRate, kFullFrames)) {
    state.SkipWithError("setup failed");
    return;
  }
  setPlain(*engine, 1, 1.0);
  setPlain(*engine, 2, 0.5);
  setPlain(*engine, 3, 1234.0 / 65535.0);
  const std::vector<QueuedEvent> events = fullPendingStream();
  bool failed = false;
  for (int i = 0; i < kFullWarmupBlocks; ++i) {
    queue(*engine, events);
    engine->processBlock(nullptr, 0, nullptr, 0, kFullFrames);
    failed = failed || engine->lastBlockFailed();
  }
  const KernelEngineStatus before = engine->status();
  int64_t outputs = 0;
  for (auto _ : state) {
    queue(*engine, events);
    engine->processBlock(nullptr, 0, nullptr, 0, kFullFrames);
    outputs += engine->midiOutputCount();
    failed = failed || engine->lastBlockFailed();
    benchmark::DoNotOptimize(engine->midiOutputs());
  }
  const KernelEngineStatus after = engine->status();
  state.counters["out/block"] =
      benchmark::Counter(static_cast<double>(outputs), benchmark::Counter::kAvgIterations);
  state.counters["pending"] = after.kernelPending;
  if (failed || !before.rateConverted) {
    state.SkipWithError("a block failed or the kernel does not run at 48 kHz");
  } else if (before.kernelPending < kFullPendingFloor || after.kernelPending < kFullPendingFloor ||
             after.carriedEvents != 0 ||
             (state.iterations() >= 1000 && after.droppedNotes == before.droppedNotes)) {
    state.SkipWithError("the pending buffer did not stay full");
  }
}

// Prints the usual console table, then one line per case with its baseline.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        const std::string name = run.benchmark_name();
        if (nanoseconds.find(name) == nanoseconds.end()) {
          order.push_back(name);
        }
        Sum& sum = nanoseconds[name];
        sum.total += run.GetAdjustedRealTime();
        ++sum.runs;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-22s %12s %14s %12s %10s %10s\n", "case", "ns/block", "passthrough", "peer", "x pass",
                "x peer");
    for (const std::string& name : order) {
      const size_t slash = name.find('/');
      const std::string family = name.substr(0, slash);
      if (family != "engine" && family != "fullpending") {
        continue;
      }
      const std::string shape = name.substr(slash);
      const double value = mean(name);
      const double pass = mean("passthrough" + shape);
      const double peer = mean((family == "engine" ? "peer" : "peerfullpending") + shape);
      std::printf("%-22s %12.1f %14s %12s %10s %10s\n", name.c_str(), value, text(pass).c_str(),
                  text(peer).c_str(), text(pass > 0 ? value / pass : -1, "%.2f").c_str(),
                  text(peer > 0 ? value / peer : -1, "%.2f").c_str());
    }
  }

 private:
  struct Sum {
    double total = 0;
    int runs = 0;
  };
  double mean(const std::string& name) const {
    const auto found = nanoseconds.find(name);
    return found == nanoseconds.end() ? -1 : found->second.total / found->second.runs;
  }
  static std::string text(double value, const char* format = "%.1f") {
    if (value < 0) {
      return "-";
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
  }

  std::map<std::string, Sum> nanoseconds;
  std::vector<std::string> order;  // case names in the order they ran
};

void registerBenchmarks() {
  for (int32_t frames : {128, 512}) {
    for (int notes : {0, 8, 64}) {
      char engineName[48];
      char baselineName[48];
      std::snprintf(engineName, sizeof engineName, "engine/%d/%d", frames, notes);
      std::snprintf(baselineName, sizeof baselineName, "passthrough/%d/%d", frames, notes);
      benchmark::RegisterBenchmark(engineName, engineBlocks, frames, notes)->Unit(benchmark::kNanosecond);
      benchmark::RegisterBenchmark(baselineName, passThroughBlocks, frames, notes)
          ->Unit(benchmark::kNanosecond);
      char peerName[48];
      std::snprintf(peerName, sizeof peerName, "peer/%d/%d", frames, notes);
      benchmark::RegisterBenchmark(peerName, peerBlocks, frames, notes)->Unit(benchmark::kNanosecond);
    }
  }
  benchmark::RegisterBenchmark("fullpending/128/64", fullPendingBlocks)->Unit(benchmark::kNanosecond);
  benchmark::RegisterBenchmark("peerfullpending/128/64", peerFullPendingBlocks)->Unit(benchmark::kNanosecond);
}

}  // namespace
}  // namespace quarn

int main(int argc, char** argv) {
  quarn::registerBenchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  quarn::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
