// The fake kernel's definitions of the kernel's C interface.
#include "tests/engine/fake_kernel.h"

#include <algorithm>

#include "kernel/kernel_outputs.h"

namespace quarn::test {

namespace {
// Answers the kernel's C calls from one shared FakeKernel that tests script and inspect. Most
// entries append a KernelCall before answering; create, push_event and process then take their
// answer from the scripted fields. A process call with status 0 copies the scripted outputs into
// gLastOutputs, and the getters and the output reader answer from that copy. The C++ entries at
// the end go through the C functions, so batched work shows up in the call log as single calls.
// Handles are logged but select no state: every handle sees the same outputs.
std::vector<FakeOutput> gLastOutputs;
// Gives the view functions a non-null address to hand out together with a length of 0.
float gEmptyView[1] = {};

// Null for an index past the last output, which the getters turn into 0. The pointer goes stale
// once process or reset changes gLastOutputs.
const FakeOutput* fakeOutput(uint32_t index) {
  return index < gLastOutputs.size() ? &gLastOutputs[index] : nullptr;
}
}  // namespace

FakeKernel& fakeKernel() {
  static FakeKernel kernel;
  return kernel;
}

// Restores the same defaults as the member initializers in the header, so a change to either
// lambda belongs in both places. Replacing the callbacks also drops whatever a test's lambdas
// captured. Handles start again at 1.
void FakeKernel::reset() {
  acceptsRate = [](double rate) { return rate > 0 && rate <= 48640; };
  createResults.clear();
  pushStatus = [](const KernelCall&) { return 0.0; };
  processStatuses.clear();
  outputs.clear();
  calls.clear();
  nextHandle = 1;
  gLastOutputs.clear();
}

std::vector<KernelCall> FakeKernel::callsOf(KernelOp op) const {
  std::vector<KernelCall> selected;
  std::copy_if(calls.begin(), calls.end(), std::back_inserter(selected),
               [op](const KernelCall& call) { return call.op == op; });
  return selected;
}

}  // namespace quarn::test

using quarn::test::fakeKernel;
using quarn::test::KernelCall;
using quarn::test::KernelOp;

extern "C" {

int64_t QUARN_KERNEL_FN(runtime_init)(void) {
  auto& kernel = fakeKernel();
  kernel.calls.push_back({KernelOp::kRuntimeInit});
  // The post-increment lets just the first call in the process through, so later calls can't
  // overwrite what was seen about the sink.
  if (kernel.runtimeInitCalls++ == 0) {
    kernel.sinkSetBeforeInit = kernel.sink != nullptr;
  }
  return 0;
}

void QUARN_KERNEL_FN(set_panic_sink)(quarn_kernel_panic_sink sink, void* /*context*/) {
  fakeKernel().calls.push_back({KernelOp::kSetPanicSink});
  fakeKernel().sink = sink;
}

void QUARN_KERNEL_FN(collect)(void) {}

double QUARN_KERNEL_FN(abi_version)(void) {
  return 2;
}

double QUARN_KERNEL_FN(create)(uint32_t maximumBlockSize, uint32_t inputChannels, uint32_t outputChannels,
                               double sampleRate) {
  auto& kernel = fakeKernel();
  // Recorded as kind = input channels, frame = maximum block size, data = output channels.
  kernel.calls.push_back({KernelOp::kCreate, 0, inputChannels, maximumBlockSize, outputChannels, sampleRate});
  // A scripted result skips the argument checks below and leaves nextHandle as it is.
  if (!kernel.createResults.empty()) {
    double result = kernel.createResults.front();
    kernel.createResults.pop_front();
    return result;
  }
  // A block size of 128 passes and 129 is refused, as is any input or output channel.
  if (maximumBlockSize == 0 || maximumBlockSize > 128 || inputChannels != 0 || outputChannels != 0 ||
      !kernel.acceptsRate(sampleRate)) {
    return 0;
  }
  // Counting starts at 1, so a fresh handle can't be mistaken for the 0 that means refusal.
  return kernel.nextHandle++;
}

void QUARN_KERNEL_FN(input_view)(uint32_t handle, float** data, size_t* length) {
  fakeKernel().calls.push_back({KernelOp::kInputView, handle});
  *data = quarn::test::gEmptyView;
  *length = 0;
}

void QUARN_KERNEL_FN(output_view)(uint32_t handle, float** data, size_t* length) {
  fakeKernel().calls.push_back({KernelOp::kOutputView, handle});
  *data = quarn::test::gEmptyView;
  *length = 0;
}

double QUARN_KERNEL_FN(push_event)(uint32_t handle, uint32_t kind, uint32_t frame, uint32_t data,
                                   double value) {
  auto& kernel = fakeKernel();
  KernelCall call{KernelOp::kPushEvent, handle, kind, frame, data, value};
  // Logged before pushStatus runs, so the callback already finds this push at the end of calls. It
  // receives the local copy, which stays valid even if it changes that vector.
  kernel.calls.push_back(call);
  return kernel.pushStatus(call);
}

double QUARN_KERNEL_FN(process)(uint32_t handle, uint32_t frames) {
  auto& kernel = fakeKernel();
  kernel.calls.push_back({KernelOp::kProcess, handle, 0, frames});
  double status = 0;
  if (!kernel.processStatuses.empty()) {
    status = kernel.processStatuses.front();
    kernel.processStatuses.pop_front();
  }
  // On any other status the previous outputs stay readable through the getters.
  if (status == 0) {
    quarn::test::gLastOutputs = kernel.outputs;
  }
  return status;
}

// Leaves no entry in calls and keeps the last outputs.
double QUARN_KERNEL_FN(reset)(uint32_t /*handle*/) {
  return 0;
}

double QUARN_KERNEL_FN(destroy)(uint32_t handle) {
  fakeKernel().calls.push_back({KernelOp::kDestroy, handle});
  return 0;
}

double QUARN_KERNEL_FN(event_output_count)(uint32_t /*handle*/) {
  return static_cast<double>(quarn::test::gLastOutputs.size());
}

double QUARN_KERNEL_FN(event_output_frame)(uint32_t /*handle*/, uint32_t index) {
  auto* output = quarn::test::fakeOutput(index);
  return output ? output->frame : 0;
}

double QUARN_KERNEL_FN(event_output_kind)(uint32_t /*handle*/, uint32_t index) {
  auto* output = quarn::test::fakeOutput(index);
  return output ? output->kind : 0;
}

double QUARN_KERNEL_FN(event_output_a)(uint32_t /*handle*/, uint32_t index) {
  auto* output = quarn::test::fakeOutput(index);
  return output ? output->a : 0;
}

double QUARN_KERNEL_FN(event_output_b)(uint32_t /*handle*/, uint32_t index) {
  auto* output = quarn::test::fakeOutput(index);
  return output ? output->b : 0;
}

}  // extern "C"

