// The kernel's C interface: a process-wide table of MAX_INSTANCES instance slots, handles checked
// by generation, one block's input events queued per instance, the product module run
// over the block in frame order, and the last block's output events kept for reading.
//
// Threads: runtime_init, create and destroy change the tables on the main thread. Every
// other operation touches only its own slot's rows, so instances processed on different
// threads never share a table element, and no operation takes a lock. A slot's rows are
// made by the create that first uses the slot (main thread) and kept for its reuse.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>

#include "kernel/kernel_abi.h"
#include "kernel/kernel_outputs.h"
#include "kernel/kernel_runtime.h"
#include "kernel/kernel_table.h"
#include "kernel/kernel_test_hooks.h"
#include "kernel/quarn_kernel.h"
#include "kernel/tavisk_randomizer.h"

namespace quarn {
namespace {

using kernel_abi::EVENT_CONTROL_CHANGE;
using kernel_abi::EVENT_NOTE_OFF;
using kernel_abi::EVENT_NOTE_ON;
using kernel_abi::EVENT_PARAMETER;
using kernel_abi::MAX_EVENT_OUTPUTS;
using kernel_abi::MAX_EVENTS;
using kernel_abi::MAX_FRAMES;
using kernel_abi::MAX_INSTANCES;
using kernel_abi::PARAMETER_COUNT;

constexpr size_t kSlots = MAX_INSTANCES;
constexpr size_t kSlotEvents = MAX_EVENTS;
constexpr size_t kSlotOutputs = MAX_EVENT_OUTPUTS;
constexpr uint32_t kMaxNote = 127;
static_assert(kernel_abi::kViewedOutputs == MAX_EVENT_OUTPUTS, "the view holds every output of a call");
static_assert(MAX_EVENT_OUTPUTS == static_cast<uint32_t>(tavisk::CAPACITY),
              "one block's output fits one emitEvents call");
static_assert(MAX_FRAMES == static_cast<uint32_t>(tavisk::MAX_BLOCK_FRAMES));
static_assert(EVENT_NOTE_ON == static_cast<uint32_t>(tavisk::KIND_NOTE_ON) &&
              EVENT_NOTE_OFF == static_cast<uint32_t>(tavisk::KIND_NOTE_OFF));

using kernel_abi::kStatusInvalidHandle;
using kernel_abi::kStatusOk;
using kernel_abi::kStatusOutOfOrder;
using kernel_abi::kStatusOverflow;
using kernel_abi::kStatusRefused;

// One slot's input queue, output tables and the records handed to the module.
struct SlotRows {
  tavisk::BlockRecord block;
  uint32_t eventCount;
  uint32_t parameterCount;  // parameter events among the queued ones
  KernelTable<uint32_t, kSlotEvents> eventFrames;
  KernelTable<uint32_t, kSlotEvents> eventKinds;
  KernelTable<uint32_t, kSlotEvents> eventParameters;
  KernelTable<int32_t, kSlotEvents> eventA;
  KernelTable<float, kSlotEvents> eventValues;
  int32_t egressCount;
  // The last call's output events, each field as the getters answer it.
  KernelTable<kernel_abi::EventOutput, kSlotOutputs> egressRecords;
  // Set by create over the egress tables of this same object, so emitEvents fills the rows that
  // the getters read.
  tavisk::OutputView egressView;
};

// Each table has one row per slot. Only `active` decides whether a slot is in use: a destroyed
// slot keeps its generation, state and rows.
struct KernelTables {
  KernelTable<uint8_t, kSlots> active;
  KernelTable<uint32_t, kSlots> generations;  // 0 only before the slot's first use
  KernelTable<uint32_t, kSlots> maximumBlockSizes;
  // Owned here. A destroyed instance's state stays until the next create on the slot replaces it
  // or a runtime reset frees it.
  KernelTable<tavisk::State*, kSlots> states;
  KernelTable<SlotRows*, kSlots> rows;  // null until the slot's first create
};

// Built by runtime_init; null before it.
KernelTables* gTables = nullptr;

// The one shared empty sample array: a non-null pointer with nothing behind it.
float gEmptyView[1] = {0.0f};

// Test switch: runtime_init and create then act as if the allocation of the tables or of the state
// had returned null. Relaxed order is enough, since no other data is published through it.
std::atomic<bool> gAllocationFailure{false};

// The entries are listed one by one, so a new parameter needs its own entry here as well as in
// kernel_abi.
const KernelTable<const char*, PARAMETER_COUNT> kParameterPaths = {
    {kernel_abi::kParameterPaths[0], kernel_abi::kParameterPaths[1], kernel_abi::kParameterPaths[2],
     kernel_abi::kParameterPaths[3]}};
using kernel_abi::kParameterDefaults;

// Runtime reset hook: drops the tables and every instance of the last runtime_init.
void releaseKernelTables() {
  // The first runtime_init runs this hook before any tables exist.
  if (gTables == nullptr) {
    return;
  }
  // States and rows hang on plain pointers, so they have to be freed before the tables that hold
  // them.
  for (size_t slot = 0; slot < kSlots; ++slot) {
    tavisk::destroyState(gTables->states.at(slot));
    delete gTables->rows.at(slot);
  }
  delete gTables;
  gTables = nullptr;
}

// Runs one C entry: the guard, then the body, then the check that turns a pending exception into a
// trap. The result is held across that check, so a caller gets a value only when nothing is
// pending. The body must return a value, since `result` cannot be void.
template <typename Body>
auto runOperation(const char* entryName, Body&& body) {
  mlr_library_entry(true, entryName);
  auto result = body();
  mlr_library_check_exc();
  return result;
}

// The live slot a handle names, or -1.
int slotFor(uint32_t handle) {
  // Handle 0 is never issued and is what create returns on failure. Testing it first also keeps
  // `handle - 1` from wrapping.
  if (gTables == nullptr || handle == 0) {
    return -1;
  }
  // Undoes handleOf. With 1024 slots, handle 2053 gives 2052 % 1024 = slot 4 and 2052 / 1024 + 1 =
  // generation 3.
  const uint32_t slot = (handle - 1) % MAX_INSTANCES;
  const uint32_t generation = (handle - 1) / MAX_INSTANCES + 1;
  // The generation test turns away a handle kept from before the slot was reused; the active test
  // turns away one whose instance was destroyed and not yet replaced.
  if (gTables->active.at(slot) != 1 || gTables->generations.at(slot) != generation) {
    return -1;
  }
  return static_cast<int>(slot);
}

// Computed in 64 bits so that nextGeneration can see a handle pass UINT32_MAX instead of wrapping.
// The generation must be at least 1.
uint64_t handleOf(uint64_t slot, uint64_t generation) {
  return slot + 1 + uint64_t{MAX_INSTANCES} * (generation - 1);
}

// The slot's next generation. Past 2^27 reuses a handle would no longer fit 32 bits; the
// count then starts again at 1.
uint32_t nextGeneration(uint32_t slot, uint32_t generation) {
  uint64_t next = (uint64_t{generation} + 1) % (uint64_t{1} << 32);
  // The zero test comes first because handleOf needs a generation of at least 1. For slot 0,
  // generation 4194304 still gives handle 4294966273, while 4194305 would give 4294967297 and so
  // becomes 1.
  if (next == 0 || handleOf(slot, next) > UINT32_MAX) {
    next = 1;
  }
  return static_cast<uint32_t>(next);
}

// Sets the parameters in index order and stops at the first one the module refuses, so a false
// result can leave some already set. Create and reset share it and so start from the same values.
bool applyParameterDefaults(tavisk::State& state) {
  for (size_t i = 0; i < PARAMETER_COUNT; ++i) {
    if (!tavisk::setParameter(state, kParameterPaths.at(i), kParameterDefaults[i])) {
      return false;
    }
  }
  return true;
}

int64_t initRuntime() {
  // The hook is registered before the reset, so a repeated call frees the previous tables here
  // before new ones are made. The registry ignores a hook it already holds.
  mlr_library_register_reset_hook(releaseKernelTables);
  mlr_library_reset();
  KernelTables* tables =
      gAllocationFailure.load(std::memory_order_relaxed) ? nullptr : new (std::nothrow) KernelTables();
  if (tables == nullptr) {
    mlr_trap(kOutOfMemoryMessage);
  }
  gTables = tables;
  return 0;
}

double createInstance(uint32_t maximumBlockSize, uint32_t inputChannels, uint32_t outputChannels,
                      double sampleRate) {
  if (!(sampleRate > 0 && std::isfinite(sampleRate)) || maximumBlockSize == 0 ||
      maximumBlockSize > MAX_FRAMES || inputChannels != 0 || outputChannels != 0) {
    return 0;
  }
  if (gTables == nullptr) {
    return 0;
  }
  KernelTables& tables = *gTables;
  uint32_t slot = 0;
  while (slot < kSlots && tables.active.at(slot) != 0) {
    ++slot;
  }
  if (slot == kSlots) {
    return 0;
  }
  // Consumed before anything can fail, so a failed create still retires the handle.
  const uint32_t generation = nextGeneration(slot, tables.generations.at(slot));
  tables.generations.at(slot) = generation;

  const bool failing = gAllocationFailure.load(std::memory_order_relaxed);
  tavisk::State* state = failing ? nullptr : tavisk::createState();
  if (state == nullptr) {
    mlr_trap(kOutOfMemoryMessage);
  }
  if (tables.rows.at(slot) == nullptr) {
    tables.rows.at(slot) = new (std::nothrow) SlotRows();
    if (tables.rows.at(slot) == nullptr) {
      tavisk::destroyState(state);
      mlr_trap(kOutOfMemoryMessage);
    }
  }
  SlotRows& rows = *tables.rows.at(slot);
  const tavisk::ModuleConfig config{0, static_cast<double>(maximumBlockSize), 0,
                                    static_cast<double>(static_cast<float>(sampleRate))};
  if (!tavisk::prepare(*state, config)) {
    tavisk::destroyState(state);
    return 0;
  }
  tavisk::destroyState(tables.states.at(slot));
  tables.states.at(slot) = state;
  tables.maximumBlockSizes.at(slot) = maximumBlockSize;
  rows.eventCount = 0;
  rows.parameterCount = 0;
  rows.egressCount = 0;
  rows.egressView =
      tavisk::OutputView{nullptr, nullptr, static_cast<double>(MAX_EVENT_OUTPUTS), 0, nullptr, nullptr,
                         rows.egressRecords.window(0, kSlotOutputs)};
  rows.block = tavisk::BlockRecord{static_cast<double>(MAX_FRAMES), 0, 0, gEmptyView, 0, gEmptyView, 0};

  if (!applyParameterDefaults(*state)) {
    tables.maximumBlockSizes.at(slot) = 0;
    return 0;
  }
  tables.active.at(slot) = 1;
  return static_cast<double>(handleOf(slot, generation));
}

// A note number on channel 0, or a channel word.
bool noteInRange(uint32_t data) {
  // Channel words run from 0x1000 = 4096 to 4096 + 16 * 128 - 1 = 6143; note 60 on channel 2 is
  // 4096 + 256 + 60 = 4412. Values from 128 to 4095 are refused.
  return data <= kMaxNote ||
         (data >= kernel_abi::kNoteChannelWord &&
          data < kernel_abi::kNoteChannelWord + kernel_abi::kNoteChannelCount * kernel_abi::kNotesPerChannel);
}

// A parameter's value is not tested here but left to setParameter when the block runs. Comparisons
// with NaN are false, so a NaN note or control change is refused here, while a NaN parameter is
// stopped by the finite test in pushEvent.
bool eventInRange(uint32_t kind, uint32_t data, double value) {
  switch (kind) {
    case EVENT_PARAMETER:
      return data < PARAMETER_COUNT;
    case EVENT_NOTE_ON:
      // Both velocity ranges pass, the gap between them does not: 0.5 and 2.5 are accepted, 1.5 is
      // refused.
      return noteInRange(data) && ((value >= 0 && value <= 1) || (value >= 2 && value <= 3));
    case EVENT_NOTE_OFF:
      // A note-off carries no release velocity, so a value other than 0 is refused.
      return noteInRange(data) && value == 0;
    case EVENT_CONTROL_CHANGE:
      return data <= kMaxNote && value >= 0 && value <= 1;
    default:
      return false;
  }
}

// push_event for a live slot with these rows and this maximum block size.
double pushIntoRows(SlotRows& rows, uint32_t maximumBlockSize, uint32_t kind, uint32_t frame, uint32_t data,
                    double value) {
  if (frame >= maximumBlockSize) {
    return kStatusInvalidHandle;
  }
  if (!eventInRange(kind, data, value)) {
    return kStatusRefused;
  }
  if (!std::isfinite(value)) {
    return kStatusOverflow;
  }
  const uint32_t count = rows.eventCount;
  if (count >= MAX_EVENTS) {
    return kStatusOverflow;
  }
  if (count > 0 && frame < rows.eventFrames.at(count - 1)) {
    return kStatusOutOfOrder;
  }
  const bool parameter = kind == EVENT_PARAMETER;
  rows.eventFrames.at(count) = frame;
  rows.eventKinds.at(count) = kind;
  rows.eventParameters.at(count) = parameter ? data : 0;
  rows.eventA.at(count) = parameter ? 0 : static_cast<int32_t>(data);
  rows.eventValues.at(count) = static_cast<float>(value);
  rows.eventCount = count + 1;
  rows.parameterCount += parameter ? 1 : 0;
  return kStatusOk;
}

double pushEvent(uint32_t handle, uint32_t kind, uint32_t frame, uint32_t data, double value) {
  const int found = slotFor(handle);
  if (found < 0) {
    return kStatusInvalidHandle;
  }
  KernelTables& tables = *gTables;
  const size_t slot = static_cast<size_t>(found);
  return pushIntoRows(*tables.rows.at(slot), tables.maximumBlockSizes.at(slot), kind, frame, data, value);
}

// No push changes which slot a handle names: the handle is looked up once for the batch.
// Inlined, as processSlot is, into the entries that join the pushes with the process
// call: the block loop pays a call's fixed cost once per 128 frames.
__attribute__((always_inline)) inline int pushSlotBatch(int found, uint32_t count, const uint32_t* kinds,
                                                        const uint32_t* frames, const uint32_t* data,
                                                        const double* values, double* statuses) {
  if (found < 0) {
    std::fill(statuses, statuses + count, kStatusInvalidHandle);
    return 0;
  }
  KernelTables& tables = *gTables;
  SlotRows& rows = *tables.rows.at(static_cast<size_t>(found));
  const uint32_t maximumBlockSize = tables.maximumBlockSizes.at(static_cast<size_t>(found));
  for (uint32_t i = 0; i < count; ++i) {
    statuses[i] = pushIntoRows(rows, maximumBlockSize, kinds[i], frames[i], data[i], values[i]);
  }
  return 0;
}

int pushEventBatch(uint32_t handle, uint32_t count, const uint32_t* kinds, const uint32_t* frames,
                   const uint32_t* data, const double* values, double* statuses) {
  return pushSlotBatch(slotFor(handle), count, kinds, frames, data, values, statuses);
}

// process for the slot a handle names, or -1.
__attribute__((always_inline)) inline double processSlot(int found, uint32_t frames) {
  if (found < 0) {
    return kStatusInvalidHandle;
  }
  KernelTables& tables = *gTables;
  const size_t slot = static_cast<size_t>(found);
  if (frames > tables.maximumBlockSizes.at(slot)) {
    return kStatusInvalidHandle;
  }
  tavisk::State& state = *tables.states.at(slot);
  SlotRows& rows = *tables.rows.at(slot);
  tavisk::BlockRecord& block = rows.block;
  const size_t count = rows.eventCount;

  // The frame up to which the module has advanced.
  double advanced = 0;
  auto advanceTo = [&](double frame) {
    block.frameOffset = advanced;
    block.frameCount = frame - advanced;
    advanced = frame;
    return tavisk::advance(state, block);
  };

  // handleEvent of the kind, the note and the value, each as a double.
  auto handleNote = [&](size_t i) {
    const uint32_t kind = rows.eventKinds.at(i);
    return (kind == EVENT_NOTE_ON || kind == EVENT_NOTE_OFF) &&
           tavisk::handleNoteEvent(state, static_cast<int32_t>(kind), rows.eventA.at(i), rows.eventValues.at(i));
  };
  if (rows.parameterCount == 0) {
    // No parameter to apply first at any frame: the notes go in queue order.
    for (size_t i = 0; i < count; ++i) {
      const double frame = rows.eventFrames.at(i);
      if (frame >= frames) {
        break;  // late events are dropped with the rest of the queue
      }
      if (advanced < frame && !advanceTo(frame)) {
        return kStatusRefused;
      }
      if (!handleNote(i)) {
        return kStatusRefused;
      }
    }
  } else {
    // With parameters among them, the events go frame by frame.
    for (size_t index = 0; index < count;) {
      const double groupFrame = rows.eventFrames.at(index);
      if (groupFrame >= frames) {
        break;  // late events are dropped with the rest of the queue
      }
      if (advanced < groupFrame && !advanceTo(groupFrame)) {
        return kStatusRefused;
      }
      size_t groupEnd = index;
      while (groupEnd < count && rows.eventFrames.at(groupEnd) == groupFrame) {
        ++groupEnd;
      }
      // At one frame every parameter change takes effect before any note.
      for (size_t i = index; i < groupEnd; ++i) {
        if (rows.eventKinds.at(i) == EVENT_PARAMETER &&
            !tavisk::setParameter(state, kParameterPaths.at(rows.eventParameters.at(i)),
                                  rows.eventValues.at(i))) {
          return kStatusRefused;
        }
      }
      for (size_t i = index; i < groupEnd; ++i) {
        if (rows.eventKinds.at(i) != EVENT_PARAMETER && !handleNote(i)) {
          return kStatusRefused;
        }
      }
      index = groupEnd;
    }
  }
  if (advanced < frames && !advanceTo(frames)) {
    return kStatusRefused;
  }

  tavisk::OutputView& view = rows.egressView;
  view.count = 0;
  tavisk::emitEvents(state, view);
  // A whole count from 0 to MAX_EVENT_OUTPUTS (in that range the truncation tells a whole number).
  if (!(view.count >= 0 && view.count <= MAX_EVENT_OUTPUTS &&
        view.count == static_cast<double>(static_cast<int32_t>(view.count)))) {
    rows.egressCount = 0;
    return kStatusOverflow;
  }
  rows.egressCount = static_cast<int32_t>(view.count);
  rows.eventCount = 0;
  rows.parameterCount = 0;
  return kStatusOk;
}

double processInstance(uint32_t handle, uint32_t frames) {
  return processSlot(slotFor(handle), frames);
}

double resetInstance(uint32_t handle) {
  const int found = slotFor(handle);
  if (found < 0) {
    return kStatusInvalidHandle;
  }
  KernelTables& tables = *gTables;
  const size_t slot = static_cast<size_t>(found);
  tavisk::State& state = *tables.states.at(slot);
  tavisk::reset(state);
  if (!applyParameterDefaults(state)) {
    return kStatusRefused;
  }
  tables.rows.at(slot)->eventCount = 0;
  tables.rows.at(slot)->parameterCount = 0;
  tables.rows.at(slot)->egressCount = 0;
  return kStatusOk;
}

double destroyInstance(uint32_t handle) {
  const int found = slotFor(handle);
  if (found < 0) {
    return kStatusInvalidHandle;
  }
  KernelTables& tables = *gTables;
  const size_t slot = static_cast<size_t>(found);
  tables.active.at(slot) = 0;
  tables.maximumBlockSizes.at(slot) = 0;
  tables.rows.at(slot)->eventCount = 0;
  tables.rows.at(slot)->parameterCount = 0;
  tables.rows.at(slot)->egressCount = 0;
  return kStatusOk;
}

// An unknown handle answers 0, the same as a block without output.
double outputCount(uint32_t handle) {
  const int found = slotFor(handle);
  return found < 0 ? 0 : gTables->rows.at(static_cast<size_t>(found))->egressCount;
}

double outputField(uint32_t handle, uint32_t index, double kernel_abi::EventOutput::*field) {
  const int found = slotFor(handle);
  if (found < 0) {
    return 0;
  }
  const SlotRows& rows = *gTables->rows.at(static_cast<size_t>(found));
  const int32_t count = rows.egressCount;
  if (count <= 0 || index >= static_cast<uint32_t>(count)) {
    return 0;
  }
  return rows.egressRecords.at(index).*field;
}

// readEventOutputs.
double copyOutputs(uint32_t handle, uint32_t first, kernel_abi::EventOutput* outputs, uint32_t capacity) {
  const int found = slotFor(handle);
  if (found < 0) {
    return 0;
  }
  const SlotRows& rows = *gTables->rows.at(static_cast<size_t>(found));
  const int32_t count = rows.egressCount;
  if (count > 0 && first < static_cast<uint32_t>(count)) {
    const uint32_t end = first + std::min(capacity, static_cast<uint32_t>(count) - first);
    for (uint32_t index = first; index < end; ++index) {
      outputs[index - first] = rows.egressRecords.at(index);
    }
  }
  return count;
}

// Hands out the shared empty sample array; pinned until the next clearing entry.
int writeEmptyView(float** data, size_t* length) {
  if (data != nullptr) {
    *data = gEmptyView;
  }
  if (length != nullptr) {
    *length = 0;
  }
  mlr_pin(gEmptyView, kPinArray);
  return 0;
}

}  // namespace

namespace kernel_test {

void setAllocationFailure(bool fail) {
  gAllocationFailure.store(fail, std::memory_order_relaxed);
}

// Lets a test place a slot just below the generation limit. A live slot's handle stops matching
// when its generation is changed.
void setSlotGeneration(uint32_t slot, uint32_t generation) {
  if (gTables != nullptr && slot < kSlots) {
    gTables->generations.at(slot) = generation;
  }
}

}  // namespace kernel_test

double kernel_abi::readEventOutputs(uint32_t handle, uint32_t first, EventOutput* outputs,
                                    uint32_t capacity) {
  return runOperation(QUARN_KERNEL_NAME(event_output_count),
                      [&] { return copyOutputs(handle, first, outputs, capacity); });
}

void kernel_abi::pushEvents(uint32_t handle, uint32_t count, const uint32_t* kinds, const uint32_t* frames,
                            const uint32_t* data, const double* values, double* statuses) {
  runOperation(QUARN_KERNEL_NAME(push_event),
               [&] { return pushEventBatch(handle, count, kinds, frames, data, values, statuses); });
}

namespace {

// processAndViewOutputs for the slot `found` (-1: none), or for the handle's when lookUp.
double processSlotAndView(uint32_t handle, int found, bool lookUp, uint32_t frames,
                          const kernel_abi::EventOutput** outputs, double* outputCount) {
  const double status = runOperation(QUARN_KERNEL_NAME(process), [&] {
    if (lookUp) {
      found = slotFor(handle);
    }
    return processSlot(found, frames);
  });
  *outputs = nullptr;
  *outputCount = 0;
  if (status == kStatusOk) {
    // What event_output_count answers, with the slot's output as emitEvents wrote it.
    *outputCount = runOperation(QUARN_KERNEL_NAME(event_output_count), [&] {
      const SlotRows& rows = *gTables->rows.at(static_cast<size_t>(found));
      *outputs = rows.egressRecords.items;
      return static_cast<double>(rows.egressCount);
    });
  }
  return status;
}

}  // namespace

double kernel_abi::processAndViewOutputs(uint32_t handle, uint32_t frames, const EventOutput** outputs,
                                         double* outputCount) {
  // Neither operation changes which slot the handle names: it is looked up once.
  return processSlotAndView(handle, -1, true, frames, outputs, outputCount);
}

double kernel_abi::pushEventsAndProcess(uint32_t handle, uint32_t count, const uint32_t* kinds,
                                        const uint32_t* frames, const uint32_t* data, const double* values,
                                        double* statuses, uint32_t callFrames, const EventOutput** outputs,
                                        double* outputCount) {
  // The pushes do not change which slot the handle names: it is looked up once.
  int found = -1;
  runOperation(QUARN_KERNEL_NAME(push_event), [&] {
    found = slotFor(handle);
    return pushSlotBatch(found, count, kinds, frames, data, values, statuses);
  });
  return processSlotAndView(handle, found, false, callFrames, outputs, outputCount);
}

}  // namespace quarn

