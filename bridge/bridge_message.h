// BridgeMessage: one message from the editor page, parsed. The page and the controller exchange
// one JSON object per message, each naming its type in a "type" member ("quarn.setParam", ...).
// parseBridgeMessage accepts one well-formed object with only white space around it, or rejects
// the text whole; a rejected text must not be acted on.
//
// Threads: a plain record and a pure parser; the controller uses both on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "banks/pad_overrides.h"
#include "ccmap/cc_map.h"
#include "state/state_document.h"

namespace quarn {

// The diagnostic commands a message can carry (BridgeMessage::diagCommand).
inline constexpr uint8_t kDiagCommandNone = 0;
inline constexpr uint8_t kDiagCommandSubscribe = 1;
inline constexpr uint8_t kDiagCommandUnsubscribe = 2;
inline constexpr uint8_t kDiagCommandStimulus = 3;

// A diagnostic stimulus to apply. This product offers none, so the record has no fields; the kind
// the page named is kept in BridgeMessage::stimulusKind.
struct DiagnosticStimulusFact {};

struct BridgeMessage {
  std::string type;        // "type"
  std::string path;        // "path": parameter path
  std::string id;          // "id": preset or bank entry ID
  std::string source;      // "source": bank source
  std::string bankPath;    // "bankPath": bank folder
  std::string url;         // "url": hosted bank address
  std::string sha256;      // "sha256": expected bank digest
  std::string instrument;  // "instrument": instrument within a bank
  double value = 0;        // "value", with hasValue
  bool hasValue = false;
  double note = 0;      // "note": preview note number
  double velocity = 0;  // "velocity": preview velocity
  StateChunk state;     // "state" (an object), with hasState
  bool hasState = false;
  CcMap ccMap;  // "map", with hasCcMap when the value carried a binding list
  bool hasCcMap = false;
  SamplerPadOverrides pads;  // "pads" (an object), with hasPads
  bool hasPads = false;
  uint8_t diagCommand = kDiagCommandNone;  // from the type, once the whole object was read
  uint32_t diagFeeds = 0;                  // "feeds": OR of the feed bits named
  double diagHz = 0;                       // "hz"
  std::string stimulusKind;                // "kind" of the "stimulus" object
  DiagnosticStimulusFact stimulus;         // stays at its initial value
};

// [any thread] Reads `length` bytes (not necessarily NUL-terminated; nothing at or past the end is
// read) into `out`, which must be freshly constructed. True when the text is one well-formed
// message object. On false `out` may hold part of the message and must be discarded.
//
// Each member is read by its key: the eight texts must be strings and "value", "note", "velocity"
// and "hz" numbers (else the message is malformed); "state", "map", "pads", "feeds" and
// "stimulus" are read when their value has the expected shape (an object, an object or list, an
// object, a list of strings, an object) and skipped otherwise; other keys are skipped whatever
// their value. A key given twice keeps its last value: every occurrence is read fresh.
bool parseBridgeMessage(const char* data, size_t length, BridgeMessage& out);

}  // namespace quarn
