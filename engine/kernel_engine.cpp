#include "engine/kernel_engine.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string>

#include "engine/kernel_trace.h"
#include "kernel/kernel_abi.h"
#include "kernel/kernel_outputs.h"
#include "kernel/quarn_kernel.h"
#include "params/quarn_params.h"

namespace quarn {
namespace {

static_assert(static_cast<uint32_t>(kEngineChunkFrames) <= kernel_abi::MAX_FRAMES);
static_assert(static_cast<uint32_t>(kEngineOutputsPerCall) == kernel_abi::kViewedOutputs,
              "the output view of a call is the first batch collectOutputs reads");

// The kernel keeps its own copy of the parameter facts (it depends on
// nothing); the product's parameter table is their home, and the build stops
// when the two disagree.
constexpr bool sameText(const char* left, const char* right) {
  for (; *left != '\0' && *left == *right; ++left, ++right) {
  }
  return *left == *right;
}

constexpr bool kernelAgreesWithParameterTable() {
  if (kEngineParamCount != kParamCount || kParamCount != kernel_abi::PARAMETER_COUNT) {
    return false;
  }
  const uint32_t kernelIndices[kParamCount] = {kernel_abi::kParameterOn, kernel_abi::kParameterTiming,
                                               kernel_abi::kParameterVelocityRand,
                                               kernel_abi::kParameterSeed};
  const uint32_t tableIds[kParamCount] = {kParamOn, kParamTiming, kParamVelocityRand, kParamSeed};
  for (uint32_t i = 0; i < kParamCount; ++i) {
    const quarn_param_desc& row = QUARN_PARAMS[i];
    if (row.id != i || kernelIndices[i] != tableIds[i] || tableIds[i] != i ||
        !sameText(kernel_abi::kParameterPaths[i], row.path) ||
        kernel_abi::kParameterDefaults[i] != row.default_value) {
      return false;
    }
  }
  return true;
}
static_assert(kernelAgreesWithParameterTable(),
              "the kernel's parameter indices, paths and defaults must match QUARN_PARAMS");

// The plain defaults, in table order: what a new kernel instance starts with.
constexpr auto kDefaultParamValues = [] {
  std::array<double, kEngineParamCount> values{};
  for (uint32_t i = 0; i < kEngineParamCount; ++i) {
    values[i] = QUARN_PARAMS[i].default_value;
  }
  return values;
}();
constexpr uint64_t kRateScale = 1000000;

std::atomic<bool> gKernelTrapped{false};

// The output-channel warning is claimed by the first block that asks for
// output channels and written by the next diagnostics drain on the main
// thread, so that the audio thread never formats or writes text.
std::atomic<bool> gOutputWarningClaimed{false};
std::atomic<bool> gOutputWarningPending{false};
std::atomic<int32_t> gOutputWarningChannels{0};

// Receives the kernel runtime's trap reports (not NUL-terminated).
int panicSink(void* /*context*/, const uint8_t* report, size_t length, uint64_t /*site*/) {
  gKernelTrapped.store(true, std::memory_order_relaxed);
  const char* text = report ? reinterpret_cast<const char*>(report) : "";
  const size_t shown = report ? std::min(length, static_cast<size_t>(INT_MAX)) : 0;
  std::fprintf(stderr, "quarn-plugin-shell: morlac trap: %.*s\n", static_cast<int>(shown), text);
  return 0;
}

// Registers the panic sink and starts the kernel runtime, once per process.
void startKernelRuntimeOnce() {
  static const bool started = [] {
    QUARN_KERNEL_FN(set_panic_sink)(&panicSink, nullptr);
    QUARN_KERNEL_FN(runtime_init)();
    return true;
  }();
  (void)started;
}

// The kernel answers a handle as a double. Only an integer in 1..2^32-1 names
// an instance; anything else (0, NaN, a fraction, a value beyond 32 bits) is a
// failed creation.
uint32_t handleFromKernel(double handle) {
  if (handle >= 1.0 && handle <= 4294967295.0 && handle == std::trunc(handle)) {
    return static_cast<uint32_t>(handle);
  }
  return 0;
}

// A kernel result read as an integer: truncated toward zero, NaN as 0,
// saturated to the 32-bit range.
int32_t kernelInteger(double value) {
  if (value > static_cast<double>(INT32_MIN) && value < static_cast<double>(INT32_MAX)) {
    return static_cast<int32_t>(value);  // the common case, checked first
  }
  if (!(value == value)) {
    return 0;
  }
  if (value <= static_cast<double>(INT32_MIN)) {
    return INT32_MIN;
  }
  if (value >= static_cast<double>(INT32_MAX)) {
    return INT32_MAX;
  }
  return static_cast<int32_t>(value);
}

// Note number: clamped to 0..127 and truncated toward zero; NaN as 0.
uint8_t clampNote(double value) {
  if (!(value > 0)) {
    return 0;
  }
  return static_cast<uint8_t>(std::min(value, 127.0));
}

// Normalized value to a 7-bit MIDI value: x * 127 rounded half away from zero,
// clamped to 0..127; NaN as 0.
uint8_t to7(double value) {
  const double scaled = value * 127.0;
  // std::round(scaled) is above 0 from 0.5 on (NaN never) and 127 or more from 126.5 on:
  // below 0.5 (and NaN) counts as 0, above 127 as 127, which round to the same. In
  // between, the truncation and the fraction are exact, and a half rounds up, away from 0.
  double kept = scaled >= 0.5 ? scaled : 0.0;
  kept = kept < 127.0 ? kept : 127.0;
  const auto down = static_cast<int32_t>(kept);
  return static_cast<uint8_t>(down + (kept - static_cast<double>(down) >= 0.5 ? 1 : 0));
}

void zeroOutputs(float* const* outputs, int32_t numOutputs, int32_t frames) {
  if (!outputs || numOutputs <= 0 || frames <= 0) {
    return;
  }
  for (int32_t channel = 0; channel < numOutputs; ++channel) {
    if (outputs[channel]) {
      std::fill(outputs[channel], outputs[channel] + frames, 0.0f);
    }
  }
}

void claimOutputChannelWarning(int32_t requested) {
  if (!gOutputWarningClaimed.exchange(true, std::memory_order_relaxed)) {
    gOutputWarningChannels.store(requested, std::memory_order_relaxed);
    gOutputWarningPending.store(true, std::memory_order_release);
  }
}

void writePendingOutputChannelWarning() {
  if (gOutputWarningPending.exchange(false, std::memory_order_acquire)) {
    std::fprintf(
        stderr,
        "quarn kernel_engine: processBlock requested %d output channel(s) from a build that declares %d; "
        "refusing rather than reading the null planar output view an event-only product legally has\n",
        gOutputWarningChannels.load(std::memory_order_relaxed), 0);
  }
}

const char* drainedMessage(uint32_t code) {
  switch (code) {
    case kDiagnosticCodeRuntimeProcessFailed:
      return "audio process callback failed; output was cleared";
    case kDiagnosticCodeRuntimeRateAdapterInitFailed:
      return "sample-rate adapter failed; output was cleared";
    default:
      return "runtime diagnostic observed on the audio callback";
  }
}

// B = ceil(maxBlockFrames x 48000 x denominator / numerator) in 128-bit
// integers; the adapter FIFO must hold max(B + 64, 3 x maxBlockFrames + 8)
// frames, at most kEngineMaxAdapterCapacity.
bool rateAdapterCapacity(int maxBlockFrames, uint64_t numerator, uint64_t denominator, uint64_t& capacity) {
  using u128 = unsigned __int128;
  const auto frames = static_cast<uint64_t>(maxBlockFrames);
  const u128 wanted = static_cast<u128>(frames) * 48000u * denominator;
  const u128 byRate = (wanted + numerator - 1) / numerator + 64;
  const u128 byBlock = static_cast<u128>(3u * frames + 8u);
  const u128 needed = byRate > byBlock ? byRate : byBlock;
  if (needed > kEngineMaxAdapterCapacity) {
    return false;
  }
  capacity = static_cast<uint64_t>(needed);
  return true;
}

// Appends `text` (null as empty) as the inside of a JSON string: the double
// quote and the backslash get a backslash, other bytes below 0x20 and 0x7F
// become \u00XX. Stops before the escape that would take `out` beyond
// `limit` bytes, so a cut text is still a whole JSON string body.
void appendEscapedDetailText(std::string& out, const char* text, size_t limit) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char* p = text ? text : ""; *p != '\0'; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    char escaped[7] = {};
    size_t length = 0;
    if (byte == '"' || byte == '\\') {
      escaped[0] = '\\';
      escaped[1] = static_cast<char>(byte);
      length = 2;
    } else if (byte < 0x20 || byte == 0x7F) {
      const char unicode[7] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 15], '\0'};
      std::copy(std::begin(unicode), std::end(unicode), escaped);
      length = 6;
    } else {
      escaped[0] = static_cast<char>(byte);
      length = 1;
    }
    if (out.size() + length > limit) {
      return;
    }
    out.append(escaped, length);
  }
}

