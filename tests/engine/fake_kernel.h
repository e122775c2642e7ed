// A scriptable stand-in for the product kernel's sixteen C functions and its
// C++ entries (the output reader, the batched push, process with a view of its output,
// and the push joined with process, each made of the C functions). Linked into a test
// binary, its definitions take the place of the kernel library's,
// so tests choose what create, push_event and process answer and see every
// call the engine makes.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "kernel/quarn_kernel.h"

namespace quarn::test {

enum class KernelOp {
  kSetPanicSink,
  kRuntimeInit,
  kCreate,
  kDestroy,
  kPushEvent,
  kProcess,
  kInputView,
  kOutputView
};

struct KernelCall {
  KernelOp op;
  uint32_t handle = 0;
  uint32_t kind = 0;
  uint32_t frame = 0;  // push_event frame, or process frame count
  uint32_t data = 0;
  double value = 0;  // push_event value, or create sample rate
};

struct FakeOutput {
  double kind;
  double frame;
  double a;
  double b;
};

struct FakeKernel {
  // Answer of create when `createResults` is empty: a fresh handle for a rate
  // the product accepts (up to 48640 Hz), else 0.
  std::function<bool(double rate)> acceptsRate = [](double rate) { return rate > 0 && rate <= 48640; };
  std::deque<double> createResults;  // consumed one per create call, before acceptsRate
  std::function<double(const KernelCall& push)> pushStatus = [](const KernelCall&) { return 0.0; };
  std::deque<double> processStatuses;  // consumed one per process call; 0 once empty
  std::vector<FakeOutput> outputs;     // what every successful process produces

  std::vector<KernelCall> calls;  // since the last reset
  uint32_t nextHandle = 1;

  // Survive reset: the engine starts the runtime once per process.
  int runtimeInitCalls = 0;
  bool sinkSetBeforeInit = false;
  quarn_kernel_panic_sink sink = nullptr;

  void reset();
  std::vector<KernelCall> callsOf(KernelOp op) const;
};

FakeKernel& fakeKernel();

}  // namespace quarn::test
