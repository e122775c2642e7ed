/*
 * Renders a MIDI file offline through a plug-in and writes the result as a new MIDI file. The
 * input is split three ways: notes become plug-in events, controllers are offered to the plug-in's
 * MIDI mapping, and the rest bypasses it. The block loop feeds notes and parameter changes at
 * their sample offsets and collects the output events as MIDI messages. These are then put back on
 * ticks, merged with the bypassed messages, repaired note by note and saved. Several vectors are
 * tied together by index, so their order must not change on the way.
 */
#include "tools/host/plugin_render.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "tools/host/hosted_plugin.h"
#include "tools/host/midi_file.h"
#include "tools/host/note_repair.h"
#include "tools/host/parameter_names.h"
#include "tools/host/plugin_setup.h"
#include "tools/host/render_summary.h"
#include "vst3/hosting/event_list.h"
#include "vst3/hosting/memory_stream.h"
#include "vst3/hosting/parameter_changes.h"
#include "vst3/pluginterfaces/vst_midi_controllers.h"
#include "vst3/sdk/ustring.h"

namespace quarn {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Scales 0..1 to 0..127 with rounding: 0.5 gives 63.5 and so 64, and values above 1 stop at 127.
// It undoes the division by 127 in noteEventOf, so a velocity of 100 that the plug-in leaves alone
// comes back as 100.
std::uint8_t sevenBits(double value) {
  if (!(value > 0)) {
    return 0;  // also NaN
  }
  return static_cast<std::uint8_t>(std::min(127.0, std::round(value * 127.0)));
}

// For values that are already in MIDI units: out-of-range ones are clamped, not scaled, so -5
// gives 0. That keeps the top bit clear, as a MIDI data byte requires.
std::uint8_t sevenBitsOfInteger(int value) {
  return static_cast<std::uint8_t>(std::clamp(value, 0, 127));
}

// Masking off the channel leaves the message kind, so note-ons and note-offs of all 16 channels
// pass. This test decides what reaches noteIdsOf and noteEventOf, which treat whatever isn't a
// sounding note-on as a note-off.
bool isNoteMessage(const SampledMidiEvent& e) {
  const std::uint8_t kind = e.status & 0xF0;
  return kind == 0x80 || kind == 0x90;
}

// Note ids for the note messages of `notes` (in time order), as hosts give them: each note-on a
// new one, from 0 on, each note-off that of the earliest sounding note of its channel and pitch
// (-1 when none sounds). A plug-in that keeps them lets the summary follow each note.
std::vector<std::int32_t> noteIdsOf(const std::vector<SampledMidiEvent>& notes) {
  std::vector<std::int32_t> ids(notes.size(), -1);
  // One first-in, first-out queue per channel and pitch. Channel 2, pitch 60 has index 2 * 128 +
  // 60 = 316. If two notes of that key get ids 4 and 5, the first note-off takes 4 and the second
  // takes 5.
  std::array<std::deque<std::int32_t>, 16 * 128> sounding;
  std::int32_t next = 0;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const SampledMidiEvent& e = notes[i];
    std::deque<std::int32_t>& key = sounding[std::size_t{e.status & 0x0Fu} * 128 + (e.data1 & 0x7Fu)];
    if ((e.status & 0xF0) == 0x90 && e.data2 > 0) {
      ids[i] = next;
      key.push_back(next);
      // The wrap to 0 keeps ids non-negative, since -1 means that there is no id.
      next = next == std::numeric_limits<std::int32_t>::max() ? 0 : next + 1;
    } else if (!key.empty()) {
      ids[i] = key.front();
      key.pop_front();
    }
  }
  return ids;
}