// A diagnostic detail: `before`, the escaped text, then `after`, within the
// detail's 127 bytes; the text is cut first so that the closing part stays.
std::string escapedDetail(const char* before, const char* text, const char* after) {
  const size_t limit = kRuntimeDiagnosticDetailSize - 1;
  std::string detail(before);
  const std::string tail(after);
  appendEscapedDetailText(detail, text, limit > tail.size() ? limit - tail.size() : 0);
  detail += tail;
  return detail;
}

}  // namespace

KernelEngine::KernelEngine() {
  std::fill(std::begin(padVelocitySensitivity), std::end(padVelocitySensitivity), 1.0f);
  initRuntimeDiagnosticRing(diagnostics);
  for (uint32_t i = 0; i < kEngineParamCount; ++i) {
    paramValues[i].store(kDefaultParamValues[i], std::memory_order_relaxed);
  }
}

KernelEngine::~KernelEngine() {
  if (instanceHandle != 0) {
    QUARN_KERNEL_FN(destroy)(instanceHandle);
    instanceHandle = 0;
  }
}

bool KernelEngine::kernelTrapped() {
  return gKernelTrapped.load(std::memory_order_relaxed);
}

bool KernelEngine::setup(double hostRate, int hostMaxBlockFrames) {
  ready = false;
  blockFailed = false;
  outputSilent = true;

  bool valid =
      std::isfinite(hostRate) && hostRate >= kEngineMinSampleRate && hostRate <= kEngineMaxSampleRate;
  const double scaled = valid ? std::round(hostRate * static_cast<double>(kRateScale)) : 0.0;
  valid = valid && std::isfinite(scaled) && scaled >= 1.0 && scaled <= 18446744073709551616.0;
  valid = valid && hostMaxBlockFrames >= 1 && hostMaxBlockFrames <= kEngineMaxBlockFrames;
  if (!valid) {
    recordDiagnostic(kDiagnosticCodeRuntimeInvalidConfiguration, kDiagnosticSeverityError,
                     kDiagnosticPhaseConfigure, "host processing configuration is invalid", nullptr);
    std::fprintf(stderr, "quarn-plugin-shell: rejected host format (sampleRate=%.9g, maxBlockFrames=%d)\n",
                 hostRate, hostMaxBlockFrames);
    if (hostMaxBlockFrames > kEngineMaxBlockFrames) {
      std::fprintf(
          stderr,
          "quarn-plugin-shell: maxBlockFrames exceeds the %d-frame ceiling; render long fixtures as a "
          "LOOP of <=%d-frame blocks rather than declaring the whole fixture as one block\n",
          kEngineMaxBlockFrames, kEngineMaxBlockFrames);
    }
    return false;
  }

  // The rate as an exact fraction: R millionths of a hertz, reduced. R is at
  // most 4e12 here, well inside 64 bits.
  const auto millionths = static_cast<uint64_t>(scaled);
  const uint64_t divisor = std::gcd(millionths, kRateScale);
  const uint64_t numerator = millionths / divisor;
  const uint64_t denominator = kRateScale / divisor;
  uint64_t capacity = 0;
  if (!rateAdapterCapacity(hostMaxBlockFrames, numerator, denominator, capacity)) {
    // Refused like an invalid format: the previous configuration stays.
    recordDiagnostic(kDiagnosticCodeRuntimeInvalidConfiguration, kDiagnosticSeverityError,
                     kDiagnosticPhaseConfigure, "host rate requires unsupported SRC FIFO capacity", nullptr);
    return false;
  }
  rateNumerator = numerator;
  rateDenominator = denominator;
  sampleRate = static_cast<double>(numerator) / static_cast<double>(denominator);
  maxBlockFrames = hostMaxBlockFrames;

  adapterPrimed = false;
  rateConverted = false;
  rateAdapter = RateAdapterState{};
  rateAdapter.capacity = capacity;
  midiOutCount = 0;
  eventCount = 0;
  resetFlowState();
  paramsDirty.store(true, std::memory_order_release);
  samplerRandom = kEngineSamplerRandomSeed;

  startKernelRuntimeOnce();
  replaceKernelInstance();

  if (instanceHandle == 0) {
    recordDiagnostic(kDiagnosticCodeRuntimeKernelCreateFailed, kDiagnosticSeverityFatal,
                     kDiagnosticPhaseConfigure, "product kernel instance creation failed", nullptr);
    ready = false;
    recordDiagnostic(kDiagnosticCodeRuntimeEngineUnavailable, kDiagnosticSeverityFatal,
                     kDiagnosticPhaseConfigure, "kernel runtime is unavailable after setup", nullptr);
    std::fprintf(stderr, "quarn-plugin-shell: kernel setup failed at %.9g Hz\n", sampleRate);
    return false;
  }

  std::copy(std::begin(kDefaultParamValues), std::end(kDefaultParamValues), publishedValues);
  QUARN_KERNEL_FN(input_view)(instanceHandle, &inputView, &inputViewLength);
  QUARN_KERNEL_FN(output_view)(instanceHandle, &outputView, &outputViewLength);
  ready = true;
  return true;
}

