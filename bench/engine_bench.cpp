// The cost of KernelEngine::processBlock at 48 kHz, each case beside a
// pass-through baseline measured in the same run: a loop that queues the same
// notes and copies them straight into MIDI output records. The summary after
// the runs gives nanoseconds per block and the ratio to the baseline.
//
// Cases: blocks of 128 and 512 frames with 0, 8 and 64 note events per block
// (alternating note-ons and note-offs, evenly spread), timing and velocity
// randomness on; and the worst case, a kernel whose pending buffer holds
// 1216 events and reaches its 1280 limit with the 64 new events of every block.
#include <benchmark/benchmark.h>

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
constexpr int32_t kWorstCaseBacklog = 1216;  // 1280 once a block's 64 events are in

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

// Fills the kernel's pending buffer with delayed notes in one-frame blocks,
// then measures 128-frame blocks of 64 undelayed notes: each block takes the
// buffer to 1280 events and hands 64 out again.
void fullPendingBlocks(benchmark::State& state) {
  constexpr int32_t kFrames = 128;
  auto engine = makeEngine(kFrames, 1.0);
  if (!engine) {
    state.SkipWithError("setup failed");
    return;
  }
  int64_t pending = 0;
  for (int block = 0; pending < kWorstCaseBacklog && block < 1000; ++block) {
    const int64_t add = std::min<int64_t>(64, kWorstCaseBacklog - pending);
    for (int64_t i = 0; i < add; ++i) {
      engine->pushNoteOn(static_cast<int32_t>(24 + i), 0.5, 0, 0, 0);
    }
    engine->processBlock(nullptr, 0, nullptr, 0, 1);
    pending += add - engine->midiOutputCount();
  }
  setPlain(*engine, 1, 0.0);
  std::vector<QueuedEvent> events;
  for (int i = 0; i < 64; ++i) {
    events.push_back({kQueuedNoteOn, i * 2, 0, 0.5, 30 + i, 0, 0});
  }
  int64_t outputs = 0;
  for (auto _ : state) {
    queue(*engine, events);
    engine->processBlock(nullptr, 0, nullptr, 0, kFrames);
    outputs += engine->midiOutputCount();
    benchmark::DoNotOptimize(engine->midiOutputs());
  }
  if (pending != kWorstCaseBacklog || engine->lastBlockFailed() ||
      outputs != static_cast<int64_t>(state.iterations()) * 64) {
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
    std::printf("\n%-24s %16s %18s %8s\n", "case", "ns/block", "baseline ns/block", "ratio");
    for (const std::string& name : order) {
      const Sum& sum = nanoseconds[name];
      const size_t slash = name.find('/');
      if (name.compare(0, slash, "passthrough") == 0) {
        continue;
      }
      std::string baselineName = "passthrough";
      baselineName.append(name, slash, std::string::npos);
      const auto baseline = nanoseconds.find(baselineName);
      const double value = sum.total / sum.runs;
      if (baseline == nanoseconds.end()) {
        std::printf("%-24s %16.1f %18s %8s\n", name.c_str(), value, "-", "-");
        continue;
      }
      const double base = baseline->second.total / baseline->second.runs;
      std::printf("%-24s %16.1f %18.1f %8.1f\n", name.c_str(), value, base, value / base);
    }
  }

 private:
  struct Sum {
    double total = 0;
    int runs = 0;
  };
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
    }
  }
  benchmark::RegisterBenchmark("fullpending/128/64", fullPendingBlocks)->Unit(benchmark::kNanosecond);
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
