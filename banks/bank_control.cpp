/*
 * Turns editor commands into load requests, adopted replies and JSON state. A runtime load runs
 * from handleRuntimeBank, through a download and continueHostedLoad when the source is "hosted",
 * to requestLoad, which records the reference before calling the host. The answer comes back
 * through adoptRuntimeBankReply, which fills the instrument, positioning and preset members or, on
 * failure, clears them. bankStateJson serializes those members together with the pad overrides.
 * Because the host may deliver the reply inside the request call, members can change under a
 * running method, so values needed afterwards are copied first.
 */
#include "banks/bank_control.h"

#include <locale.h>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "banks/hosted_bank.h"
#include "json/json_primitives.h"

namespace quarn {
namespace {

constexpr char kPresetLineMark = '\x01';
// Separates key=value items inside the fourth field of a preset line. Tabs already delimit the
// fields, so the items need a different character.
constexpr char kParamItemSeparator = '\x1F';

// The four parameter paths, in ID order.
constexpr const char* kParamPaths[] = {"tavisk.on", "tavisk.timing", "tavisk.velocityRand", "tavisk.seed"};

// Created on first use and kept for the life of the process, so callers must not free it.
locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

// "%.17g" in the C locale, whatever locale the host set.
void appendPrinted17(std::string& out, double value) {
  // The longest result, such as "-1.2345678901234567e-308", has 24 characters, so 40 bytes hold it
  // with the terminator.
  char buffer[40];
  // uselocale changes the calling thread only, and the previous locale is put back right after
  // printing. Under a locale with a decimal comma, 0.5 would come out as "0,5" and break the JSON.
  const locale_t previous = uselocale(cLocale());
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  uselocale(previous);
  out += buffer;
}

void appendQuoted(std::string& out, const std::string& text) {
  jsonAppendQuoted(out, text.c_str());
}

// One item of a preset's parameter list: key "=" value; false when it is to be dropped.
bool parseParamItem(const std::string& item, std::pair<std::string, double>& out) {
  const size_t equals = item.find('=');
  // An item without "=" or with an empty key is dropped. "tavisk.timing=0.5" has its "=" at index
  // 13 and gives the pair ("tavisk.timing", 0.5).
  if (equals == std::string::npos || equals == 0) {
    return false;
  }
  const std::string valueText = item.substr(equals + 1);
  char* stop = nullptr;
  const double value = strtod_l(valueText.c_str(), &stop, cLocale());
  // When no digits are read, strtod_l leaves stop at the start of the text. Infinite and NaN
  // values are dropped too, "1e999" among them, because JSON has no way to write them.
  if (stop == valueText.c_str() || !std::isfinite(value)) {
    return false;
  }
  out = {item.substr(0, equals), value};
  return true;
}

// A preset line without its leading 0x01; false when it is not to be added.
bool parsePresetLine(const std::string& rest, BankControlPreset& preset) {
  // Asking for four fields guarantees that indexes 0 to 3 exist even on a short line. Such a line
  // has an empty parameter list and is refused at the end.
  const std::vector<std::string> fields = splitFields(rest, 4);
  preset.id = fields[0];
  preset.name = fields[1];
  preset.instrument = fields[2];
  const std::string& items = fields[3];
  size_t start = 0;
  // The comparison includes the end position, so an empty list or a trailing separator yields one
  // empty item, which parseParamItem drops. The last real item sets start to size + 1, which ends
  // the loop.
  while (start <= items.size()) {
    size_t stop = items.find(kParamItemSeparator, start);
    if (stop == std::string::npos) {
      stop = items.size();
    }
    std::pair<std::string, double> param;
    if (parseParamItem(items.substr(start, stop - start), param)) {
      preset.params.push_back(std::move(param));
    }
    start = stop + 1;
  }
  // One bad item does not spoil the preset, but at least one good item must remain. On false,
  // preset may already be partly filled and is to be thrown away.
  return !preset.id.empty() && !preset.params.empty();
}

// The index in kParamPaths is the ID handed to the host's editParam, so reordering the table would
// send values to other parameters. Gives -1 for an unknown path.
int paramIdOfPath(const std::string& key) {
  for (int id = 0; id < 4; ++id) {
    if (key == kParamPaths[id]) {
      return id;
    }
  }
  return -1;
}

}  // namespace

std::vector<std::string> splitFields(const std::string& line, size_t count) {
  std::vector<std::string> fields;
  if (count == 0) {
    return fields;
  }
  size_t start = 0;
  // Stops one field short of count so that the remainder, with its tabs, becomes the last field.
  // With count 3, "a", "b", "c", "d" joined by tabs gives "a", "b" and "c" tab "d".
  while (fields.size() + 1 < count) {
    const size_t tab = line.find('\t', start);
    if (tab == std::string::npos) {
      break;
    }
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  fields.push_back(line.substr(start));
  // Pads a short line with empty strings, so callers may index up to count - 1 without checking.
  fields.resize(count);
  return fields;
}

BankControl::BankControl(BankControlHost* bankHost) : host(bankHost) {}

bool BankControl::handleCommand(const std::string& type, const std::string& id,
                                const std::string& messageSource, const std::string& bankPath,
                                const std::string& url, const std::string& messageSha256,
                                const std::string& messageInstrument, const SamplerPadOverrides* pads) {
  if (type == "quarn.setPadOverrides" && pads != nullptr) {
    // The overrides are stored only after the host has accepted them, so the reported state never
    // gets ahead of what was applied. A refusal still counts as handled, but sends no state.
    if (!host->applyPadOverrides(*pads)) {
      return true;
    }
    padOverrides = *pads;
    sendBankState("setPadOverrides", nullptr, nullptr);
    return true;
  }
  if (type == "quarn.loadBankPreset") {
    if (id.empty()) {
      return false;
    }
    handleBankPreset(id);
    return true;
  }
  if (type == "quarn.pickFolder") {
    handlePickFolder();
    return true;
  }
  if (type == "quarn.loadBank") {
    // A non-empty source other than "embedded" names a runtime bank. Otherwise an id is answered
    // with "bank-missing", and a message with neither is reported as not handled.
    if (!messageSource.empty() && messageSource != "embedded") {
      handleRuntimeBank(messageSource, bankPath, messageInstrument, url, messageSha256);
      return true;
    }
    if (!id.empty()) {
      sendBankState("loadBank", "bank-missing", id.c_str());
      return true;
    }
    return false;
  }
  if (type == "quarn.getBankState") {
    sendBankState("query", nullptr, nullptr);
    return true;
  }
  return false;
}

void BankControl::handleRuntimeBank(const std::string& requestSource, const std::string& bankPath,
                                    const std::string& requestInstrument, const std::string& url,
                                    const std::string& requestSha256) {
  // The arguments may be this object's own members, which a reply delivered during the request
  // clears: work on copies.
  const std::string sourceCopy = requestSource;
  const std::string pathCopy = bankPath;
  const std::string instrumentCopy = requestInstrument;
  const std::string urlCopy = url;
  const std::string shaCopy = requestSha256;

  if (sourceCopy == "hosted") {
    if (fetchStarter) {
      const uint64_t serial = ++fetchSerial;
      // Set before the starter runs, so that a result delivered from inside the call already
      // matches. The new number also makes the result of an earlier download stale.
      pendingFetchSerial = serial;
      // The callback holds a bare this, so it must not be called once this object is destroyed.
      // The strings are captured by value because the download may outlast this call.
      auto done = [this, serial, urlCopy, sourceCopy, shaCopy,
                   instrumentCopy](const HostedFetchResult& result) {
        continueHostedLoad(serial, urlCopy, sourceCopy, shaCopy, instrumentCopy, result);
      };
      if (fetchStarter(urlCopy, shaCopy, done)) {
        return;
      }
      pendingFetchSerial = 0;
    }
    // Reached when there is no starter or it declined. Serial 0 marks a download made in place,
    // which continueHostedLoad accepts without comparing serials.
    HostedFetchResult result;
    result.ok = fetchHostedBank(urlCopy, shaCopy, result.bankFolder, result.error);
    continueHostedLoad(0, urlCopy, sourceCopy, shaCopy, instrumentCopy, result);
    return;
  }
  // For a bank on disk the path serves as both folder and locator. A hosted bank keeps its URL as
  // locator, since that is what a later reload has to fetch.
  requestLoad(sourceCopy, pathCopy, pathCopy, shaCopy, instrumentCopy);
}

void BankControl::continueHostedLoad(uint64_t requestSerial, const std::string& url,
                                     const std::string& requestSource, const std::string& requestSha256,
                                     const std::string& requestInstrument, const HostedFetchResult& result) {
  // If request 2 starts while 1 is still downloading, the pending serial is 2: result 1 is
  // dropped, and result 2 passes and resets it to 0. A failed download below changes no bank
  // members, so the state sent with the error still describes the bank held before.
  if (requestSerial != 0) {
    if (requestSerial != pendingFetchSerial) {
      return;  // a later request replaced this one
    }
    pendingFetchSerial = 0;
  }
  if (!result.ok) {
    std::fprintf(stderr, "quarn-plugin-shell: hosted bank fetch failed: %s\n", result.error.c_str());
    sendBankState("loadBank", "bank-fetch-failed", url.c_str(), result.error.c_str());
    return;
  }
  requestLoad(requestSource, result.bankFolder, url, requestSha256, requestInstrument);
}

void BankControl::requestLoad(const std::string& requestSource, const std::string& bankFolder,
                              const std::string& requestLocator, const std::string& requestSha256,
                              const std::string& requestInstrument) {
  if (bankFolder.empty()) {
    sendBankState("loadBank", "bank-missing", requestSource.c_str());
    return;
  }
  // These must be in place before the host call, because a reply arriving inside it reads them:
  // the locator or instrument to name a failed request, the source and locator to describe a
  // loaded one.
  source = requestSource;
  locator = requestLocator;
  sha256 = requestSha256;
  instrument = requestInstrument;
  host->requestRuntimeBank(requestSource, bankFolder, requestSha256, requestInstrument);
}

// Reads the outcome from the first line and, on "ok", rebuilds the instrument, positionings and
// presets from the third line on. An oversized reply changes nothing and sends no state. Any other
// outcome drops the bank held so far and becomes the error code sent to the editor.
void BankControl::adoptRuntimeBankReply(const std::string& reply) {
  if (reply.size() > kBankReplyMaxBytes) {
    return;
  }
  const size_t firstBreak = reply.find('\n');
  const std::string outcome = reply.substr(0, firstBreak);
  if (outcome != "ok") {
    // Copied before clearRuntimeFacts empties the locator. The instrument is preferred because it
    // names the request more closely.
    const std::string requestedId = !instrument.empty() ? instrument : locator;
    clearRuntimeFacts();
    sendBankState("loadBank", outcome.c_str(), requestedId.c_str());
    return;
  }
  runtimeLoaded = true;
  runtimeInstrumentId.clear();
  runtimeInstrumentName.clear();
  runtimeInstrumentList.clear();
  positionings.clear();
  presets.clear();

  const size_t secondBreak =
      firstBreak == std::string::npos ? std::string::npos : reply.find('\n', firstBreak + 1);
  if (secondBreak != std::string::npos) {
    size_t start = secondBreak + 1;
    bool lineThree = true;
    while (start <= reply.size()) {
      size_t stop = reply.find('\n', start);
      if (stop == std::string::npos) {
        stop = reply.size();
      }
      const std::string line = reply.substr(start, stop - start);
      // Tested before the line's position, so a preset may stand on line three when the reply
      // names no instrument. Empty lines, including the one after a final line break, match no
      // branch.
      if (!line.empty() && line[0] == kPresetLineMark) {
        BankControlPreset preset;
        if (parsePresetLine(line.substr(1), preset)) {
          presets.push_back(std::move(preset));
        }
      } else if (!line.empty() && lineThree) {
        const std::vector<std::string> fields = splitFields(line, 3);
        runtimeInstrumentId = fields[0];
        runtimeInstrumentName = fields[1];
        runtimeInstrumentList = fields[2];
      } else if (!line.empty()) {
        positionings.push_back(line);
      }
      // Cleared after the first pass whatever that line held, so an empty third line means no
      // instrument and the next plain line is a positioning.
      lineThree = false;
      start = stop + 1;
    }
  }
  sendBankState("loadBank", nullptr, nullptr);
}

// Applies the first preset with the requested id, reloading the bank first when the preset names
// an instrument other than the loaded one. The parameter edits follow the reload request; with a
// hosted download still running they go out before the new bank arrives.
void BankControl::handleBankPreset(const std::string& requestedPresetId) {
  const BankControlPreset* found = nullptr;
  for (const BankControlPreset& preset : presets) {
    if (preset.id == requestedPresetId) {
      found = &preset;
      break;
    }
  }
  if (found == nullptr) {
    sendBankState("loadBank", "bank-missing", requestedPresetId.c_str());
    return;
  }
  // The reload's reply, which may arrive inside the request, replaces the preset list.
  const BankControlPreset preset = *found;
  const bool reload = !preset.instrument.empty() && preset.instrument != runtimeInstrumentId;
  if (reload && !source.empty() && !locator.empty()) {
    const std::string reloadSource = source;
    const std::string reloadLocator = locator;
    const std::string reloadSha256 = sha256;
    // The locator is passed as both path and URL; handleRuntimeBank uses the one that fits the
    // source.
    handleRuntimeBank(reloadSource, reloadLocator, preset.instrument, reloadLocator, reloadSha256);
  }
  for (const auto& [key, value] : preset.params) {
    const int id = paramIdOfPath(key);
    // Keys outside the four known paths are skipped. If a key occurs twice, both edits are sent in
    // list order, so the later value is the last one set.
    if (id >= 0) {
      host->editParam(static_cast<uint32_t>(id), value);
    }
  }
  presetId = preset.id;
  host->notePresetSelected(preset.id, preset.name);
  // The reply to a reload ends in sendBankState itself, so no second state is sent from here.
  if (!reload) {
    sendBankState("loadBank", nullptr, nullptr);
  }
}

void BankControl::handleCompiledBank(const std::string& id) {
  sendBankState("loadBank", "bank-missing", id.c_str());
}

// Answers with one of three shapes: a path, an error text, or cancelled when the host gave
// neither.
void BankControl::handlePickFolder() {
  std::string path;
  std::string error;
  const bool picked = host->pickFolder(path, error);
  std::string json = "{\"type\":\"quarn.folderPicked\",\"ok\":";
  if (picked) {
    json += "true,\"path\":";
    appendQuoted(json, path);
  } else if (!error.empty()) {
    json += "false,\"error\":";
    appendQuoted(json, error);
  } else {
    json += "false,\"cancelled\":true";
  }
  json += "}";
  host->sendBankJson(json);
}

// Builds the document from the current members without changing them. "runtime" appears only for a
// loaded bank with a source, and its "instrument" only when an id is known, while "presets" is
// present even when empty. "error" is added only with an error code; a message without a code is
// ignored.
std::string BankControl::bankStateJson(const char* reason, const char* errorCode, const char* requestedId,
                                       const char* errorMessage) const {
  std::string json = "{\"type\":\"quarn.bankState\",\"reason\":";
  jsonAppendQuoted(json, reason != nullptr ? reason : "query");
  json += ",\"stateVersion\":1,\"pads\":";
  writeSamplerPadOverridesJson(json, padOverrides);
  json += ",\"banks\":[]";
  if (runtimeLoaded && !source.empty()) {
    json += ",\"runtime\":{\"source\":";
    appendQuoted(json, source);
    json += ",\"locator\":";
    appendQuoted(json, locator);
    if (!runtimeInstrumentId.empty()) {
      json += ",\"instrument\":{\"id\":";
      appendQuoted(json, runtimeInstrumentId);
      json += ",\"name\":";
      appendQuoted(json, runtimeInstrumentName);
      json += ",\"list\":";
      appendQuoted(json, runtimeInstrumentList);
      json += "}";
    }
    json += ",\"positionings\":[";
    for (size_t i = 0; i < positionings.size(); ++i) {
      // Positionings are kept as raw reply lines and cut here, three fields each, so a short line
      // yields empty strings for name or list.
      const std::vector<std::string> fields = splitFields(positionings[i], 3);
      json += i == 0 ? "{\"id\":" : ",{\"id\":";
      appendQuoted(json, fields[0]);
      json += ",\"name\":";
      appendQuoted(json, fields[1]);
      json += ",\"list\":";
      appendQuoted(json, fields[2]);
      json += "}";
    }
    json += "]}";
  }
  const bool scoped = runtimeLoaded && !presets.empty();
  json += ",\"presets\":{\"bankScoped\":";
  json += scoped ? "true" : "false";
  json += ",\"items\":[";
  if (scoped) {
    for (size_t i = 0; i < presets.size(); ++i) {
      const BankControlPreset& preset = presets[i];
      json += i == 0 ? "{\"id\":" : ",{\"id\":";
      appendQuoted(json, preset.id);
      json += ",\"name\":";
      appendQuoted(json, preset.name);
      json += ",\"instrument\":";
      appendQuoted(json, preset.instrument);
      json += ",\"params\":{";
      for (size_t p = 0; p < preset.params.size(); ++p) {
        if (p != 0) {
          json += ",";
        }
        appendQuoted(json, preset.params[p].first);
        json += ":";
        // Written as a bare JSON number, which relies on parseParamItem having let only finite
        // values through.
        appendPrinted17(json, preset.params[p].second);
      }
      json += "}}";
    }
  }
  json += "]}";
  if (errorCode != nullptr) {
    json += ",\"error\":{\"code\":";
    jsonAppendQuoted(json, errorCode);
    json += ",\"requestedId\":";
    jsonAppendQuoted(json, requestedId != nullptr ? requestedId : "");
    if (errorMessage != nullptr && errorMessage[0] != '\0') {
      json += ",\"message\":";
      jsonAppendQuoted(json, errorMessage);
    }
    json += "}";
  }
  json += "}";
  return json;
}

void BankControl::sendBankState(const char* reason, const char* errorCode, const char* requestedId,
                                const char* errorMessage) {
  host->sendBankJson(bankStateJson(reason, errorCode, requestedId, errorMessage));
}

// Forgets the bank and its reference. The requested instrument, the preset id, the pad overrides
// and any awaited download are left alone.
void BankControl::clearRuntimeFacts() {
  runtimeLoaded = false;
  source.clear();
  locator.clear();
  sha256.clear();
  runtimeInstrumentId.clear();
  runtimeInstrumentName.clear();
  runtimeInstrumentList.clear();
  positionings.clear();
  presets.clear();
}

// Stores the reference only: nothing is loaded or sent, and runtimeLoaded keeps its value. The
// caller has to start the load itself.
void BankControl::adoptRestoredRef(const std::string& restoredSource, const std::string& restoredLocator,
                                   const std::string& restoredSha256, const std::string& restoredInstrument,
                                   const std::string& restoredPresetId) {
  source = restoredSource;
  locator = restoredLocator;
  sha256 = restoredSha256;
  instrument = restoredInstrument;
  presetId = restoredPresetId;
}

// Unlike the setPadOverrides command, this neither passes the overrides to the host nor sends a
// state.
void BankControl::adoptRestoredPadOverrides(const SamplerPadOverrides& overrides) {
  padOverrides = overrides;
}

void BankControl::setHostedFetchStarter(HostedFetchStarter starter) {
  fetchStarter = std::move(starter);
  // Stops waiting for a download begun with the former starter: its serial is not 0, so its result
  // no longer matches. fetchSerial keeps counting, so that number is not handed out again.
  pendingFetchSerial = 0;
}

}  // namespace quarn