// Destroys the current instance, then creates one at the host rate, and at
// 48 kHz when the kernel refuses that.
void KernelEngine::replaceKernelInstance() {
  if (instanceHandle != 0) {
    QUARN_KERNEL_FN(destroy)(instanceHandle);
    instanceHandle = 0;
  }
  inputView = nullptr;
  inputViewLength = 0;
  outputView = nullptr;
  outputViewLength = 0;

  const auto chunkFrames = static_cast<uint32_t>(kEngineChunkFrames);
  double kernelRate = sampleRate;
  uint32_t handle = handleFromKernel(QUARN_KERNEL_FN(create)(chunkFrames, 0, 0, kernelRate));
  if (handle == 0) {
    kernelRate = kEngineFallbackSampleRate;
    handle = handleFromKernel(QUARN_KERNEL_FN(create)(chunkFrames, 0, 0, kernelRate));
    if (handle != 0 && sampleRate != kEngineFallbackSampleRate) {
      rateConverted = true;
    }
  }
  instanceHandle = handle;

  traceFile = kernelTraceFile();
  if (FILE* trace = traceFile) {
    std::fprintf(trace, "S this=%p rate=%.17g kernelRate=%.17g handle=%u\n", static_cast<const void*>(this),
                 sampleRate, kernelRate, handle);
    std::fflush(trace);
  }
}

void KernelEngine::resetFlowState() {
  carriedCount = 0;
  heldOutCount = 0;
  kernelPending = 0;
  callEvents = 0;
  batchCount = 0;
  outputWasFull = false;
  std::fill(std::begin(takenOpen), std::end(takenOpen), 0);
  std::fill(std::begin(droppedOpen), std::end(droppedOpen), 0);
  droppedNotes = 0;
  droppedInLastBlock = false;
  hostFrames = 0;
  blockKernelStart = 0;
}

int64_t KernelEngine::kernelFrameOf(int64_t frame) const {
  if (!rateConverted) {
    return frame;
  }
  // Rounded up: an event never reaches the kernel before its own time.
  using u128 = unsigned __int128;
  const u128 scaled = static_cast<u128>(hostFrames + static_cast<uint64_t>(frame)) *
                      static_cast<uint64_t>(kEngineFallbackSampleRate) * rateDenominator;
  return static_cast<int64_t>((scaled + rateNumerator - 1) / rateNumerator) - blockKernelStart;
}

int32_t KernelEngine::hostFrameOf(int64_t frame) const {
  if (!rateConverted) {
    return static_cast<int32_t>(frame);
  }
  // Rounded down from a kernel frame that was rounded up: never before the input's own
  // frame, and inside the block for every kernel frame of the block.
  using u128 = unsigned __int128;
  const u128 scaled = static_cast<u128>(static_cast<uint64_t>(blockKernelStart + frame)) * rateNumerator;
  const u128 divisor = static_cast<u128>(static_cast<uint64_t>(kEngineFallbackSampleRate)) * rateDenominator;
  return static_cast<int32_t>(static_cast<int64_t>(scaled / divisor) - static_cast<int64_t>(hostFrames));
}

void KernelEngine::setParamValue(uint32_t index, double plain) {
  if (index >= kEngineParamCount) {
    return;
  }
  paramValues[index].store(plain, std::memory_order_relaxed);
  paramsDirty.store(true, std::memory_order_release);
}

