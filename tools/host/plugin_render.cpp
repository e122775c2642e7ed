#include "tools/host/plugin_render.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "tools/host/hosted_plugin.h"
#include "tools/host/midi_file.h"
#include "tools/host/note_repair.h"
#include "tools/host/parameter_names.h"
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

std::uint8_t sevenBits(double value) {
  if (!(value > 0)) {
    return 0;  // also NaN
  }
  return static_cast<std::uint8_t>(std::min(127.0, std::round(value * 127.0)));
}

std::uint8_t sevenBitsOfInteger(int value) {
  return static_cast<std::uint8_t>(std::clamp(value, 0, 127));
}

bool isNoteMessage(const SampledMidiEvent& e) {
  const std::uint8_t kind = e.status & 0xF0;
  return kind == 0x80 || kind == 0x90;
}

// The host's event for a note message of the input at `blockStart`.
Event noteEventOf(const SampledMidiEvent& e, std::int64_t blockStart) {
  Event event{};
  event.busIndex = 0;
  event.sampleOffset = static_cast<int32>(e.sample - blockStart);
  const auto channel = static_cast<int16>(e.status & 0x0F);
  if ((e.status & 0xF0) == 0x90 && e.data2 > 0) {
    event.type = Event::kNoteOnEvent;
    event.noteOn = NoteOnEvent{channel, static_cast<int16>(e.data1), 0.0f, e.data2 / 127.0f, 0, -1};
  } else {
    event.type = Event::kNoteOffEvent;
    const float velocity = (e.status & 0xF0) == 0x80 ? e.data2 / 127.0f : 0.0f;
    event.noteOff = NoteOffEvent{channel, static_cast<int16>(e.data1), velocity, -1, 0.0f};
  }
  return event;
}

// One --set, resolved against the controller.
struct ResolvedSetting {
  ParamID id = 0;
  ParamValue normalized = 0;
  std::string title;
};

bool resolveSettings(const RenderRequest& request, HostedPlugin& plugin, std::vector<ResolvedSetting>& out,
                     std::string& error) {
  if (request.settings.empty()) {
    return true;
  }
  IEditController* controller = plugin.controller();
  if (controller == nullptr) {
    error = "--set " + request.settings.front().argument +
            ": the plug-in has no edit controller to name parameters";
    return false;
  }
  const std::vector<ParameterDescription> described = plugin.parameters();
  std::vector<NamedParameter> named;
  for (const ParameterDescription& p : described) {
    named.push_back({p.id, p.title});
  }
  for (const ParameterSetting& setting : request.settings) {
    std::string reason;
    const std::optional<std::size_t> index = findParameterByName(named, setting.name, reason);
    if (!index) {
      error = "--set " + setting.argument + ": " + reason + " (tavisk-host info lists the parameters)";
      return false;
    }
    const ParameterDescription& p = described[*index];
    const double a = controller->normalizedParamToPlain(p.id, 0.0);
    const double b = controller->normalizedParamToPlain(p.id, 1.0);
    const double low = std::min(a, b);
    const double high = std::max(a, b);
    const double slack = 1e-9 * std::max(1.0, high - low);
    if (!(setting.plainValue >= low - slack && setting.plainValue <= high + slack)) {
      error = "--set " + setting.argument + ": \"" + p.title + "\" takes " + shortestNumberText(low) +
              " to " + shortestNumberText(high);
      return false;
    }
    const double normalized = controller->plainParamToNormalized(p.id, setting.plainValue);
    if (!std::isfinite(normalized)) {
      error = "--set " + setting.argument + ": the controller gave no normalized value for it";
      return false;
    }
    ResolvedSetting resolved{p.id, std::clamp(normalized, 0.0, 1.0), p.title};
    auto same = std::find_if(out.begin(), out.end(), [&](const ResolvedSetting& r) { return r.id == p.id; });
    if (same != out.end()) {
      *same = resolved;
    } else {
      out.push_back(resolved);
    }
  }
  return true;
}