// The host's event for a note message of the input at `blockStart`, with the note id of its note.
Event noteEventOf(const SampledMidiEvent& e, std::int32_t noteId, std::int64_t blockStart) {
  Event event{};
  event.busIndex = 0;
  // The block loop passes only events before the block's end, and earlier blocks have already
  // taken the earlier ones, so the offset lies within the block. With blocks of 512, sample 1000
  // falls in the block at 512 and gets offset 488.
  event.sampleOffset = static_cast<int32>(e.sample - blockStart);
  const auto channel = static_cast<int16>(e.status & 0x0F);
  if ((e.status & 0xF0) == 0x90 && e.data2 > 0) {
    event.type = Event::kNoteOnEvent;
    event.noteOn = NoteOnEvent{channel, static_cast<int16>(e.data1), 0.0f, e.data2 / 127.0f, 0, noteId};
  } else {
    event.type = Event::kNoteOffEvent;
    // A note-on of velocity 0 also arrives here and becomes a note-off with release velocity 0;
    // only a real 0x80 message carries its own release velocity.
    const float velocity = (e.status & 0xF0) == 0x80 ? e.data2 / 127.0f : 0.0f;
    event.noteOff = NoteOffEvent{channel, static_cast<int16>(e.data1), velocity, noteId, 0.0f};
  }
  return event;
}

// Silent audio buffers for every audio bus of the plug-in, for one block.
class AudioBuffers {
 public:
  // All channels share one allocation, `block` samples each, with the input channels first. The
  // sizes are settled before any pointer is taken, because resizing `samples` or `pointers`
  // afterwards would leave the bus buffers pointing at freed memory.
  AudioBuffers(const std::vector<BusDescription>& buses, int32 blockSize) : block(blockSize) {
    for (const BusDescription& bus : buses) {
      if (bus.mediaType == kAudio) {
        (bus.direction == kInput ? inputChannels : outputChannels).push_back(std::max(bus.channelCount, 0));
      }
    }
    std::size_t channels = 0;
    for (int32 n : inputChannels) {
      channels += static_cast<std::size_t>(n);
    }
    for (int32 n : outputChannels) {
      channels += static_cast<std::size_t>(n);
    }
    samples.assign(channels * static_cast<std::size_t>(block), 0.0f);
    pointers.resize(channels);
    for (std::size_t c = 0; c < channels; ++c) {
      pointers[c] = samples.data() + c * static_cast<std::size_t>(block);
    }
    // `next` is the index of the bus's first channel pointer. With a stereo input and a mono
    // output, the input bus starts at pointer 0 and the output bus at 2. A bus without channels
    // gets a null pointer and doesn't move `next`.
    std::size_t next = 0;
    for (auto* list : {&inputChannels, &outputChannels}) {
      auto& busBuffers = list == &inputChannels ? inputs : outputs;
      for (int32 n : *list) {
        AudioBusBuffers b{};
        b.numChannels = n;
        b.silenceFlags = 0;
        b.channelBuffers32 = n > 0 ? pointers.data() + next : nullptr;
        next += static_cast<std::size_t>(n);
        busBuffers.push_back(b);
      }
    }
  }

  // Silence again: a plug-in may process in place.
  void clear() {
    std::fill(samples.begin(), samples.end(), 0.0f);
    for (AudioBusBuffers& b : inputs) {
      // One bit per channel marks it silent: two channels give (1 << 2) - 1 = 3. Shifting a 64-bit
      // value by 64 is undefined, so 64 or more channels take the all-ones value directly.
      b.silenceFlags = b.numChannels >= 64 ? ~uint64{0} : (uint64{1} << b.numChannels) - 1;
    }
    // The output flags start at 0 in each block, so a flag the plug-in set in the previous one
    // doesn't linger.
    for (AudioBusBuffers& b : outputs) {
      b.silenceFlags = 0;
    }
  }

  // `data` receives pointers into this object's vectors, not copies, so the object must stay in
  // place and outlive every process call made with that `data`.
  void attach(ProcessData& data) {
    data.numInputs = static_cast<int32>(inputs.size());
    data.numOutputs = static_cast<int32>(outputs.size());
    data.inputs = inputs.empty() ? nullptr : inputs.data();
    data.outputs = outputs.empty() ? nullptr : outputs.data();
  }

