// BankControl: the controller's side of the bank machinery. It takes the editor's bank commands,
// asks the processor to load a bank, adopts the processor's reply, applies bank presets, and sends
// the editor a "quarn.bankState" document whenever something changes. It reaches the controller
// only through BankControlHost.
//
// The two texts that travel between controller and processor are fixed here too:
//   load request: source LF bank folder LF sha256 LF instrument
//   bank reply:   outcome LF message [LF instrument TAB name TAB list] {LF id TAB name TAB list}
//                 {LF 0x01 id TAB name TAB instrument TAB key=value 0x1F key=value ...}
//
// Threads: everything runs on the controller's main thread and takes no lock. A hosted download may
// run on a worker thread of the host's choosing (setHostedFetchStarter), but its result comes back
// to continueHostedLoad on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "banks/pad_overrides.h"

namespace quarn {

// Texts the controller needs to share with the processor side and the editor.
inline constexpr const char* kBankStateType = "quarn.bankState";
inline constexpr const char* kFolderPickedType = "quarn.folderPicked";
// Longest bank reply the controller adopts (4 MiB); a longer one is dropped unread.
inline constexpr size_t kBankReplyMaxBytes = 4u * 1024u * 1024u;

// One bank preset of the processor's reply.
struct BankControlPreset {
  std::string id;
  std::string name;
  std::string instrument;
  std::vector<std::pair<std::string, double>> params;
};

// How BankControl reaches the controller. Slot order is part of the contract.
class BankControlHost {
 public:
  virtual ~BankControlHost() = default;
  // [main thread] Delivers one JSON text to the editor (dropped when none is attached).
  virtual void sendBankJson(const std::string& json) = 0;
  // [main thread] Sets parameter `id` (0..3) to the plain value as a user edit.
  virtual void editParam(uint32_t id, double plain) = 0;
  // [main thread] The plain value of parameter `id`; 0 for an unknown id.
  virtual double readParam(uint32_t id) = 0;
  // [main thread] Sends the load request to the processor. May deliver the reply before it returns.
  virtual void requestRuntimeBank(const std::string& source, const std::string& bankFolder,
                                  const std::string& sha256, const std::string& instrument) = 0;
  // [main thread] Sends the pad overrides to the processor; false when that failed.
  virtual bool applyPadOverrides(const SamplerPadOverrides& overrides) = 0;
  // [main thread] The folder picker: true with a path; false with an error, or with neither when cancelled.
  virtual bool pickFolder(std::string& path, std::string& error) = 0;
  // [main thread] A bank preset was applied.
  virtual void notePresetSelected(const std::string& id, const std::string& name) = 0;
};

// The outcome of a hosted download, handed back to the main thread.
struct HostedFetchResult {
  bool ok = false;
  std::string bankFolder = {};  // the cached bank folder when ok
  std::string error = {};       // one line when not ok ("HTTP 404", the pin mismatch text, ...)
};

// Starts a hosted download: true when it was started and `done` will be called later on the main
// thread (exactly once, unless the owner cancels it on shutdown); false when it cannot be started
// asynchronously, in which case the caller fetches in place.
using HostedFetchStarter = std::function<bool(const std::string& url, const std::string& sha256,
                                              std::function<void(const HostedFetchResult&)> done)>;

// [any thread] Cuts `line` at tabs into exactly `count` fields: the last field keeps the rest of the
// line, tabs included; missing fields are empty.
std::vector<std::string> splitFields(const std::string& line, size_t count);

class BankControl {
 public:
  // [main thread] `host` must outlive the bank control; it is not owned.
  explicit BankControl(BankControlHost* host);

