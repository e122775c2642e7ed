// ProcessContext: transport and timing information a host may pass with each block.
#pragma once

#include <cstddef>

#include "vst3/pluginterfaces/vst_types.h"

namespace Steinberg {
namespace Vst {

struct FrameRate {
  // These bits modify framesPerSecond: 30 with kPullDownRate means 29.97 fps, and adding kDropRate
  // makes that drop-frame.
  enum FrameRateFlags {
    kPullDownRate = 1 << 0,
    kDropRate = 1 << 1,
  };

  uint32 framesPerSecond;
  uint32 flags;
};
static_assert(sizeof(FrameRate) == 8 && alignof(FrameRate) == 4);

struct Chord {
  enum Masks {
    // chordMask is signed, so a set bit 15 sign-extends on promotion to int. Masking with
    // kChordMask leaves the low 12 bits, one per semitone: 0xF091 becomes 0x0091, bits 0, 4 and 7,
    // a major triad.
    kChordMask = 0x0FFF,
    kReservedMask = 0xF000,
  };

  uint8 keyNote;
  uint8 rootNote;
  int16 chordMask;
};
static_assert(sizeof(Chord) == 4 && alignof(Chord) == 2);
static_assert(offsetof(Chord, keyNote) == 0 && offsetof(Chord, rootNote) == 1 &&
              offsetof(Chord, chordMask) == 2);

struct ProcessContext {
  // Bits 1 to 3 report the transport; those from 8 up say which fields below hold data, so test
  // them before reading. kCycleActive alone does not vouch for the cycle positions, which need
  // kCycleValid.
  enum StatesAndFlags {
    kPlaying = 1 << 1,
    kCycleActive = 1 << 2,
    kRecording = 1 << 3,
    kSystemTimeValid = 1 << 8,
    kProjectTimeMusicValid = 1 << 9,
    kTempoValid = 1 << 10,
    kBarPositionValid = 1 << 11,
    kCycleValid = 1 << 12,
    kTimeSigValid = 1 << 13,
    kSmpteValid = 1 << 14,
    kClockValid = 1 << 15,
    kContTimeValid = 1 << 17,
    kChordValid = 1 << 18,
  };

  uint32 state;
  // This and projectTimeSamples have no validity bit in state.
  double sampleRate;
  TSamples projectTimeSamples;
  int64 systemTime;
  TSamples continousTimeSamples;
  TQuarterNotes projectTimeMusic;
  TQuarterNotes barPositionMusic;
  TQuarterNotes cycleStartMusic;
  TQuarterNotes cycleEndMusic;
  double tempo;
  int32 timeSigNumerator;
  int32 timeSigDenominator;
  Chord chord;
  // kSmpteValid covers this offset and frameRate together.
  int32 smpteOffsetSubframes;
  FrameRate frameRate;
  int32 samplesToNextClock;
};
static_assert(sizeof(ProcessContext) == 112 && alignof(ProcessContext) == 8);
// Host and plug-in share this memory, so offsets must match exactly. Alignment leaves 4 padding
// bytes after state and 4 at the end: 104 + 4 rounds up to 112.
static_assert(
    offsetof(ProcessContext, state) == 0 && offsetof(ProcessContext, sampleRate) == 8 &&
    offsetof(ProcessContext, projectTimeSamples) == 16 && offsetof(ProcessContext, systemTime) == 24 &&
    offsetof(ProcessContext, continousTimeSamples) == 32 &&
    offsetof(ProcessContext, projectTimeMusic) == 40 && offsetof(ProcessContext, barPositionMusic) == 48 &&
    offsetof(ProcessContext, cycleStartMusic) == 56 && offsetof(ProcessContext, cycleEndMusic) == 64 &&
    offsetof(ProcessContext, tempo) == 72 && offsetof(ProcessContext, timeSigNumerator) == 80 &&
    offsetof(ProcessContext, timeSigDenominator) == 84 && offsetof(ProcessContext, chord) == 88 &&
    offsetof(ProcessContext, smpteOffsetSubframes) == 92 && offsetof(ProcessContext, frameRate) == 96 &&
    offsetof(ProcessContext, samplesToNextClock) == 104);

}  // namespace Vst
}  // namespace Steinberg