 private:
  int32 block;
  std::vector<int32> inputChannels;
  std::vector<int32> outputChannels;
  std::vector<float> samples;
  std::vector<Sample32*> pointers;
  std::vector<AudioBusBuffers> inputs;
  std::vector<AudioBusBuffers> outputs;
};

// The largest number of events that fall into one block.
int32 mostEventsInABlock(const std::vector<SampledMidiEvent>& events, int32 blockSize) {
  int32 most = 0;
  // Needs events in sample order, since it counts runs that share a block number. With blocks of
  // 512, samples 0, 10, 511 and 512 form runs of three and one, so the result is 3. The inner loop
  // always takes at least the event at `first`, so the outer one moves on.
  for (std::size_t first = 0; first < events.size();) {
    const std::int64_t block = events[first].sample / blockSize;
    std::size_t next = first;
    while (next < events.size() && events[next].sample / blockSize == block) {
      ++next;
    }
    most = std::max(
        most, static_cast<int32>(std::min<std::size_t>(next - first, std::numeric_limits<int32>::max())));
    first = next;
  }
  return most;
}

// Only a count of exactly 1 takes the singular: "0 notes", "1 note", "2 notes".
std::string plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Control changes, channel pressure and pitch bend: what hosts offer to the edit controller's
// MIDI mapping instead of sending it to the plug-in.
bool mappableController(const SampledMidiEvent& e) {
  // Polyphonic key pressure (0xA0) and program change (0xC0) are not included, so in the input
  // they pass around the plug-in.
  const std::uint8_t kind = e.status & 0xF0;
  return kind == 0xB0 || kind == 0xD0 || kind == 0xE0;
}

// A controller message that the MIDI mapping turned into a parameter change.
struct MappedChange {
  std::size_t position = 0;  // in the played timeline
  std::int64_t sample = 0;
  ParamID id = 0;
  ParamValue value = 0;  // normalized: CC/127, pressure/127, bend/16383
};

// Each controller message of `played` at `positions` (in time order) offered to the
// controller's IMidiMapping as a host does: event bus 0, the message's channel, the controller
// number (0..127, kAfterTouch, kPitchBend). The mapped ones, in time order.
std::vector<MappedChange> mapControllers(const std::vector<SampledMidiEvent>& played,
                                         const std::vector<std::size_t>& positions,
                                         IEditController* controller) {
  std::vector<MappedChange> out;
  IMidiMapping* mapping = nullptr;
  if (controller == nullptr || positions.empty() ||
      controller->queryInterface(IMidiMapping::iid, reinterpret_cast<void**>(&mapping)) != kResultOk ||
      mapping == nullptr) {
    return out;
  }
  // Asked once per channel and controller number.
  std::array<std::optional<std::optional<ParamID>>, 16 * kCountCtrlNumber> answers{};
  for (std::size_t position : positions) {
    const SampledMidiEvent& e = played[position];
    const std::uint8_t kind = e.status & 0xF0;
    const int16 channel = static_cast<int16>(e.status & 0x0F);
    CtrlNumber number = kind == 0xB0   ? CtrlNumber{e.data1}
                        : kind == 0xD0 ? CtrlNumber{kAfterTouch}
                                       : CtrlNumber{kPitchBend};
    // Pitch bend has 14 bits with the low seven in data1: a centred wheel (data1 0, data2 64) is
    // 8192 / 16383, just above 0.5. Channel pressure carries its value in data1, as it has no
    // second data byte.
    const ParamValue value = kind == 0xB0   ? e.data2 / 127.0
                             : kind == 0xD0 ? e.data1 / 127.0
                                            : ((e.data2 << 7) | e.data1) / 16383.0;
    auto& answer =
        answers[static_cast<std::size_t>(channel) * kCountCtrlNumber + static_cast<std::size_t>(number)];
    if (!answer) {
      ParamID id = 0;
      // The conditional has type optional<ParamID>, so assigning it engages the outer optional
      // even when the inner one is empty.
      answer = mapping->getMidiControllerAssignment(0, channel, number, id) == kResultTrue
                   ? std::optional<ParamID>(id)
                   : std::nullopt;
    }
    if (*answer) {
      out.push_back({position, e.sample, **answer, value});
    }
  }
  // A successful queryInterface handed over a reference, which is given back here once all
  // questions are asked.
  mapping->release();
  return out;
}

}  // namespace