bool applyState(const std::string& path, const std::vector<std::uint8_t>& bytes, HostedPlugin& plugin,
                RenderOutcome& outcome, std::string& error) {
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int32>::max())) {
    error = "the state file " + path + " is too large";
    return false;
  }
  IPtr<MemoryStream> stream = owned(new MemoryStream());
  std::vector<std::uint8_t> copy = bytes;
  int32 written = 0;
  if (!copy.empty() && (stream->write(copy.data(), static_cast<int32>(copy.size()), &written) != kResultOk ||
                        written != static_cast<int32>(copy.size()))) {
    error = "cannot hold the state file " + path + " in memory";
    return false;
  }
  stream->seek(0, IBStream::kIBSeekSet, nullptr);
  if (plugin.component()->setState(stream) != kResultOk) {
    error = "the plug-in refused the state in " + path;
    return false;
  }
  if (IEditController* controller = plugin.controller()) {
    stream->seek(0, IBStream::kIBSeekSet, nullptr);
    const tresult result = controller->setComponentState(stream);
    if (result != kResultOk && result != kNotImplemented) {
      outcome.warnings += "warning: the edit controller refused the state in " + path +
                          "; the processor took it, so the render uses it\n";
    }
  }
  return true;
}

std::string settingsLine(const std::vector<ResolvedSetting>& settings, IEditController* controller,
                         const std::vector<ParameterDescription>& described) {
  std::string line = "settings:";
  for (std::size_t i = 0; i < settings.size(); ++i) {
    const ResolvedSetting& s = settings[i];
    String128 text{};
    std::string shown = shortestNumberText(controller->normalizedParamToPlain(s.id, s.normalized));
    if (controller->getParamStringByValue(s.id, s.normalized, text) == kResultOk) {
      text[127] = 0;
      shown = utf16ToUtf8(text, 128);
    }
    for (const ParameterDescription& p : described) {
      if (p.id == s.id && !p.units.empty()) {
        shown += " " + p.units;
      }
    }
    line += (i == 0 ? " " : ", ") + s.title + " " + shown;
  }
  return line + "\n";
}

// Silent audio buffers for every audio bus of the plug-in, for one block.
class AudioBuffers {
 public:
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
      b.silenceFlags = b.numChannels >= 64 ? ~uint64{0} : (uint64{1} << b.numChannels) - 1;
    }
    for (AudioBusBuffers& b : outputs) {
      b.silenceFlags = 0;
    }
  }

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