  // [main thread] One editor message. Takes the bridge's parsed message record (or any record with
  // the same bank members: type, id, source, bankPath, url, sha256, instrument, pads, hasPads).
  // True when it was a bank command and was handled.
  template <typename Message>
  bool handleMessage(const Message& message) {
    return handleCommand(message.type, message.id, message.source, message.bankPath, message.url,
                         message.sha256, message.instrument, message.hasPads ? &message.pads : nullptr);
  }
  // [main thread] The dispatch behind handleMessage; `pads` is null when the message has none.
  bool handleCommand(const std::string& type, const std::string& id, const std::string& source,
                     const std::string& bankPath, const std::string& url, const std::string& sha256,
                     const std::string& instrument, const SamplerPadOverrides* pads);

  // [main thread] The bank commands.
  void handleRuntimeBank(const std::string& requestSource, const std::string& bankPath,
                         const std::string& requestInstrument, const std::string& url,
                         const std::string& requestSha256);
  void handleBankPreset(const std::string& requestedPresetId);
  void handleCompiledBank(const std::string& id);
  void handlePickFolder();

  // [main thread] Sends the bank state document; each argument may be null. `errorMessage`, when
  // given with an error code, becomes the "message" member of "error".
  void sendBankState(const char* reason, const char* errorCode, const char* requestedId,
                     const char* errorMessage = nullptr);
  // [main thread] The document sendBankState sends.
  std::string bankStateJson(const char* reason, const char* errorCode, const char* requestedId,
                            const char* errorMessage = nullptr) const;

  // [main thread] The processor's reply to a load request. Safe to call while a request is being sent.
  void adoptRuntimeBankReply(const std::string& reply);

  // [main thread] Restore operations.
  void clearRuntimeFacts();
  void adoptRestoredRef(const std::string& restoredSource, const std::string& restoredLocator,
                        const std::string& restoredSha256, const std::string& restoredInstrument,
                        const std::string& restoredPresetId);
  void adoptRestoredPadOverrides(const SamplerPadOverrides& overrides);

  // [main thread] Hosted downloads: with a starter set, a hosted load continues in
  // continueHostedLoad when the download ends; without one, the download blocks in place.
  void setHostedFetchStarter(HostedFetchStarter starter);
  // [main thread] Continues a hosted load after its download. `requestSerial` names the request it
  // belongs to: a result for a request that a later one replaced is dropped.
  void continueHostedLoad(uint64_t requestSerial, const std::string& url, const std::string& requestSource,
                          const std::string& requestSha256, const std::string& requestInstrument,
                          const HostedFetchResult& result);
  // [main thread] True while a hosted download started here has not come back.
  bool hostedFetchPending() const { return pendingFetchSerial != 0; }

  // [main thread] Readers.
  bool isRuntimeLoaded() const { return runtimeLoaded; }
  const std::string& currentSource() const { return source; }
  const std::string& currentLocator() const { return locator; }
  const std::string& currentSha256() const { return sha256; }
  const std::string& requestedInstrument() const { return instrument; }
  const std::string& stagedInstrumentId() const { return runtimeInstrumentId; }
  const std::vector<std::string>& currentPositionings() const { return positionings; }
  const std::vector<BankControlPreset>& currentPresets() const { return presets; }
  const std::string& currentPresetId() const { return presetId; }
  const SamplerPadOverrides& currentPadOverrides() const { return padOverrides; }

 private:
  // Steps 2 to 4 of a runtime load, once the bank folder is known.
  void requestLoad(const std::string& requestSource, const std::string& bankFolder,
                   const std::string& requestLocator, const std::string& requestSha256,
                   const std::string& requestInstrument);

  BankControlHost* host;
  bool runtimeLoaded = false;
  std::string source;
  std::string locator;
  std::string sha256;
  std::string instrument;
  std::string runtimeInstrumentId;
  std::string runtimeInstrumentName;
  std::string runtimeInstrumentList;
  std::vector<std::string> positionings;
  std::vector<BankControlPreset> presets;
  std::string presetId;
  SamplerPadOverrides padOverrides;

  HostedFetchStarter fetchStarter;
  uint64_t fetchSerial = 0;         // last hosted download started
  uint64_t pendingFetchSerial = 0;  // the one whose result is awaited; 0 none
};

}  // namespace quarn
