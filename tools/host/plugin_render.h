// `tavisk-host render`: a Standard MIDI File played through a VST3 plug-in
// offline, block by block, and what the plug-in sends back written as a MIDI
// file on the input's timing grid.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/host/host_arguments.h"
#include "tools/host/tempo_map.h"
#include "vst3/pluginterfaces/vst_events.h"

namespace quarn {

// Longest stretch of playing time one render runs through.
inline constexpr std::int64_t kMaxRenderSeconds = 4 * 60 * 60;
// Processing goes on this long after the last input event (or for the plug-in's tail when longer,
// up to kMaxTailSeconds), so that delayed notes come out.
inline constexpr std::int64_t kMinTailSeconds = 1;
inline constexpr std::int64_t kMaxTailSeconds = 60;
// Room for the plug-in's output events in one block.
inline constexpr Steinberg::int32 kOutputEventCapacity = 4096;

struct RenderOutcome {
  std::string report;    // the summary for standard output; lines ending in newlines
  std::string warnings;  // lines for standard error, each beginning "warning: "; may be empty, and
                         // may be set when the render fails
};

// [main thread] Loads the input, the state file and the bundle, runs the render and replaces
// `request.outputPath` with the result (written beside it and renamed, so a failed render leaves
// whatever was there). False with a one-line reason in `error`, and no file written, when any step
// fails.
bool renderThroughPlugin(const RenderRequest& request, RenderOutcome& outcome, std::string& error);

// The MIDI message a plug-in's output event stands for, at `blockStart` plus the event's offset
// (clamped into the block of `blockSize` samples). Note events need a pitch of 0..127 and a
// channel of 0..15; velocities and pressures are scaled to 0..127, and a note-on keeps at least
// velocity 1 unless its velocity is 0, which makes it a note-off. Legacy MIDI output carries
// controllers, channel pressure, pitch bend and program changes. nullopt for anything else.
std::optional<SampledMidiEvent> midiOfOutputEvent(const Steinberg::Vst::Event& event, std::int64_t blockStart,
                                                  Steinberg::int32 blockSize);

}  // namespace quarn
