// The processor's side of runtime banks: the bank reply text the controller adopts, loading a bank
// folder and offering it to the engine, recalling the bank a state document names, and the view of
// the current bank that the state document is written from. They sit above the engine because they
// drive it; the loader and the texts they build are the banks' own.
#pragma once

#include <string>

#include "banks/runtime_bank.h"
#include "engine/kernel_engine.h"
#include "state/state_document.h"

namespace quarn {

// The outcome reported for a hosted bank reference without a usable pin.
inline constexpr const char* kHostedBankNoPinMessage =
    "a hosted bank is found only by its pin (64 lower-case hexadecimal digits)";
// The outcome reported for a bank whose texts would break the reply's lines.
inline constexpr const char* kBankReplyUnsafeTextMessage =
    "the bank's ids, names or keys hold line feeds, tabs or field separators";

// [any thread] True when the bank's ids, names and preset keys hold no line feed, tab, 0x01 or 0x1F
// and no preset key holds "=": only then can its lines travel in the reply.
bool bankReplyTextsSafe(const StagedBank& bank);

// [any thread] The reply text: the outcome name ("missing" when null or empty), a line feed and
// the message (its line feeds, tabs, 0x01 and 0x1F turned into spaces), then, with a bank, the
// staged instrument line, one line per positioning and one 0x01 line per preset whose parameter
// values are printed with "%.17g" in the C locale. A bank whose texts would forge lines is not
// described: the reply is "bank-malformed" with kBankReplyUnsafeTextMessage.
std::string encodeRuntimeBankReply(const char* outcomeName, const std::string& message,
                                   const StagedBank* bank);

// [main thread] The folder a state document's bank reference is loaded from: the locator, or for
// the source "hosted" the cache folder named by the reference's pin. A hosted reference whose
// "sha256" is not a pin, or without a cache root, has no folder: false with `error` set.
bool runtimeBankFolderForRef(const BankStateRef& ref, std::string& folder, std::string& error);

// [main thread] Loads the bank folder (the loader's default arena) and offers the staged bank to
// the engine. Anything but kOk is recorded as the engine's runtime-bank diagnostic, with the
// loader's text, or kEngineRefusedBankMessage and kBankTooLarge when the engine refused the bank;
// `message` receives that text (empty on success). Sends nothing.
RuntimeBankOutcome stageRuntimeBank(KernelEngine& engine, const std::string& folder,
                                    const std::string& source, const std::string& requestedId,
                                    std::string& message);

// [main thread] stageRuntimeBank, then the reply that describes its outcome (and the engine's bank).
// A failed load or a refused bank is recorded as the engine's runtime-bank diagnostic.
std::string loadAndPublishRuntimeBank(KernelEngine& engine, const std::string& folder,
                                      const std::string& source, const std::string& requestedId);

// [main thread] Loads the bank the chunk's reference names (present, with a non-empty locator, and
// a source other than "embedded"). True with the four texts set to the reference's when the engine
// took it; false with them emptied when it did not; false with them untouched when there was
// nothing to recall. Reads only what is on disk: a hosted bank that is not in the cache fails.
bool recallRuntimeBankFromChunk(KernelEngine& engine, const StateChunk& chunk, std::string& source,
                                std::string& locator, std::string& sha256, std::string& instrument);

// [main thread] The view of the engine's bank for the state document, when it holds one and
// `source` is not empty: the bank's id, version, staged instrument (copied into `instrumentText`,
// which must outlive the view) and the given source, locator and preset id (when not empty). The
// "sha256" is the pin the bank was fetched with for the source "hosted", so that restore finds its
// cache folder, and the manifest digest otherwise. False, leaving `out` alone, without a bank.
bool fillBankStateRef(const KernelEngine& engine, const std::string& source, const std::string& locator,
                      const std::string& pin, const std::string& presetId, BankStateRefOut& out,
                      std::string& instrumentText);

}  // namespace quarn