using quarn::runOperation;

int64_t QUARN_KERNEL_FN(runtime_init)(void) {
  return runOperation(QUARN_KERNEL_NAME(runtime_init), [] { return quarn::initRuntime(); });
}

// Runs only the callback guard, so it leaves the pins and the recorded entry name alone. It needs
// no tables and can therefore come before runtime_init, whose own traps then reach the sink.
void QUARN_KERNEL_FN(set_panic_sink)(quarn_kernel_panic_sink sink, void* context) {
  quarn::mlr_library_callback_guard(QUARN_KERNEL_NAME(set_panic_sink));
  quarn::mlr_library_set_sink(sink, context);
}

// Passes false because mlr_library_collect releases the pins itself.
void QUARN_KERNEL_FN(collect)(void) {
  quarn::mlr_library_entry(false, QUARN_KERNEL_NAME(collect));
  quarn::mlr_library_collect();
}

// Needs no tables, so it answers before runtime_init too.
double QUARN_KERNEL_FN(abi_version)(void) {
  return runOperation(QUARN_KERNEL_NAME(abi_version), [] { return quarn::kernel_abi::kAbiVersion; });
}

double QUARN_KERNEL_FN(create)(uint32_t maximumBlockSize, uint32_t inputChannels, uint32_t outputChannels,
                               double sampleRate) {
  return runOperation(QUARN_KERNEL_NAME(create), [&] {
    return quarn::createInstance(maximumBlockSize, inputChannels, outputChannels, sampleRate);
  });
}