double KernelEngine::paramValue(uint32_t index) const {
  return index < kEngineParamCount ? paramValues[index].load(std::memory_order_relaxed) : 0.0;
}

double KernelEngine::paramNormalized(uint32_t index) const {
  if (index >= kEngineParamCount) {
    return 0.0;
  }
  const quarn_param_desc& row = QUARN_PARAMS[index];
  const double value = paramValues[index].load(std::memory_order_relaxed);
  if (row.kind == kParamList) {
    if (row.count < 2) {
      return 0.0;
    }
    const double last = static_cast<double>(row.count - 1);
    return std::clamp(value, 0.0, last) / last;
  }
  if (row.max == row.min) {
    return 0.0;
  }
  return std::clamp((value - row.min) / (row.max - row.min), 0.0, 1.0);
}

void KernelEngine::setVariation(int value) {
  storedVariation = std::clamp(value, 0, 19);
}

void KernelEngine::resetProductParameterShadow() {
  std::copy(std::begin(kDefaultParamValues), std::end(kDefaultParamValues), publishedValues);
}

bool KernelEngine::pushParamNormalized(uint32_t index, double normalized, int32_t sampleOffset) {
  if (index >= kEngineParamCount) {
    return false;
  }
  const double plain = paramToPlain(QUARN_PARAMS[index], normalized);
  return queueEvent(QueuedEvent{kQueuedParameter, sampleOffset, index, plain, 0, 0, 0});
}

void KernelEngine::sortEventsInPlace() {
  // Most blocks arrive in order: then the sort below would leave every event in place.
  int32_t firstOutOfOrder = 1;
  while (firstOutOfOrder < eventCount && events[firstOutOfOrder - 1].frame <= events[firstOutOfOrder].frame) {
    ++firstOutOfOrder;
  }
  for (int32_t i = firstOutOfOrder; i < eventCount; ++i) {
    const QueuedEvent moving = events[i];
    int32_t j = i;
    while (j > 0 && events[j - 1].frame > moving.frame) {
      events[j] = events[j - 1];
      --j;
    }
    events[j] = moving;
  }
}

bool KernelEngine::pushProductParameter(uint32_t index, uint32_t frame, double value, const char* source) {
  if (index >= kEngineParamCount) {
    return false;
  }
  flushPushes();  // the kernel takes the events in the order they were decided
  const double status =
      QUARN_KERNEL_FN(push_event)(instanceHandle, kernel_abi::EVENT_PARAMETER, frame, index, value);
  if (FILE* trace = traceFile) {
    std::fprintf(trace, "E this=%p blk=%llu frame=%u kind=1 a=%u value=%.17g src=%s status=%g\n",
                 static_cast<const void*>(this), static_cast<unsigned long long>(kernelTraceBlock()), frame,
                 index, value, source ? source : "", status);
  }
  if (status == 0) {
    publishedValues[index] = value;
    ++callEvents;
    return true;
  }
  paramsDirty.store(true, std::memory_order_release);
  return false;
}

void KernelEngine::publishDirtyProductParameters(const bool skip[kEngineParamCount]) {
  // The plain load keeps the common clean case free of a locked exchange.
  if (!paramsDirty.load(std::memory_order_acquire) ||
      !paramsDirty.exchange(false, std::memory_order_acq_rel)) {
    return;
  }
  for (uint32_t i = 0; i < kEngineParamCount; ++i) {
    if (skip && skip[i]) {
      continue;
    }
    const double wanted = paramValues[i].load(std::memory_order_relaxed);
    if (!(wanted == publishedValues[i])) {
      pushProductParameter(i, 0, wanted, "republish");
    }
  }
}

void KernelEngine::refuseBlock() {
  eventCount = 0;
  blockFailed = true;
  outputSilent = true;
  recordRealtimeDiagnostic(kDiagnosticCodeRuntimeProcessFailed, kDiagnosticSeverityError,
                           kDiagnosticPhaseProcess);
}

inline bool KernelEngine::batchNote(const QueuedEvent& event, int32_t relativeFrame) {
  const bool noteOn = event.kind == kQueuedNoteOn;
  if (!(noteOn || event.kind == kQueuedNoteOff) || event.pitch < 0 || event.pitch > 127) {
    return false;
  }
  const int32_t key = event.channel * 128 + event.pitch;
  if ((!noteOn && droppedOpen[key] > 0) || kernelPending + batchCount >= kEngineKernelPendingCapacity ||
      batchCount == kEngineEventsPerCall) {
    return false;
  }
  appendToBatch(noteOn ? kernel_abi::EVENT_NOTE_ON : kernel_abi::EVENT_NOTE_OFF,
                static_cast<uint32_t>(relativeFrame), kernel_abi::kNoteChannelWord + static_cast<uint32_t>(key),
                noteOn ? event.value : 0.0, BatchedNote{key, static_cast<uint32_t>(event.pitch), event.value});
  return true;
}

