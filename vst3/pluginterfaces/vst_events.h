// Events (notes, data, pressure, note expression, chords, scales, legacy MIDI CC output) and IEventList.
#pragma once

#include <cstddef>

#include "vst3/pluginterfaces/vst_types.h"

namespace Steinberg {
namespace Vst {

// Note IDs a plug-in may invent; hosts never use them.
enum NoteIDUserRange {
  // Both bounds are negative and lie below -1, so an invented ID cannot be mistaken for the -1
  // that marks a missing note ID.
  kNoteIDUserRangeLowerBound = -10000,
  kNoteIDUserRangeUpperBound = -1000,
};

// The fixed uint32 base matches NoteExpressionTypeID, so kInvalidTypeID keeps its value when it is
// stored in an event's typeId.
enum NoteExpressionTypeIDs : uint32 {
  kVolumeTypeID = 0,
  kPanTypeID = 1,
  kTuningTypeID = 2,
  kVibratoTypeID = 3,
  kExpressionTypeID = 4,
  kBrightnessTypeID = 5,
  kTextTypeID = 6,
  kPhonemeTypeID = 7,
  kCustomStart = 100000,
  kCustomEnd = 200000,
  kInvalidTypeID = 0xFFFFFFFF,
};

struct NoteOnEvent {
  int16 channel;
  int16 pitch;     // MIDI note 0..127
  float tuning;    // cents
  float velocity;  // 0..1
  int32 length;    // in samples, optional; a note-off follows anyway
  int32 noteId;    // -1 when not available
};

// The fields after pitch are not in the order of NoteOnEvent: offset 4 holds velocity here but
// tuning there, and noteId sits at 8 instead of 16. Reading the wrong union member therefore
// yields plausible but false numbers.
struct NoteOffEvent {
  int16 channel;
  int16 pitch;
  float velocity;
  int32 noteId;
  float tuning;
};

struct DataEvent {
  enum DataTypes {
    kMidiSysEx = 0,
  };

  uint32 size;  // bytes
  uint32 type;  // DataTypes
  // Only the pointer lives in the event, so copying an Event does not copy these bytes. They must
  // stay valid for as long as some copy of the event is still read.
  const uint8* bytes;
};

struct PolyPressureEvent {
  int16 channel;
  int16 pitch;
  float pressure;
  int32 noteId;
};

// There is no channel or pitch here, so noteId is the only link to the note being shaped.
struct NoteExpressionValueEvent {
  NoteExpressionTypeID typeId;
  int32 noteId;
  NoteExpressionValue value;
};

struct NoteExpressionTextEvent {
  NoteExpressionTypeID typeId;
  int32 noteId;
  uint32 textLen;
  const TChar* text;
};

struct ChordEvent {
  int16 root;
  int16 bassNote;
  int16 mask;
  // Being 16 bits wide, textLen completes the first 8 bytes and lets the pointer follow without
  // padding. It cannot exceed 65535, unlike the 32-bit textLen of NoteExpressionTextEvent.
  uint16 textLen;
  const TChar* text;
};

struct ScaleEvent {
  int16 root;
  int16 mask;
  uint16 textLen;
  const TChar* text;
};

// Output only: MIDI CC, pitch bend, aftertouch or program change on an event output bus.
// controlNumber is a ControllerNumbers value; for kPitchBend value holds the low 7 bits and value2
// the high 7 bits; channel is 0..15.
struct LegacyMIDICCOutEvent {
  // Unsigned because the controller numbers go past 127; kPitchBend is 129 and would not fit an
  // int8.
  uint8 controlNumber;
  int8 channel;
  int8 value;
  // For a pitch bend the full 14-bit number is value2 * 128 + value: the centre, 8192, is sent as
  // value 0 and value2 64.
  int8 value2;
};

// A tagged record: type tells which union member is valid, so check it before reading the union
// and set it together with the member when filling an event.
struct Event {
  int32 busIndex;
  int32 sampleOffset;  // frames from the start of the block
  TQuarterNotes ppqPosition;
  uint16 flags;  // EventFlags
  // Must stay unsigned 16-bit, since kLegacyMIDICCOutEvent is 65535, the largest value it can
  // hold.
  uint16 type;   // EventTypes

  union {
    NoteOnEvent noteOn;
    NoteOffEvent noteOff;
    DataEvent data;
    PolyPressureEvent polyPressure;
    NoteExpressionValueEvent noteExpressionValue;
    NoteExpressionTextEvent noteExpressionText;
    ChordEvent chord;
    ScaleEvent scale;
    LegacyMIDICCOutEvent midiCCOut;
  };

  enum EventFlags {
    kIsLive = 1 << 0,
    kUserReserved1 = 1 << 14,
    kUserReserved2 = 1 << 15,
  };