// Turns one output event into a MIDI message at an absolute sample, or nullopt when its type,
// channel, pitch or controller number has no MIDI form. Values are clamped, while a bad channel or
// pitch rejects the event, since changing it would move the note to another key.
std::optional<SampledMidiEvent> midiOfOutputEvent(const Event& event, std::int64_t blockStart,
                                                  int32 blockSize) {
  // An offset outside the block is pulled to its nearest edge: with blocks of 512, offset 600
  // becomes 511 and -3 becomes 0. The inner max keeps the clamp's bounds in order for a block size
  // of 0.
  const int32 offset = std::clamp(event.sampleOffset, 0, std::max(blockSize - 1, 0));
  SampledMidiEvent out;
  out.sample = blockStart + offset;
  auto noteChannelAndPitch = [&](int16 channel, int16 pitch, std::uint8_t kind) {
    if (channel < 0 || channel > 15 || pitch < 0 || pitch > 127) {
      return false;
    }
    out.status = static_cast<std::uint8_t>(kind | channel);
    out.data1 = static_cast<std::uint8_t>(pitch);
    return true;
  };
  switch (event.type) {
    case Event::kNoteOnEvent:
      // Written as a negation so that a NaN velocity also counts as a note-off.
      if (!(event.noteOn.velocity > 0)) {
        // A note-on of velocity 0 ends the note, as in MIDI.
        if (!noteChannelAndPitch(event.noteOn.channel, event.noteOn.pitch, 0x80)) {
          return std::nullopt;
        }
        out.data2 = 0;
        return out;
      }
      if (!noteChannelAndPitch(event.noteOn.channel, event.noteOn.pitch, 0x90)) {
        return std::nullopt;
      }
      // A very soft note must not round down to velocity 0, which MIDI reads as a note-off: 0.003
      // * 127 rounds to 0 and is raised to 1.
      out.data2 = std::max<std::uint8_t>(1, sevenBits(event.noteOn.velocity));
      return out;
    case Event::kNoteOffEvent:
      if (!noteChannelAndPitch(event.noteOff.channel, event.noteOff.pitch, 0x80)) {
        return std::nullopt;
      }
      out.data2 = sevenBits(event.noteOff.velocity);
      return out;
    case Event::kPolyPressureEvent:
      if (!noteChannelAndPitch(event.polyPressure.channel, event.polyPressure.pitch, 0xA0)) {
        return std::nullopt;
      }
      out.data2 = sevenBits(event.polyPressure.pressure);
      return out;
    case Event::kLegacyMIDICCOutEvent: {
      const LegacyMIDICCOutEvent& cc = event.midiCCOut;
      if (cc.channel < 0 || cc.channel > 15) {
        return std::nullopt;
      }
      const auto channel = static_cast<std::uint8_t>(cc.channel);
      // Numbers below 128 are ordinary controllers; the special numbers above them each select a
      // different status byte. Pitch bend uses both values, `value` as the low seven bits and
      // `value2` as the high seven, while pressure and program change use only `value`.
      if (cc.controlNumber < 128) {
        out.status = static_cast<std::uint8_t>(0xB0 | channel);
        out.data1 = cc.controlNumber;
        out.data2 = sevenBitsOfInteger(cc.value);
      } else if (cc.controlNumber == kAfterTouch) {
        out.status = static_cast<std::uint8_t>(0xD0 | channel);
        out.data1 = sevenBitsOfInteger(cc.value);
      } else if (cc.controlNumber == kPitchBend) {
        out.status = static_cast<std::uint8_t>(0xE0 | channel);
        out.data1 = sevenBitsOfInteger(cc.value);
        out.data2 = sevenBitsOfInteger(cc.value2);
      } else if (cc.controlNumber == kCtrlProgramChange) {
        out.status = static_cast<std::uint8_t>(0xC0 | channel);
        out.data1 = sevenBitsOfInteger(cc.value);
      } else {
        return std::nullopt;
      }
      return out;
    }
    default:
      return std::nullopt;
  }
}