void KernelEngine::processBlock(const float* const* /*inputs*/, int32_t /*numInputs*/, float* const* outputs,
                                int32_t numOutputs, int32_t frames) {
  midiOutCount = 0;
  if (!ready) {
    zeroOutputs(outputs, numOutputs, frames);
    eventCount = 0;
    blockFailed = true;
    outputSilent = true;
    recordRealtimeDiagnostic(kDiagnosticCodeRuntimeProcessFailed, kDiagnosticSeverityFatal,
                             kDiagnosticPhaseProcess);
    return;
  }
  blockFailed = false;
  outputSilent = false;

  if (frames <= 0) {
    // No kernel call: the values reach the kernel at the first chunk of the next block.
    sortEventsInPlace();
    for (int32_t i = 0; i < eventCount; ++i) {
      const QueuedEvent& event = events[i];
      if (event.kind == kQueuedParameter && event.index < kEngineParamCount) {
        paramValues[event.index].store(event.value, std::memory_order_relaxed);
      }
    }
    paramsDirty.store(true, std::memory_order_release);
    eventCount = 0;
    return;
  }
  // Outputs the last block had no room for leave first, at its first frame.
  releaseHeldOutputs();

  if (numOutputs >= 1) {
    claimOutputChannelWarning(numOutputs);
    zeroOutputs(outputs, numOutputs, frames);
    refuseBlock();
    return;
  }
  if (frames > maxBlockFrames || instanceHandle == 0) {
    refuseBlock();
    return;
  }

  sortEventsInPlace();
  // A value queued at frame 0 is delivered by its own event in the first
  // chunk; republishing it there would send it twice.
  bool skip[kEngineParamCount] = {};
  for (int32_t i = 0; i < eventCount && events[i].frame <= 0; ++i) {
    const QueuedEvent& event = events[i];
    if (event.kind == kQueuedParameter && event.frame == 0 && event.index < kEngineParamCount) {
      skip[event.index] = true;
    }
  }
  const bool noSkip[kEngineParamCount] = {};

  blockKernelStart = 0;
  blockKernelStart = kernelFrameOf(0);
  const auto kernelFrames = static_cast<int32_t>(kernelFrameOf(frames));
  const uint64_t droppedAtStart = droppedNotes;

  // Events that missed their call wait in `carried` and go first into the next one.
  auto carry = [this](const QueuedEvent& event) {
    if (carriedCount == kEngineEventCapacity && event.kind == kQueuedNoteOff) {
      makeRoomForNoteOff();
    }
    if (carriedCount < kEngineEventCapacity) {
      carried[carriedCount++] = event;
    } else if (event.kind == kQueuedNoteOn && event.pitch >= 0 && event.pitch <= 127) {
      ++droppedOpen[event.channel * 128 + event.pitch];
      ++droppedNotes;
    }
  };

  int32_t cursor = 0;
  while (cursor < eventCount && events[cursor].frame < 0) {
    ++cursor;  // negative frames are never delivered
  }
  for (int32_t offset = 0; offset < kernelFrames; offset += kEngineChunkFrames) {
    const int32_t chunk = std::min(kernelFrames - offset, kEngineChunkFrames);
    if (FILE* trace = traceFile) {
      const uint64_t block = offset == 0 ? advanceKernelTraceBlock() : kernelTraceBlock();
      std::fprintf(trace, "B this=%p blk=%llu off=%d chunk=%d frames=%d events=%d\n",
                   static_cast<const void*>(this), static_cast<unsigned long long>(block), offset, chunk,
                   frames, eventCount);
    }
    callEvents = 0;
    // Later chunks skip nothing: a frame-0 value the kernel refused in the
    // first chunk must be offered again.
    publishDirtyProductParameters(offset == 0 ? skip : noSkip);

    // One chunk takes one kernel call unless the call's limits cut it: a call
    // takes at most kEngineEventsPerCall events, so the rest go into the next
    // call from the first frame that did not fit; and after a call whose output
    // was full, the next call is one frame long, so events still due leave at
    // the next frame.
    const int32_t chunkEnd = offset + chunk;
    for (int32_t callStart = offset; callStart < chunkEnd;) {
      int32_t callEnd = outputWasFull ? callStart + 1 : chunkEnd;
      while (cursor < eventCount && events[cursor].frame < frames &&
             kernelFrameOf(events[cursor].frame) < callStart) {
        carry(events[cursor++]);
      }
      int32_t kept = 0;
      for (int32_t i = 0; i < carriedCount; ++i) {
        if (callIsFull() || (!batchNote(carried[i], 0) && deliverEvent(carried[i], 0) == Delivery::kDeferred)) {
          carried[kept++] = carried[i];
        }
      }
      carriedCount = kept;
      if (carriedCount > 0 && callIsFull()) {
        // More carried events than a call takes: the rest leave at the next frame, not
        // a whole chunk later.
        callEnd = callStart + 1;
      }
      // The last frame an event was pushed at: the call must reach past it.
      int32_t lastPushed = callStart;
      while (cursor < eventCount && events[cursor].frame < frames) {
        const auto frame = static_cast<int32_t>(kernelFrameOf(events[cursor].frame));
        if (frame >= callEnd) {
          break;
        }
        if (callIsFull()) {
          // Events of the cut frame that did not fit leave one frame later.
          callEnd = std::max(frame, lastPushed + 1);
          break;
        }
        if (!batchNote(events[cursor], frame - callStart) &&
            deliverEvent(events[cursor], frame - callStart) == Delivery::kDeferred) {
          carry(events[cursor]);
        }
        lastPushed = frame;
        ++cursor;
      }
      // The call and, when it succeeds, the first batch of its output.
      const kernel_abi::EventOutput* callOutputs = nullptr;
      double outputCount = 0;
      double status = 0;
      const auto callFrames = static_cast<uint32_t>(callEnd - callStart);
      if (batchCount != 0 && traceFile == nullptr) {
        // The batch goes in with the call. Settled right after it, as it would have
        // been right before: nothing in the call reads what settling changes.
        const int32_t pushed = batchCount;
        batchCount = 0;
        double statuses[kEngineEventsPerCall];
        status = kernel_abi::pushEventsAndProcess(instanceHandle, static_cast<uint32_t>(pushed), batchKinds,
                                                  batchFrames, batchData, batchValues, statuses, callFrames,
                                                  &callOutputs, &outputCount);
        settlePushes(pushed, statuses);
      } else {
        // Traced, the event lines reach the file before the call.
        flushPushes();
        if (FILE* trace = traceFile) {
          std::fflush(trace);
        }
        status = kernel_abi::processAndViewOutputs(instanceHandle, callFrames, &callOutputs, &outputCount);
      }
      callEvents = 0;
      if (status != 0) {
        blockFailed = true;
        outputWasFull = false;
        recordRealtimeDiagnostic(kDiagnosticCodeRuntimeProcessFailed, kDiagnosticSeverityError,
                                 kDiagnosticPhaseProcess);
      } else {
        const int32_t count = std::max(0, kernelInteger(outputCount));
        if (count > 0) {
          collectOutputs(callStart, callEnd - callStart, callOutputs, count);
        } else {
          outputWasFull = false;  // what collecting no output comes to
        }
      }
      callStart = callEnd;
    }
  }
  // Events of the block's last frames that no kernel frame of this block holds
  // (a converted rate) wait for the next block.
  while (cursor < eventCount && events[cursor].frame < frames) {
    carry(events[cursor++]);
  }
  if (rateConverted) {
    hostFrames += static_cast<uint64_t>(frames);
  }

  // A flood is reported once, when it starts.
  const bool dropped = droppedNotes != droppedAtStart;
  if (dropped && !droppedInLastBlock) {
    recordRealtimeDiagnostic(kDiagnosticCodeRuntimeEventRejected, kDiagnosticSeverityWarning,
                             kDiagnosticPhaseProcess);
  }
  droppedInLastBlock = dropped;

  eventCount = 0;
  outputSilent = true;
}