  enum EventTypes {
    kNoteOnEvent = 0,
    kNoteOffEvent = 1,
    kDataEvent = 2,
    kPolyPressureEvent = 3,
    kNoteExpressionValueEvent = 4,
    kNoteExpressionTextEvent = 5,
    kChordEvent = 6,
    kScaleEvent = 7,
    kLegacyMIDICCOutEvent = 65535,
  };
};

// The asserts from here on pin the binary layout shared by separately built hosts and plug-ins.
// Adding, resizing or reordering a field stops the build instead of shifting data at run time.
static_assert(sizeof(NoteOnEvent) == 20 && alignof(NoteOnEvent) == 4);
static_assert(offsetof(NoteOnEvent, channel) == 0 && offsetof(NoteOnEvent, pitch) == 2 &&
              offsetof(NoteOnEvent, tuning) == 4 && offsetof(NoteOnEvent, velocity) == 8 &&
              offsetof(NoteOnEvent, length) == 12 && offsetof(NoteOnEvent, noteId) == 16);
static_assert(sizeof(NoteOffEvent) == 16 && alignof(NoteOffEvent) == 4);
static_assert(offsetof(NoteOffEvent, channel) == 0 && offsetof(NoteOffEvent, pitch) == 2 &&
              offsetof(NoteOffEvent, velocity) == 4 && offsetof(NoteOffEvent, noteId) == 8 &&
              offsetof(NoteOffEvent, tuning) == 12);
static_assert(sizeof(DataEvent) == 16 && alignof(DataEvent) == 8);
static_assert(offsetof(DataEvent, size) == 0 && offsetof(DataEvent, type) == 4 &&
              offsetof(DataEvent, bytes) == 8);
static_assert(sizeof(PolyPressureEvent) == 12 && alignof(PolyPressureEvent) == 4);
static_assert(offsetof(PolyPressureEvent, channel) == 0 && offsetof(PolyPressureEvent, pitch) == 2 &&
              offsetof(PolyPressureEvent, pressure) == 4 && offsetof(PolyPressureEvent, noteId) == 8);
static_assert(sizeof(NoteExpressionValueEvent) == 16 && alignof(NoteExpressionValueEvent) == 8);
static_assert(offsetof(NoteExpressionValueEvent, typeId) == 0 &&
              offsetof(NoteExpressionValueEvent, noteId) == 4 &&
              offsetof(NoteExpressionValueEvent, value) == 8);
// Three 4-byte fields end at 12, and 4 bytes of padding align the pointer to 16, which gives 24.
// This is the largest union member, so it sets the size of the union in Event.
static_assert(sizeof(NoteExpressionTextEvent) == 24 && alignof(NoteExpressionTextEvent) == 8);
static_assert(offsetof(NoteExpressionTextEvent, typeId) == 0 &&
              offsetof(NoteExpressionTextEvent, noteId) == 4 &&
              offsetof(NoteExpressionTextEvent, textLen) == 8 &&
              offsetof(NoteExpressionTextEvent, text) == 16);
static_assert(sizeof(ChordEvent) == 16 && alignof(ChordEvent) == 8);
static_assert(offsetof(ChordEvent, root) == 0 && offsetof(ChordEvent, bassNote) == 2 &&
              offsetof(ChordEvent, mask) == 4 && offsetof(ChordEvent, textLen) == 6 &&
              offsetof(ChordEvent, text) == 8);
static_assert(sizeof(ScaleEvent) == 16 && alignof(ScaleEvent) == 8);
static_assert(offsetof(ScaleEvent, root) == 0 && offsetof(ScaleEvent, mask) == 2 &&
              offsetof(ScaleEvent, textLen) == 4 && offsetof(ScaleEvent, text) == 8);
static_assert(sizeof(LegacyMIDICCOutEvent) == 4 && alignof(LegacyMIDICCOutEvent) == 1);
static_assert(offsetof(LegacyMIDICCOutEvent, controlNumber) == 0 &&
              offsetof(LegacyMIDICCOutEvent, channel) == 1 && offsetof(LegacyMIDICCOutEvent, value) == 2 &&
              offsetof(LegacyMIDICCOutEvent, value2) == 3);
// The header fields end at 20 and are padded to 24, because the union needs 8-byte alignment; 24
// more bytes of union make 48.
static_assert(sizeof(Event) == 48 && alignof(Event) == 8);
static_assert(offsetof(Event, busIndex) == 0 && offsetof(Event, sampleOffset) == 4 &&
              offsetof(Event, ppqPosition) == 8 && offsetof(Event, flags) == 16 &&
              offsetof(Event, type) == 18 && offsetof(Event, noteOn) == 24 &&
              offsetof(Event, midiCCOut) == 24 && offsetof(Event, noteExpressionText) == 24);

// The host's event list of one block (input events, or the plug-in's output events).
class IEventList : public FUnknown {
 public:
  // The order of these virtual methods is part of the binary interface, as calls go through table
  // slots. Inserting or swapping one would make existing binaries call the wrong method.
  virtual int32 PLUGIN_API getEventCount() = 0;
  // Copies event `index` into `e`.
  virtual tresult PLUGIN_API getEvent(int32 index, Event& e) = 0;
  // Appends a copy of `e`.
  virtual tresult PLUGIN_API addEvent(Event& e) = 0;

  static const FUID iid;

 protected:
  // Protected, so outside code cannot delete a list through this pointer; its lifetime is governed
  // by the reference count of FUnknown.
  ~IEventList() = default;
};
DECLARE_CLASS_IID(IEventList, 0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44)

}  // namespace Vst
}  // namespace Steinberg
