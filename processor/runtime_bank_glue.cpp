/*
 * Turns a bank folder into a bank held by the engine, and the result into a text reply. A load is
 * staged and offered to the engine, and only a success adds the held bank's contents to the reply.
 * Restoring a saved state first resolves its bank reference to a folder, then takes the same load
 * path and reads success from the reply's first line. Saving goes the other way and describes the
 * bank the engine currently holds.
 */
#include "processor/runtime_bank_glue.h"

#include <locale.h>

#include <cstdio>
#include <memory>
#include <string_view>
#include <utility>

#include "banks/hosted_bank.h"

namespace quarn {
namespace {

constexpr char kPresetMark = '\x01';
constexpr char kItemSeparator = '\x1F';

bool holdsSeparator(std::string_view text) {
  // These four characters give the reply its structure: newline between lines, tab between fields,
  // \x01 at the start of a preset line and \x1F between parameters.
  return text.find_first_of(std::string_view("\n\t\x01\x1F", 4)) != std::string_view::npos;
}

// The message travels as line 2: its separators would forge lines or fields.
std::string replyLine(const std::string& text) {
  std::string line = text;
  for (char& c : line) {
    if (c == '\n' || c == '\t' || c == kPresetMark || c == kItemSeparator) {
      c = ' ';
    }
  }
  return line;
}

// "%.17g" whatever locale the host set: the reader on the other side takes a decimal point.
void appendNumber17(std::string& out, double value) {
  // Created once on the first call and kept for later ones. uselocale switches only the calling
  // thread, so other threads keep their locale while the number is formatted.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const locale_t previous =
      cLocale != static_cast<locale_t>(0) ? uselocale(cLocale) : static_cast<locale_t>(0);
  char text[40];
  // Seventeen significant digits let a double survive the round trip through text: 0.1 is written
  // as 0.10000000000000001.
  const int length = std::snprintf(text, sizeof text, "%.17g", value);
  if (previous != static_cast<locale_t>(0)) {
    uselocale(previous);
  }
  if (length > 0) {
    // snprintf returns the length the full text would need, so the count is capped at what the
    // buffer really holds.
    out.append(text,
               static_cast<size_t>(length) < sizeof text ? static_cast<size_t>(length) : sizeof text - 1);
  }
}

void appendFields(std::string& out, const std::string& a, const std::string& b, const std::string& c) {
  out += a;
  out += '\t';
  out += b;
  out += '\t';
  out += c;
}

}  // namespace

// Covers the bank texts that encodeRuntimeBankReply writes. A parameter key may not hold '='
// either: key "a=b" with value 1 would become "a=b=1" and could be split in the wrong place.
bool bankReplyTextsSafe(const StagedBank& bank) {
  if (holdsSeparator(bank.instrument) || holdsSeparator(bank.instrumentName) || holdsSeparator(bank.list)) {
    return false;
  }
  for (const StagedPositioning& positioning : bank.positionings) {
    if (holdsSeparator(positioning.id) || holdsSeparator(positioning.name) ||
        holdsSeparator(positioning.list)) {
      return false;
    }
  }
  for (const StagedPreset& preset : bank.presets) {
    if (holdsSeparator(preset.id) || holdsSeparator(preset.name) || holdsSeparator(preset.instrument)) {
      return false;
    }
    for (const auto& [key, value] : preset.params) {
      if (holdsSeparator(key) || key.find('=') != std::string::npos) {
        return false;
      }
    }
  }
  return true;
}

std::string encodeRuntimeBankReply(const char* outcomeName, const std::string& message,
                                   const StagedBank* bank) {
  if (bank != nullptr && !bankReplyTextsSafe(*bank)) {
    // The null bank skips this check in the nested call, so the recursion stops after one level.
    return encodeRuntimeBankReply(runtimeBankOutcomeName(RuntimeBankOutcome::kBankMalformed),
                                  kBankReplyUnsafeTextMessage, nullptr);
  }
  std::string reply = outcomeName != nullptr && outcomeName[0] != '\0' ? replyLine(outcomeName) : "missing";
  reply += '\n';
  reply += replyLine(message);
  if (bank == nullptr) {
    return reply;
  }
  reply += '\n';
  appendFields(reply, bank->instrument, bank->instrumentName, bank->list);
  for (const StagedPositioning& positioning : bank->positionings) {
    reply += '\n';
    appendFields(reply, positioning.id, positioning.name, positioning.list);
  }
  for (const StagedPreset& preset : bank->presets) {
    reply += '\n';
    reply += kPresetMark;
    appendFields(reply, preset.id, preset.name, preset.instrument);
    // Written even when the preset has no parameters, so a preset line keeps four fields, the last
    // one empty.
    reply += '\t';
    bool first = true;
    for (const auto& [key, value] : preset.params) {
      if (!first) {
        reply += kItemSeparator;
      }
      first = false;
      reply += key;
      reply += '=';
      appendNumber17(reply, value);
    }
  }
  return reply;
}

// On false, `folder` is empty and `error` holds the reason. A source other than "hosted" uses its
// locator unchanged as the folder.
bool runtimeBankFolderForRef(const BankStateRef& ref, std::string& folder, std::string& error) {
  folder.clear();
  error.clear();
  if (std::string_view(ref.source) != "hosted") {
    folder = ref.locator;
    return true;
  }
  // The reference's "sha256" is free text from a saved document: only a pin names a cache folder,
  // and a hosted bank is never looked for anywhere else.
  const std::string pin = ref.sha256;
  if (!isBankPin(pin)) {
    error = kHostedBankNoPinMessage;
    return false;
  }
  const std::string root = hostedBankCacheRoot();
  if (root.empty()) {
    error = "the hosted bank cache folder is not available";
    return false;
  }
  folder = root + "/" + pin;
  return true;
}

RuntimeBankOutcome stageRuntimeBank(KernelEngine& engine, const std::string& folder,
                                    const std::string& source, const std::string& requestedId,
                                    std::string& message) {
  RuntimeBankLoad load = loadRuntimeBank(folder, 0, requestedId);
  message = load.error;
  if (load.outcome != RuntimeBankOutcome::kOk) {
    engine.recordRuntimeBankFailure(load.outcome, message.c_str(), source.c_str());
    return load.outcome;
  }
  message.clear();
  // The bank is moved out of `load` here, so `load.bank` must not be read after this line.
  auto bank = std::make_shared<const StagedBank>(std::move(load.bank));
  if (engine.publishRuntimeBank(std::move(bank))) {
    return RuntimeBankOutcome::kOk;
  }
  message = kEngineRefusedBankMessage;
  engine.recordRuntimeBankFailure(RuntimeBankOutcome::kBankTooLarge, message.c_str(), source.c_str());
  return RuntimeBankOutcome::kBankTooLarge;
}

std::string loadAndPublishRuntimeBank(KernelEngine& engine, const std::string& folder,
                                      const std::string& source, const std::string& requestedId) {
  std::string message;
  const RuntimeBankOutcome outcome = stageRuntimeBank(engine, folder, source, requestedId, message);
  // A failed load passes null, so a bank held from an earlier load is never described under a
  // failed outcome.
  const StagedBank* bank = outcome == RuntimeBankOutcome::kOk ? engine.heldRuntimeBank() : nullptr;
  return encodeRuntimeBankReply(runtimeBankOutcomeName(outcome), message, bank);
}

// The four strings change together: set from the reference on success, cleared when the load
// fails. A reference with nothing to load returns false and leaves them as they were.
bool recallRuntimeBankFromChunk(KernelEngine& engine, const StateChunk& chunk, std::string& source,
                                std::string& locator, std::string& sha256, std::string& instrument) {
  const BankStateRef& ref = chunk.bank;
  if (!ref.present || !ref.locatorPresent || ref.locator[0] == '\0' ||
      std::string_view(ref.source) == "embedded") {
    return false;
  }
  std::string folder;
  std::string error;
  std::string reply;
  if (runtimeBankFolderForRef(ref, folder, error)) {
    reply = loadAndPublishRuntimeBank(engine, folder, ref.source, ref.instrument);
  } else {
    engine.recordRuntimeBankFailure(RuntimeBankOutcome::kBankMissing, error.c_str(), ref.source);
  }
  // The newline makes "ok" match as the whole first line. The reply is still empty when no folder
  // was resolved, which leads to the clearing below.
  if (reply == "ok" || reply.rfind("ok\n", 0) == 0) {
    source = ref.source;
    locator = ref.locator;
    sha256 = ref.sha256;
    instrument = ref.instrument;
    return true;
  }
  source.clear();
  locator.clear();
  sha256.clear();
  instrument.clear();
  return false;
}

// `out` receives pointers, not copies: the held bank, the string arguments and `instrumentText`
// must stay alive and unchanged while it is used. On false, `out` is not touched.
bool fillBankStateRef(const KernelEngine& engine, const std::string& source, const std::string& locator,
                      const std::string& pin, const std::string& presetId, BankStateRefOut& out,
                      std::string& instrumentText) {
  const StagedBank* bank = engine.heldRuntimeBank();
  if (bank == nullptr || source.empty()) {
    return false;
  }
  out.id = bank->id.c_str();
  out.bankVersion = bank->version.c_str();
  // A hosted bank saves its pin because runtimeBankFolderForRef builds the cache folder from this
  // field on restore.
  out.sha256 = source == "hosted" ? pin.c_str() : bank->sha256.c_str();
  out.source = source.c_str();
  out.locator = locator.c_str();
  out.instrument = nullptr;
  if (!bank->instrument.empty()) {
    instrumentText = bank->instrument;
    out.instrument = instrumentText.c_str();
  }
  out.presetId = presetId.empty() ? nullptr : presetId.c_str();
  return true;
}

}  // namespace quarn