// A note-off must never be lost, or its note would sound for ever: when the
// carry is full, the newest carried note-on goes instead, whole (its own
// note-off is dropped when it comes, as for any note the flood rule drops).
void KernelEngine::makeRoomForNoteOff() {
  for (int32_t i = carriedCount - 1; i >= 0; --i) {
    const QueuedEvent& victim = carried[i];
    if (victim.kind == kQueuedNoteOn && victim.pitch >= 0 && victim.pitch <= 127) {
      ++droppedOpen[victim.channel * 128 + victim.pitch];
      ++droppedNotes;
      std::copy(carried + i + 1, carried + carriedCount, carried + i);
      --carriedCount;
      return;
    }
  }
}

KernelEngine::Delivery KernelEngine::deliverEvent(const QueuedEvent& event, int32_t relativeFrame) {
  const auto frame = static_cast<uint32_t>(relativeFrame);
  const auto pitch = static_cast<uint32_t>(event.pitch);
  // A note in range travels with its channel. Any other pitch is no note and never
  // reaches the kernel, which would read a pitch of 4096 to 6143 as a channel word and
  // play it: it is reported like a note the kernel refused.
  const bool inRange = event.pitch >= 0 && event.pitch <= 127;
  if (!inRange && (event.kind == kQueuedNoteOn || event.kind == kQueuedNoteOff)) {
    flushPushes();  // the reports keep the order of the events
    recordRealtimeDiagnostic(kDiagnosticCodeRuntimeEventRejected, kDiagnosticSeverityError,
                             kDiagnosticPhaseProcess);
    return Delivery::kSent;
  }
  const int32_t key = inRange ? event.channel * 128 + event.pitch : -1;
  const uint32_t data = inRange ? kernel_abi::kNoteChannelWord + static_cast<uint32_t>(key) : pitch;
  uint32_t kernelKind = 0;
  double value = 0.0;
  switch (event.kind) {
    case kQueuedNoteOff:
      // takenOpen[key] counts the key's batched pushes only once they are settled.
      if (key >= 0 && droppedOpen[key] > 0) {
        flushPushes();
        if (takenOpen[key] == 0) {
          --droppedOpen[key];  // its note-on was dropped: the note goes whole
          return Delivery::kDropped;
        }
      }
      if (kernelIsFull()) {
        return Delivery::kDeferred;  // waits for room; it is never lost
      }
      kernelKind = kernel_abi::EVENT_NOTE_OFF;
      break;
    case kQueuedNoteOn:
      if (kernelIsFull()) {
        if (key >= 0) {
          ++droppedOpen[key];
        }
        ++droppedNotes;
        return Delivery::kDropped;
      }
      kernelKind = kernel_abi::EVENT_NOTE_ON;
      value = event.value;
      break;
    case kQueuedParameter:
      if (event.index < kEngineParamCount) {
        paramValues[event.index].store(event.value, std::memory_order_relaxed);
        pushProductParameter(event.index, frame, event.value, "queue");
      }
      return Delivery::kSent;
    default:
      return Delivery::kSent;  // controllers are not sent to the kernel
  }
  if (batchCount == kEngineEventsPerCall) {
    flushPushes();
  }
  appendToBatch(kernelKind, frame, data, value, BatchedNote{key, pitch, event.value});
  return Delivery::kSent;
}

bool KernelEngine::callIsFull() {
  if (callEvents + batchCount < kEngineEventsPerCall) {
    return false;
  }
  flushPushes();
  return callEvents >= kEngineEventsPerCall;
}

bool KernelEngine::kernelIsFull() {
  if (kernelPending + batchCount < kEngineKernelPendingCapacity) {
    return false;
  }
  flushPushes();
  return kernelPending >= kEngineKernelPendingCapacity;
}

void KernelEngine::flushPushes() {
  const int32_t count = batchCount;
  if (count == 0) {
    return;
  }
  batchCount = 0;
  double statuses[kEngineEventsPerCall];
  kernel_abi::pushEvents(instanceHandle, static_cast<uint32_t>(count), batchKinds, batchFrames, batchData,
                         batchValues, statuses);
  settlePushes(count, statuses);
}

void KernelEngine::settlePushes(int32_t count, const double* statuses) {
  FILE* const trace = traceFile;
  for (int32_t i = 0; i < count; ++i) {
    const BatchedNote& note = batchNotes[i];
    const double status = statuses[i];
    if (status == 0) {
      if (batchKinds[i] == kernel_abi::EVENT_NOTE_ON) {
        ++takenOpen[note.key];
      } else if (takenOpen[note.key] > 0) {
        --takenOpen[note.key];
      }
      ++kernelPending;
      ++callEvents;
    }
    if (trace != nullptr) {
      std::fprintf(trace, "E this=%p blk=%llu frame=%u kind=%d a=%u value=%.17g src=queue status=%g\n",
                   static_cast<const void*>(this), static_cast<unsigned long long>(kernelTraceBlock()),
                   batchFrames[i], static_cast<int>(batchKinds[i]), note.pitch, note.queuedValue, status);
    }
    if (!(status == 0 || status == -1)) {
      recordRealtimeDiagnostic(kDiagnosticCodeRuntimeEventRejected, kDiagnosticSeverityError,
                               kDiagnosticPhaseProcess);
    }
  }
}