// The handle is not looked up: an unknown one gets the same empty view as a live one.
void QUARN_KERNEL_FN(input_view)(uint32_t, float** data, size_t* length) {
  runOperation(QUARN_KERNEL_NAME(input_view), [&] { return quarn::writeEmptyView(data, length); });
}

void QUARN_KERNEL_FN(output_view)(uint32_t, float** data, size_t* length) {
  runOperation(QUARN_KERNEL_NAME(output_view), [&] { return quarn::writeEmptyView(data, length); });
}

double QUARN_KERNEL_FN(push_event)(uint32_t handle, uint32_t kind, uint32_t frame, uint32_t data,
                                   double value) {
  return runOperation(QUARN_KERNEL_NAME(push_event),
                      [&] { return quarn::pushEvent(handle, kind, frame, data, value); });
}

double QUARN_KERNEL_FN(process)(uint32_t handle, uint32_t frames) {
  return runOperation(QUARN_KERNEL_NAME(process), [&] { return quarn::processInstance(handle, frames); });
}

double QUARN_KERNEL_FN(reset)(uint32_t handle) {
  return runOperation(QUARN_KERNEL_NAME(reset), [&] { return quarn::resetInstance(handle); });
}

double QUARN_KERNEL_FN(destroy)(uint32_t handle) {
  return runOperation(QUARN_KERNEL_NAME(destroy), [&] { return quarn::destroyInstance(handle); });
}

