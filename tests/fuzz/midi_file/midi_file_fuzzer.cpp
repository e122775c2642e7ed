// Guards the SMF reader against reads past the end, and the writer and repair pass against losing what the
// reader accepted.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/host/midi_file.h"
#include "tools/host/note_repair.h"
#include "tools/host/tempo_map.h"

namespace {

// Input that parses goes through write, read and write again, and both the parsed value and the
// bytes have to agree. The same parsed file then feeds the tempo map and, through a copy of its
// events, the repair pass, whose result must pair up and still be writable. A failed check aborts,
// which the fuzzer records as a crash.
void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// Each key alternates note-on, note-off, in time order, and ends silent.
void checkNotesWhole(const std::vector<quarn::MidiEvent>& events) {
  std::array<bool, quarn::kMidiChannels * quarn::kMidiPitches> sounding{};
  for (std::size_t i = 0; i < events.size(); ++i) {
    const quarn::MidiEvent& e = events[i];
    check(i == 0 || events[i - 1].tick <= e.tick);
    // Channel and pitch together pick the slot, so one pitch held on two channels is tracked
    // apart. The index is formed before the event's type is known, so data1 must be below
    // kMidiPitches for other events too.
    bool& key = sounding[std::size_t{quarn::channelOf(e)} * quarn::kMidiPitches + e.data1];
    if (quarn::isNoteOn(e)) {
      check(!key);
      key = true;
    } else if (quarn::isNoteOff(e)) {
      check(key);
      key = false;
    }
  }
  for (bool key : sounding) {
    check(!key);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);  // exactly sized, so overreads are caught
  quarn::MidiFile file;
  std::string error;
  if (!quarn::readMidiFile(bytes, file, error)) {
    check(!error.empty() && error.find('\n') == std::string::npos);
    check(file == quarn::MidiFile{});
    return 0;
  }
  std::vector<std::uint8_t> written;
  check(quarn::writeMidiFile(file, written, error));
  quarn::MidiFile again;
  check(quarn::readMidiFile(written, again, error));
  check(again == file);
  std::vector<std::uint8_t> rewritten;
  // Comparing bytes also catches differences that operator== on the parsed files would not see.
  check(quarn::writeMidiFile(again, rewritten, error) && rewritten == written);

  const quarn::TempoMap map = quarn::tempoMapOf(file);
  std::int64_t previous = 0;
  for (const quarn::MidiEvent& e : file.events) {
    const std::int64_t sample = map.sampleAt(e.tick, 48000);
    // Events that share a tick may share a sample, hence >=; starting from 0 also rules out a
    // negative first position.
    check(sample >= previous);
    previous = sample;
  }

  std::vector<quarn::MidiEvent> repaired = file.events;
  // Lengths come from the untouched events, because the repair edits its own vector in place.
  const quarn::OriginalNoteLengths originals = quarn::noteLengthsOf(file.events);
  quarn::repairNotePairs(repaired, file.endTick, &originals);
  checkNotesWhole(repaired);
  check(quarn::writeMidiFile(quarn::renderedMidiFile(file, repaired, "out"), written, error));
  return 0;
}