void KernelEngine::collectOutputs(int32_t offset, int32_t chunk, const kernel_abi::EventOutput* first,
                                  int32_t count) {
  // The first batch came with the call; a count beyond one batch reads on in batches.
  constexpr auto kBatch = static_cast<uint32_t>(kEngineOutputsPerCall);
  kernel_abi::EventOutput more[kBatch];
  const kernel_abi::EventOutput* batchOutputs = first;
  outputWasFull = count >= kEngineOutputsPerCall;
  kernelPending = std::max(0, kernelPending - count);
  for (int32_t j = 0; j < count; ++j) {
    const auto index = static_cast<uint32_t>(j);
    if (index % kBatch == 0 && index > 0) {
      kernel_abi::readEventOutputs(instanceHandle, index, more, kBatch);
      batchOutputs = more;
    }
    const kernel_abi::EventOutput& output = batchOutputs[index % kBatch];
    const int32_t kind = kernelInteger(output.kind);
    if (kind < static_cast<int32_t>(kernel_abi::EVENT_NOTE_ON) ||
        kind > static_cast<int32_t>(kernel_abi::EVENT_CONTROL_CHANGE)) {
      continue;  // no MIDI event
    }
    const int32_t frame = kernelInteger(output.frame);
    const double note = output.a;
    const double value = output.b;

    // A channel word gives back the channel and the note; anything else is a
    // note on channel 0.
    uint8_t channel = 0;
    uint8_t data1 = clampNote(note);
    const double word = note - kernel_abi::kNoteChannelWord;
    if (word >= 0 && word < kEngineNoteKeys) {
      const auto key = static_cast<uint32_t>(word);
      channel = static_cast<uint8_t>(key / 128);
      data1 = static_cast<uint8_t>(key % 128);
    }
    // Note on: 0x90 and the velocity, a velocity in the kernel's second range brought
    // back to 0..1 first; note off: 0x80 and 0; control change: 0xB0 and the value.
    static constexpr uint8_t kStatusOfKind[3] = {0x90, 0x80, 0xB0};
    const bool noteOn = kind == static_cast<int32_t>(kernel_abi::EVENT_NOTE_ON);
    const double velocity = noteOn && value > 1 ? value - kernel_abi::kNoteOnSecondRangeOffset : value;
    const uint8_t data2 = kind == static_cast<int32_t>(kernel_abi::EVENT_NOTE_OFF) ? 0 : to7(velocity);
    const MidiOutputRecord record{hostFrameOf(offset + std::clamp(frame, 0, chunk - 1)),
                                  static_cast<uint8_t>(kStatusOfKind[kind - 2] | channel), data1, data2, 0};
    if (midiOutCount < kEngineMidiOutputCapacity) {
      midiOut[midiOutCount++] = record;
    } else if (heldOutCount < kEngineMidiOutputCapacity) {
      // The block's records are full: the event waits for the next block rather
      // than being lost (a lost note-off would leave its note sounding).
      heldOut[heldOutCount++] = record;
    }
  }
}

void KernelEngine::releaseHeldOutputs() {
  int32_t released = 0;
  while (released < heldOutCount && midiOutCount < kEngineMidiOutputCapacity) {
    MidiOutputRecord record = heldOut[released++];
    record.frame = 0;
    midiOut[midiOutCount++] = record;
  }
  std::copy(heldOut + released, heldOut + heldOutCount, heldOut);
  heldOutCount -= released;
}

void KernelEngine::recordDiagnostic(uint32_t code, uint8_t severity, uint8_t phase, const char* message,
                                    const char* detail) {
  recordRuntimeDiagnostic(diagnostics, code, severity, phase, message, detail);
}

void KernelEngine::drainRuntimeDiagnostics() {
  writePendingOutputChannelWarning();
  const uint32_t dropped = realtimeDiagnostics.drain([this](const RealtimeDiagnostic& record) {
    recordDiagnostic(record.code, record.severity, record.phase, drainedMessage(record.code),
                     "audio callback");
  });
  if (dropped != 0) {
    char detail[kRuntimeDiagnosticDetailSize];
    std::snprintf(detail, sizeof detail, "dropped=%u; source=audio callback", dropped);
    recordDiagnostic(kDiagnosticCodeRuntimeDiagnosticsOverflow, kDiagnosticSeverityWarning,
                     kDiagnosticPhaseProcess, "audio diagnostic queue overflowed", detail);
  }
}

bool KernelEngine::publishRuntimeBank(std::shared_ptr<const StagedBank> /*bank*/) {
  // An event effect has no sample arena: no bank fits, and none is kept.
  runtimeBank.reset();
  return false;
}

bool KernelEngine::requestSampleBankIndex(uint32_t /*index*/) {
  return false;
}

void KernelEngine::unloadSampleBankContent() {}

BankRecallOutcome KernelEngine::recallSampleBank(const StateChunk& chunk) {
  const BankRecallOutcome outcome = resolveBankStateRef(chunk, nullptr);
  if (outcome != 0) {
    recordBankRecallFailure(outcome, chunk.bank.id);
  }
  return outcome;
}

