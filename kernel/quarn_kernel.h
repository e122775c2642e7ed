/* The product kernel's C interface: sixteen C-linkage functions, the only way the
   rest of the plug-in reaches the kernel. Each name is QUARN_KERNEL_FN(operation),
   the exported symbol "mlpr_<bundle id, dots as underscores>_<build tag>_<operation>".

   Numbers cross as unsigned 32-bit integers (handles, kinds, frames, indices, data)
   and doubles (sample rate, event values, statuses and results). A handle names one
   kernel instance; 0 names none and is what a failed create returns.

   Threads: runtime_init, set_panic_sink, collect, create and destroy run on the main
   thread. The per-block calls (push_event, process, reset and the output getters)
   may run for different instances on different threads at the same time; calls for
   one instance must not overlap. Nothing here takes a lock, and after create the
   per-block calls allocate nothing.

   A runtime fault (allocation failure, a table read outside its length, re-entry
   from a host callback, an error left pending) is not a status: the runtime hands a
   trap report to the panic sink and ends the process. */
#ifndef QUARN_KERNEL_QUARN_KERNEL_H_
#define QUARN_KERNEL_QUARN_KERNEL_H_

#include <stddef.h>
#include <stdint.h>

#include "kernel/kernel_symbols.h"

#if defined(__GNUC__) || defined(__clang__)
#define QUARN_KERNEL_EXPORT __attribute__((visibility("default")))
#else
#define QUARN_KERNEL_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Receives a trap report: report is not NUL-terminated, site is the code address
   the trap was raised from. The result is ignored; the process ends after the sink
   returns. */
typedef int (*quarn_kernel_panic_sink)(void* context, const uint8_t* report, size_t length, uint64_t site);

/* [main thread] Builds, or rebuilds, the instance tables; drops every instance.
   Returns 0. Call once per process before anything but set_panic_sink. */
QUARN_KERNEL_EXPORT int64_t QUARN_KERNEL_FN(runtime_init)(void);

/* [main thread] Registers the trap report sink; usable before runtime_init. */
QUARN_KERNEL_EXPORT void QUARN_KERNEL_FN(set_panic_sink)(quarn_kernel_panic_sink sink, void* context);

/* [main thread] Releases the values handed out by the previous call. */
QUARN_KERNEL_EXPORT void QUARN_KERNEL_FN(collect)(void);

/* Always 2. */
QUARN_KERNEL_EXPORT double QUARN_KERNEL_FN(abi_version)(void);

/* [main thread] A new instance: the handle, or 0 when an argument is refused (block
   size 1 to 128, no audio channels, a sample rate the product accepts) or all 32
   slots are live. */
QUARN_KERNEL_EXPORT double QUARN_KERNEL_FN(create)(uint32_t maximumBlockSize, uint32_t inputChannels,
                                                   uint32_t outputChannels, double sampleRate);

/* [main thread] The instance's planar sample arrays: always a non-null empty
   array of length 0, whatever the handle (this product has no audio). Valid until
   the next call that releases handed-out values. */
QUARN_KERNEL_EXPORT void QUARN_KERNEL_FN(input_view)(uint32_t handle, float** data, size_t* length);
QUARN_KERNEL_EXPORT void QUARN_KERNEL_FN(output_view)(uint32_t handle, float** data, size_t* length);

/* [audio thread] Queues one event for the next process call. kind 1: data is the
   parameter index 0..3, value its plain value; kinds 2 and 3: data is the note,
   value the normalized velocity (note-offs 0); kind 4: data is the controller
   number, value 0..1. Status 0 queued, 1 invalid handle or frame not below the
   block size, 2 kind, data or value out of range, 3 value not finite or 64 events
   already queued, 4 frame earlier than the last queued one. */
QUARN_KERNEL_EXPORT double QUARN_KERNEL_FN(push_event)(uint32_t handle, uint32_t kind, uint32_t frame,
                                                       uint32_t data, double value);

/* [audio thread] Runs the instance over frames frames (0 allowed), applying queued
   events at their frames, parameters before notes. Status 0 done, 1 invalid
   handle or too many frames, 2 the product refused an event, 3 invalid output. */
QUARN_KERNEL_EXPORT double QUARN_KERNEL_FN(process)(uint32_t handle, uint32_t frames);

/* [audio thread] Clears the instance's timeline, queues and output and restores the
   parameter defaults. Status 0 done, 1 invalid handle, 2 a default was refused. */
QUARN_KERNEL_EXPORT double QUARN_KERNEL_FN(reset)(uint32_t handle);

/* [main thread] Ends the instance; its handle stops resolving. Status 0 or 1. */
QUARN_KERNEL_EXPORT double QUARN_KERNEL_FN(destroy)(uint32_t handle);

/* [audio thread] Output events of the last successful process: the count, then the
   index-th event's frame in the block, kind (2, 3 or 4), first datum (note) and
   second datum (normalized velocity). 0 for an invalid handle or index. */
QUARN_KERNEL_EXPORT double QUARN_KERNEL_FN(event_output_count)(uint32_t handle);
QUARN_KERNEL_EXPORT double QUARN_KERNEL_FN(event_output_frame)(uint32_t handle, uint32_t index);
QUARN_KERNEL_EXPORT double QUARN_KERNEL_FN(event_output_kind)(uint32_t handle, uint32_t index);
QUARN_KERNEL_EXPORT double QUARN_KERNEL_FN(event_output_a)(uint32_t handle, uint32_t index);
QUARN_KERNEL_EXPORT double QUARN_KERNEL_FN(event_output_b)(uint32_t handle, uint32_t index);

#ifdef __cplusplus
}
#endif

#endif /* QUARN_KERNEL_QUARN_KERNEL_H_ */