// The kernel library's output reader: the same answers as the five getters above.
double quarn::kernel_abi::readEventOutputs(uint32_t handle, uint32_t first, EventOutput* outputs,
                                           uint32_t capacity) {
  // The total, not the number written: with 5 outputs, first 3 and capacity 8, two entries are
  // filled and 5 is returned.
  const double count = QUARN_KERNEL_FN(event_output_count)(handle);
  for (uint32_t i = 0; i < capacity && static_cast<uint64_t>(first) + i < quarn::test::gLastOutputs.size();
       ++i) {
    const uint32_t index = first + i;
    // EventOutput takes frame before kind, the reverse of FakeOutput.
    outputs[i] = EventOutput{
        QUARN_KERNEL_FN(event_output_frame)(handle, index), QUARN_KERNEL_FN(event_output_kind)(handle, index),
        QUARN_KERNEL_FN(event_output_a)(handle, index), QUARN_KERNEL_FN(event_output_b)(handle, index)};
  }
  return count;
}

// The kernel library's batched push: push_event for each event in turn.
void quarn::kernel_abi::pushEvents(uint32_t handle, uint32_t count, const uint32_t* kinds,
                                   const uint32_t* frames, const uint32_t* data, const double* values,
                                   double* statuses) {
  for (uint32_t i = 0; i < count; ++i) {
    // A nonzero status doesn't end the batch; each event gets its own entry in statuses.
    statuses[i] = QUARN_KERNEL_FN(push_event)(handle, kinds[i], frames[i], data[i], values[i]);
  }
}

// The kernel library's process call with a view of its output: process, then on success
// the count and the first outputs as the reader above gives them.
double quarn::kernel_abi::processAndViewOutputs(uint32_t handle, uint32_t frames, const EventOutput** outputs,
                                                double* outputCount) {
  // Static so the view outlives the call; the next successful call, for any handle, overwrites it.
  // The count may exceed kViewedOutputs, and the rest is then read with readEventOutputs.
  static EventOutput viewed[kViewedOutputs];
  const double status = QUARN_KERNEL_FN(process)(handle, frames);
  *outputs = nullptr;
  *outputCount = 0;
  if (status == 0) {
    *outputCount = readEventOutputs(handle, 0, viewed, kViewedOutputs);
    *outputs = viewed;
  }
  return status;
}

// The kernel library's batched push joined with process: the two entries above in turn.
double quarn::kernel_abi::pushEventsAndProcess(uint32_t handle, uint32_t count, const uint32_t* kinds,
                                               const uint32_t* frames, const uint32_t* data,
                                               const double* values, double* statuses, uint32_t callFrames,
                                               const EventOutput** outputs, double* outputCount) {
  // Process runs whatever statuses the pushes returned.
  pushEvents(handle, count, kinds, frames, data, values, statuses);
  return processAndViewOutputs(handle, callFrames, outputs, outputCount);
}