void KernelEngine::recordBankRecallFailure(BankRecallOutcome outcome, const char* bankId) {
  uint32_t code = 0;
  const char* message = nullptr;
  if (outcome == kBankRecallNotContained) {
    code = kDiagnosticCodeBankMissing;
    message =
        "state recall named a bank this build does not contain; parameters kept, output silent, no bank "
        "substituted";
  } else if (outcome == kBankRecallHashMismatch) {
    code = kDiagnosticCodeBankHashMismatch;
    message =
        "state recall named a bank whose manifest hash differs from the one compiled in; parameters kept, "
        "output silent";
  } else {
    return;
  }
  // The id comes from a saved document: escaped, so the detail stays one JSON object.
  const std::string detail = escapedDetail("{\"bank\":\"", bankId, "\",\"banks\":0}");
  recordDiagnostic(code, kDiagnosticSeverityError, kDiagnosticPhaseState, message, detail.c_str());
}

void KernelEngine::recordRuntimeBankFailure(RuntimeBankOutcome outcome, const char* message,
                                            const char* source) {
  if (outcome == RuntimeBankOutcome::kOk) {
    return;
  }
  const uint32_t code = outcome == RuntimeBankOutcome::kBankHashMismatch ? kDiagnosticCodeBankHashMismatch
                                                                         : kDiagnosticCodeBankMissing;
  const char* name = runtimeBankOutcomeName(outcome);
  char text[kRuntimeDiagnosticMessageSize];
  std::snprintf(text, sizeof text, "runtime bank load refused (%s): %s", name, message ? message : "");
  // The source is the requester's text: escaped like the recalled bank id.
  const std::string head = std::string("{\"reason\":\"") + name + "\",\"source\":\"";
  const std::string detail = escapedDetail(head.c_str(), source, "\"}");
  recordDiagnostic(code, kDiagnosticSeverityError, kDiagnosticPhaseLoad, text, detail.c_str());
}

bool KernelEngine::publishSamplerPadOverrides(const SamplerPadOverrides& overrides) {
  if (overrides.size() > kSamplerPadOverridesMax) {
    return false;
  }
  for (const SamplerPadOverride& entry : overrides) {
    if (entry.pad.empty() || entry.pad.size() > kSamplerPadKeyMaxBytes || entry.flags == 0) {
      return false;
    }
  }
  auto copy = std::make_shared<const SamplerPadOverrides>(overrides);
  if (padOverrides) {
    retiredPadOverrides.push_back(std::move(padOverrides));
  }
  padOverrides = std::move(copy);
  publishedPadOverrides.store(padOverrides.get(), std::memory_order_release);
  refreshSamplerPadVelocitySensitivity(padOverrides.get(), runtimeBank.get());

  // A retired set may go once the audio thread no longer announces it.
  const SamplerPadOverrides* inUse = padOverridesInUse.load(std::memory_order_acquire);
  std::erase_if(retiredPadOverrides, [inUse](const std::shared_ptr<const SamplerPadOverrides>& set) {
    return set.get() != inUse;
  });

  const uint32_t generation = padOverridesGeneration.load(std::memory_order_relaxed);
  const uint32_t next = generation == 0 || generation == 0xFFFFFFFFu ? 1 : generation + 1;
  padOverridesGeneration.store(next, std::memory_order_release);
  return true;
}

void KernelEngine::refreshSamplerPadVelocitySensitivity(const SamplerPadOverrides* overrides,
                                                        const StagedBank* bank) {
  std::fill(std::begin(padVelocitySensitivity), std::end(padVelocitySensitivity), 1.0f);
  if (overrides == nullptr || overrides->empty() || bank == nullptr) {
    return;
  }
  bool keySet[kEngineSamplerKeyCount] = {};
  for (const StagedZone& zone : bank->zones) {
    if (zone.id.empty() || zone.keyTracking != 0 || zone.lowKey != zone.highKey ||
        zone.lowKey >= kEngineSamplerKeyCount || keySet[zone.lowKey]) {
      continue;
    }
    keySet[zone.lowKey] = true;
    for (const SamplerPadOverride& entry : *overrides) {
      if (entry.pad == zone.id) {
        if ((entry.flags & kPadVelocitySensitivity) != 0) {
          padVelocitySensitivity[zone.lowKey] = static_cast<float>(entry.velocitySensitivity);
        }
        break;
      }
    }
  }
}

KernelEngineStatus KernelEngine::status() const {
  KernelEngineStatus snapshot;
  snapshot.instanceHandle = instanceHandle;
  snapshot.sampleRate = sampleRate;
  snapshot.maxBlockFrames = maxBlockFrames;
  snapshot.ready = ready;
  snapshot.blockFailed = blockFailed;
  snapshot.outputSilent = outputSilent;
  snapshot.adapterPrimed = adapterPrimed;
  snapshot.rateConverted = rateConverted;
  snapshot.rateNumerator = rateNumerator;
  snapshot.rateDenominator = rateDenominator;
  snapshot.rateAdapter = rateAdapter;
  std::copy(std::begin(publishedValues), std::end(publishedValues), snapshot.publishedValues);
  snapshot.queuedEvents = eventCount;
  snapshot.realtimeWaiting = realtimeDiagnostics.waiting();
  snapshot.realtimeDropped = realtimeDiagnostics.dropped();
  snapshot.runtimeBankHeld = runtimeBank != nullptr;
  snapshot.padOverridesGeneration = padOverridesGeneration.load(std::memory_order_acquire);
  snapshot.padOverrideCount = padOverrides ? padOverrides->size() : 0;
  snapshot.retiredPadOverrideSets = retiredPadOverrides.size();
  std::copy(std::begin(padVelocitySensitivity), std::end(padVelocitySensitivity),
            snapshot.padVelocitySensitivity);
  snapshot.samplerRandom = samplerRandom;
  snapshot.kernelPending = kernelPending;
  snapshot.carriedEvents = carriedCount;
  snapshot.heldOutputs = heldOutCount;
  snapshot.droppedNotes = droppedNotes;
  return snapshot;
}

}  // namespace quarn
