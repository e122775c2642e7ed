// The messages between the processor and the controller: their IDs and the
// attributes that carry their payloads. Both components and their tests take
// every ID from here, so the two ends of a connection cannot drift apart.
//
// Threads: compile-time constants, readable anywhere.
#pragma once

namespace quarn {

// The binary attribute that carries a message's payload: JSON text, plain
// text or a raw record, by message.
inline constexpr const char* kMessagePayloadAttribute = "json";
// The integer attribute of a transport poll: 1 asks the processor to reset
// its counters first.
inline constexpr const char* kResetAttribute = "reset";

// Processor to controller.
inline constexpr const char* kRuntimeDiagnosticsMessageId = "quarn.runtimeDiagnostics";
inline constexpr const char* kHostFactsMessageId = "quarn.diag.hostFacts";
inline constexpr const char* kRuntimeBankResultMessageId = "quarn.runtimeBankResult";

// Controller to processor.
inline constexpr const char* kTransportPollMessageId = "quarn.diag.transportPoll";
inline constexpr const char* kFeedDrainMessageId = "quarn.diag.feedDrain";
inline constexpr const char* kPresetLoadedMessageId = "quarn.diag.presetLoaded";
inline constexpr const char* kResetCountersMessageId = "quarn.diag.resetCounters";
inline constexpr const char* kLoadRuntimeBankMessageId = "quarn.loadRuntimeBank";
inline constexpr const char* kPadOverridesMessageId = "quarn.padOverrides";
inline constexpr const char* kStageResourceSlotMessageId = "quarn.stageResourceSlot";
inline constexpr const char* kCcMapMessageId = "quarn.ccMap";

}  // namespace quarn