double QUARN_KERNEL_FN(event_output_count)(uint32_t handle) {
  return runOperation(QUARN_KERNEL_NAME(event_output_count), [&] { return quarn::outputCount(handle); });
}

double QUARN_KERNEL_FN(event_output_frame)(uint32_t handle, uint32_t index) {
  return runOperation(QUARN_KERNEL_NAME(event_output_frame),
                      [&] { return quarn::outputField(handle, index, &quarn::kernel_abi::EventOutput::frame); });
}

double QUARN_KERNEL_FN(event_output_kind)(uint32_t handle, uint32_t index) {
  return runOperation(QUARN_KERNEL_NAME(event_output_kind),
                      [&] { return quarn::outputField(handle, index, &quarn::kernel_abi::EventOutput::kind); });
}

double QUARN_KERNEL_FN(event_output_a)(uint32_t handle, uint32_t index) {
  return runOperation(QUARN_KERNEL_NAME(event_output_a),
                      [&] { return quarn::outputField(handle, index, &quarn::kernel_abi::EventOutput::a); });
}

double QUARN_KERNEL_FN(event_output_b)(uint32_t handle, uint32_t index) {
  return runOperation(QUARN_KERNEL_NAME(event_output_b),
                      [&] { return quarn::outputField(handle, index, &quarn::kernel_abi::EventOutput::b); });
}