std::string plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::optional<SampledMidiEvent> midiOfOutputEvent(const Event& event, std::int64_t blockStart,
                                                  int32 blockSize) {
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
  std::vector<std::uint8_t> state;
  if (request.statePath && !readFileBytes(*request.statePath, state, error)) {
    return false;
  }

  // The input's timeline: note messages go through the plug-in, everything else around it.
  const std::uint32_t rate = request.sampleRate;
  const std::int32_t block = request.blockSize;
  const TempoMap map = tempoMapOf(input);
  const std::vector<SampledMidiEvent> played = sampledEvents(input, rate);
  std::vector<SampledMidiEvent> toPlugin;
  std::vector<MidiEvent> aroundPlugin;
  std::int64_t lastSample = 0;
  for (std::size_t i = 0; i < played.size(); ++i) {
    lastSample = std::max(lastSample, played[i].sample);
    if (isNoteMessage(played[i])) {
      toPlugin.push_back(played[i]);
    } else {
      MidiEvent around = input.events[i];
      around.track = 1;
      aroundPlugin.push_back(around);
    }
  }
  const std::int64_t longest = kMaxRenderSeconds * rate;
  if (lastSample > longest) {
    error = request.inputPath + " plays for more than " + std::to_string(kMaxRenderSeconds / 3600) +
            " hours, longer than one render runs";
    return false;
  }

  std::unique_ptr<HostedPlugin> plugin = HostedPlugin::load(request.bundlePath, error);
  if (!plugin) {
    return false;
  }
  const hosting::ClassInfo* audioModule = plugin->firstAudioModule();
  if (audioModule == nullptr) {
    error = request.bundlePath + " has no audio module class";
    return false;
  }
  if (!plugin->createInstance(*audioModule, reason)) {
    error = "cannot create the audio module \"" + audioModule->name + "\": " + reason;
    return false;
  }
  if (request.statePath && !applyState(*request.statePath, state, *plugin, outcome, error)) {
    return false;
  }
  std::vector<ResolvedSetting> settings;
  if (!resolveSettings(request, *plugin, settings, error)) {
    return false;
  }
  for (const ResolvedSetting& s : settings) {
    if (plugin->controller()->setParamNormalized(s.id, s.normalized) != kResultOk) {
      error = "the edit controller refused the value of \"" + s.title + "\"";
      return false;
    }
  }
  if (!settings.empty()) {
    report += settingsLine(settings, plugin->controller(), plugin->parameters());
  }
  const std::vector<BusDescription> buses = plugin->buses();
  if (!plugin->setupOffline(static_cast<double>(rate), block, error) || !plugin->start(error)) {
    return false;
  }
  IAudioProcessor* processor = plugin->processor();
  const uint32 latency = processor->getLatencySamples();
  const uint32 pluginTail = processor->getTailSamples();
  std::int64_t tail = kMinTailSeconds * rate;
  if (pluginTail != kInfiniteTail) {
    tail = std::max(tail, std::min<std::int64_t>(pluginTail, kMaxTailSeconds * rate));
  }
  const std::int64_t total = lastSample + 1 + tail;

  // The blocks. Everything the loop uses is made before it.
  IPtr<EventList> inputEvents = owned(new EventList(std::max(1, mostEventsInABlock(toPlugin, block))));
  IPtr<EventList> outputEvents = owned(new EventList(kOutputEventCapacity));
  IPtr<ParameterChanges> inputChanges = owned(new ParameterChanges(static_cast<int32>(settings.size())));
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

  std::vector<SampledMidiEvent> rendered;
  std::uint64_t fullBlocks = 0;
  std::uint64_t unwritable = 0;
  std::size_t next = 0;
  for (std::int64_t start = 0; start < total; start += block) {
    inputEvents->clear();
    outputEvents->clear();
    inputChanges->clearQueue();
    outputChanges->clearQueue();
    audio.clear();
    if (start == 0) {
      for (const ResolvedSetting& s : settings) {
        int32 queueIndex = 0;
        int32 pointIndex = 0;
        if (IParamValueQueue* queue = inputChanges->addParameterData(s.id, queueIndex)) {
          queue->addPoint(0, s.normalized, pointIndex);
        }
      }
    }
    for (; next < toPlugin.size() && toPlugin[next].sample < start + block; ++next) {
      Event event = noteEventOf(toPlugin[next], start);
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
      if (const std::optional<SampledMidiEvent> midi = midiOfOutputEvent(event, start, block)) {
        rendered.push_back(*midi);
      } else if (event.type == Event::kNoteOnEvent || event.type == Event::kNoteOffEvent) {
        ++unwritable;
      }
    }
  }
  plugin->stop();
  const std::string pluginName = audioModule->name;
  plugin.reset();

  // Back on the input's grid, the notes paired up, and the file replaced.
  std::stable_sort(rendered.begin(), rendered.end(),
                   [](const SampledMidiEvent& a, const SampledMidiEvent& b) { return a.sample < b.sample; });
  std::vector<MidiEvent> events = aroundPlugin;
  const std::vector<MidiEvent> ticked = tickedEvents(rendered, map, rate, 1);
  events.insert(events.end(), ticked.begin(), ticked.end());
  std::stable_sort(events.begin(), events.end(),
                   [](const MidiEvent& a, const MidiEvent& b) { return a.tick < b.tick; });
  const OriginalNoteLengths originals = noteLengthsOf(input.events);
  const NoteRepairCounts repairs = repairNotePairs(events, input.endTick, &originals);
  if (!saveMidiFile(request.outputPath, renderedMidiFile(input, std::move(events), pluginName), error)) {
    return false;
  }

  report = "rendered " + request.inputPath + " through \"" + pluginName + "\" into " + request.outputPath +
           " (offline, " + std::to_string(rate) + " Hz, blocks of " + std::to_string(block) + ")\n" + report;
  report += formatRenderSummary(summarizeRender(played, rendered, rate, repairs));
  if (!aroundPlugin.empty()) {
    report += "passed around the plug-in: " +
              plural(aroundPlugin.size(), "other channel message", "other channel messages") + "\n";
  }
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
  outcome.report = std::move(report);
  return true;
}

}  // namespace quarn