// Returns false with a reason in `error` as soon as a step fails, and fills `outcome.report` only
// on success. `outcome.warnings` can hold text from preparePlugin even after a failure. The output
// file is written only after every block has been processed, so a failing block leaves it
// untouched.
bool renderThroughPlugin(const RenderRequest& request, RenderOutcome& outcome, std::string& error) {
  outcome = RenderOutcome{};
  std::string report;
  std::vector<std::uint8_t> bytes;
  if (!readFileBytes(request.inputPath, bytes, error)) {
    return false;
  }
  MidiFile input;
  std::string reason;
  if (!readMidiFile(bytes, input, reason)) {
    error = request.inputPath + " is not a usable MIDI file: " + reason;
    return false;
  }

  // The input's timeline: note messages go through the plug-in, controllers through its MIDI
  // mapping, everything else around it.
  const std::uint32_t rate = request.sampleRate;
  const std::int32_t block = request.blockSize;
  const TempoMap map = tempoMapOf(input);
  const std::vector<SampledMidiEvent> played = sampledEvents(input, rate);
  std::vector<SampledMidiEvent> toPlugin;
  std::vector<std::size_t> controllers;  // positions in `played`
  std::vector<MidiEvent> aroundPlugin;
  std::int64_t lastSample = 0;
  // `i` indexes both `played` and `input.events`, so sampledEvents has to give one entry per input
  // event in the same order. The original event is kept for the bypass because it still has its
  // exact tick, which needs no trip through samples and back.
  for (std::size_t i = 0; i < played.size(); ++i) {
    lastSample = std::max(lastSample, played[i].sample);
    if (isNoteMessage(played[i])) {
      toPlugin.push_back(played[i]);
    } else if (mappableController(played[i])) {
      controllers.push_back(i);
    } else {
      MidiEvent around = input.events[i];
      around.track = 1;
      aroundPlugin.push_back(around);
    }
  }
  // Checked before the plug-in is loaded, so an input that is too long costs no plug-in start.
  const std::int64_t longest = kMaxRenderSeconds * rate;
  if (lastSample > longest) {
    error = request.inputPath + " plays for more than " + std::to_string(kMaxRenderSeconds / 3600) +
            " hours, longer than one render runs";
    return false;
  }

  PreparedPlugin prepared;
  if (!preparePlugin(request.bundlePath, request.className, request.statePath, request.settings, prepared,
                     outcome.warnings, error)) {
    return false;
  }
  HostedPlugin& plugin = *prepared.plugin;
  const std::string pluginName = prepared.audioModule->name;
  const std::vector<BusDescription> buses = plugin.buses();
  // Both directions are needed: without an event input no note gets in, and without an event
  // output nothing comes back to write.
  for (BusDirection direction : {kInput, kOutput}) {
    const bool present = std::any_of(buses.begin(), buses.end(), [&](const BusDescription& bus) {
      return bus.mediaType == kEvent && bus.direction == direction;
    });
    if (!present) {
      error = "\"" + pluginName + "\" has no event " + (direction == kInput ? "input" : "output") +
              " bus, so " +
              (direction == kInput ? "no note can reach it" : "every note it is given would be lost") +
              ": a MIDI file cannot be rendered through it";
      return false;
    }
  }
  const std::vector<std::int32_t> toPluginIds = noteIdsOf(toPlugin);
  const std::vector<MappedChange> mapped = mapControllers(played, controllers, plugin.controller());
  std::uint64_t unmapped = 0;
  {
    // `mapped` lists a subset of `controllers` in the same order, so one cursor is enough. With
    // controllers at 2, 5 and 9 and mapped positions 2 and 9, position 5 doesn't match the cursor
    // and counts as unmapped.
    std::size_t m = 0;
    for (std::size_t i : controllers) {
      if (m < mapped.size() && mapped[m].position == i) {
        ++m;
        continue;
      }
      ++unmapped;
      if (!request.dropUnmapped) {
        MidiEvent around = input.events[i];
        around.track = 1;
        aroundPlugin.push_back(around);
      }
    }
    // The unmapped controllers were appended behind the other messages, so tick order has to be
    // restored.
    std::stable_sort(aroundPlugin.begin(), aroundPlugin.end(),
                     [](const MidiEvent& a, const MidiEvent& b) { return a.tick < b.tick; });
  }
  if (!prepared.settings.empty()) {
    report += settingsLine(prepared);
  }
  if (!plugin.setupOffline(static_cast<double>(rate), block, error) || !plugin.start(error)) {
    return false;
  }
  IAudioProcessor* processor = plugin.processor();
  const uint32 latency = processor->getLatencySamples();
  const uint32 pluginTail = processor->getTailSamples();
  // The tail lets notes that the plug-in delays still come out. A finite tail from the plug-in is
  // capped at the maximum and raised to the minimum; an infinite one can't be rendered in full and
  // gets just the minimum.
  std::int64_t tail = kMinTailSeconds * rate;
  if (pluginTail != kInfiniteTail) {
    tail = std::max(tail, std::min<std::int64_t>(pluginTail, kMaxTailSeconds * rate));
  }
  // The extra 1 turns the last event's position into a length, so that the event itself is inside
  // the render. An input without events still renders the tail.
  const std::int64_t total = lastSample + 1 + tail;

  // The blocks. Everything the loop uses is made before it.
  std::vector<ParamID> changedIds;
  for (const ResolvedSetting& s : prepared.settings) {
    changedIds.push_back(s.id);
  }
  for (const MappedChange& change : mapped) {
    changedIds.push_back(change.id);
  }
  // std::unique removes only neighbouring duplicates, hence the sort. A parameter that is both set
  // by the user and moved by a controller counts once, because the list size below is one entry
  // per distinct parameter.
  std::sort(changedIds.begin(), changedIds.end());
  changedIds.erase(std::unique(changedIds.begin(), changedIds.end()), changedIds.end());
  // The list is sized for the busiest block, and to at least 1 when the input has no notes.
  IPtr<EventList> inputEvents = owned(new EventList(std::max(1, mostEventsInABlock(toPlugin, block))));
  IPtr<EventList> outputEvents = owned(new EventList(kOutputEventCapacity));
  IPtr<ParameterChanges> inputChanges = owned(new ParameterChanges(static_cast<int32>(changedIds.size())));
  IPtr<ParameterChanges> outputChanges = owned(new ParameterChanges(64));
  AudioBuffers audio(buses, block);
  ProcessData data{};
  data.processMode = kOffline;
  data.symbolicSampleSize = kSample32;
  data.numSamples = block;
  data.inputParameterChanges = inputChanges;
  data.outputParameterChanges = outputChanges;
  data.inputEvents = inputEvents;
  data.outputEvents = outputEvents;
  audio.attach(data);

  // Points for the same parameter are added in call order, so callers go from earlier to later
  // offsets: settings first, then the mapped changes in time order.
  auto addChange = [&](ParamID id, int32 offset, ParamValue value) {
    int32 queueIndex = 0;
    int32 pointIndex = 0;
    if (IParamValueQueue* queue = inputChanges->addParameterData(id, queueIndex)) {
      queue->addPoint(offset, value, pointIndex);
    }
  };
  std::vector<SampledMidiEvent> rendered;  // in the order the plug-in sent them
  std::vector<std::int32_t> renderedIds;   // their note ids, -1 for none
  std::uint64_t fullBlocks = 0;
  std::uint64_t unwritable = 0;
  std::uint64_t otherFromPlugin = 0;
  std::uint64_t otherUnwritable = 0;
  std::size_t next = 0;
  std::size_t nextChange = 0;
  // `next` and `nextChange` only move forward, so each note and each change is sent once, in the
  // block that contains it. Blocks are always full size, so the last one may run past `total`.
  for (std::int64_t start = 0; start < total; start += block) {
    // The same lists and buffers serve every block; without clearing them, the previous block's
    // events and changes would be sent or collected again.
    inputEvents->clear();
    outputEvents->clear();
    inputChanges->clearQueue();
    outputChanges->clearQueue();
    audio.clear();
    if (start == 0) {
      for (const ResolvedSetting& s : prepared.settings) {
        addChange(s.id, 0, s.normalized);
      }
    }
    // A mapped controller at the same offset as a setting comes later in the song: it wins.
    for (; nextChange < mapped.size() && mapped[nextChange].sample < start + block; ++nextChange) {
      addChange(mapped[nextChange].id, static_cast<int32>(mapped[nextChange].sample - start),
                mapped[nextChange].value);
    }
    for (; next < toPlugin.size() && toPlugin[next].sample < start + block; ++next) {
      Event event = noteEventOf(toPlugin[next], toPluginIds[next], start);
      inputEvents->addEvent(event);
    }
    if (processor->process(data) != kResultOk) {
      error = "the plug-in's process failed in the block at sample " + std::to_string(start);
      return false;
    }
    const int32 count = outputEvents->getEventCount();
    if (count >= kOutputEventCapacity) {
      ++fullBlocks;
    }
    for (int32 i = 0; i < count; ++i) {
      Event event{};
      if (outputEvents->getEvent(i, event) != kResultOk) {
        continue;
      }
      const bool note = event.type == Event::kNoteOnEvent || event.type == Event::kNoteOffEvent;
      // Counted before the conversion, so the total for messages other than notes includes those
      // that turn out to have no MIDI form.
      otherFromPlugin += note ? 0 : 1;
      if (const std::optional<SampledMidiEvent> midi = midiOfOutputEvent(event, start, block)) {
        // The two vectors grow together, so that renderedIds[i] is always the note id of
        // rendered[i].
        rendered.push_back(*midi);
        renderedIds.push_back(event.type == Event::kNoteOnEvent    ? event.noteOn.noteId
                              : event.type == Event::kNoteOffEvent ? event.noteOff.noteId
                                                                   : -1);
      } else {
        ++(note ? unwritable : otherUnwritable);
      }
    }
  }
  // From here on `plugin` and `processor` refer to a destroyed object. What the report still
  // needs, the name and the latency, was copied earlier.
  plugin.stop();
  prepared.plugin.reset();

  // Back on the input's grid, the notes paired up, and the file replaced.
  std::vector<SampledMidiEvent> inTime = rendered;
  std::stable_sort(inTime.begin(), inTime.end(),
                   [](const SampledMidiEvent& a, const SampledMidiEvent& b) { return a.sample < b.sample; });
  // The bypassed messages go in first and the sort is stable, so on equal ticks they come before
  // the plug-in's output: a program change on a note's tick still takes effect before that note.
  // `aroundPlugin` is copied because its size is reported later.
  std::vector<MidiEvent> events = aroundPlugin;
  const std::vector<MidiEvent> ticked = tickedEvents(inTime, map, rate, 1);
  events.insert(events.end(), ticked.begin(), ticked.end());
  std::stable_sort(events.begin(), events.end(),
                   [](const MidiEvent& a, const MidiEvent& b) { return a.tick < b.tick; });
  // The lengths come from the untouched input, so a note whose note-off came out too early can get
  // its original length back.
  const OriginalNoteLengths originals = noteLengthsOf(input.events);
  const NoteRepairCounts repairs = repairNotePairs(events, input.endTick, &originals);
  if (!saveMidiFile(request.outputPath, renderedMidiFile(input, std::move(events), pluginName), error)) {
    return false;
  }

  // The headline needs to come first, so the settings line collected earlier is appended to it
  // here.
  report = "rendered " + request.inputPath + " through \"" + pluginName + "\" into " + request.outputPath +
           " (offline, " + std::to_string(rate) + " Hz, blocks of " + std::to_string(block) + ")\n" + report;
  report += formatRenderSummary(summarizeRender(toPlugin, rendered, rate, repairs, toPluginIds, renderedIds));
  if (!controllers.empty()) {
    report += "MIDI mapping: " + std::to_string(mapped.size()) + " of " +
              plural(controllers.size(), "controller message", "controller messages") +
              " became parameter changes";
    if (unmapped > 0) {
      report += request.dropUnmapped ? "; the unmapped ones were dropped (--drop-unmapped)"
                                     : "; the unmapped ones passed around the plug-in";
    }
    report += "\n";
  }
  if (!aroundPlugin.empty()) {
    report += "passed around the plug-in: " +
              plural(aroundPlugin.size(), "other channel message", "other channel messages") + "\n";
  }
  report += "from the plug-in: " + plural(otherFromPlugin, "message", "messages") + " other than notes";
  if (otherUnwritable > 0) {
    report += " (" + std::to_string(otherUnwritable) + " without a MIDI file form, left out)";
  }
  report += "\n";
  if (latency > 0) {
    report += "latency: the plug-in reports " + plural(latency, "sample", "samples") +
              "; output positions are as the plug-in sent them\n";
  }
  if (fullBlocks > 0) {
    outcome.warnings += "warning: the plug-in filled the output event list (" +
                        std::to_string(kOutputEventCapacity) + " events) in " +
                        plural(fullBlocks, "block", "blocks") + "; later events of those blocks were lost\n";
  }
  if (unwritable > 0) {
    outcome.warnings += "warning: " + plural(unwritable, "note event", "note events") +
                        " of the plug-in had a channel or pitch outside MIDI's range and were left out\n";
  }
  // What the input itself leaves wrong goes through a faithful plug-in unchanged; only what the
  // plug-in added is its fault.
  const NoteFaults before = noteFaultsOf(toPlugin);
  const NoteFaults after = noteFaultsOf(rendered);
  // Only the excess over the input is reported: 2 notes left sounding before and 3 after give 1.
  // The comparison avoids an unsigned subtraction below zero, which would wrap to a huge count.
  const std::uint64_t leftSounding =
      after.leftSounding > before.leftSounding ? after.leftSounding - before.leftSounding : 0;
  const std::uint64_t stray =
      after.strayNoteOffs > before.strayNoteOffs ? after.strayNoteOffs - before.strayNoteOffs : 0;
  if (leftSounding > 0 || stray > 0) {
    std::string faults;
    if (leftSounding > 0) {
      faults = "left " + plural(leftSounding, "note", "notes") + " sounding at the end";
    }
    if (stray > 0) {
      // The first fragment may be missing, so the joining word depends on it: "sent 2 note-offs
      // ..." alone, or "left 1 note sounding at the end and sent 2 note-offs ...".
      faults += (faults.empty() ? "sent " : " and sent ") +
                plural(stray, "note-off for a note that was not sounding",
                       "note-offs for notes that were not sounding");
    }
    outcome.warnings += "warning: the plug-in's output " + faults + "; the repair pass mended " +
                        request.outputPath + " (see \"repaired:\")\n";
  }
  outcome.report = std::move(report);
  return true;
}

}  // namespace quarn
