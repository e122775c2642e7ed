// BridgeHost: the controller as the editor's web view sees it. The view hands it every message the
// page posts and installs the sink through which the controller's texts reach the page; it holds
// the controller only as this interface and does not own it. Slot order is part of the contract.
//
// Threads: every operation runs on the host's main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace quarn {

class BridgeHost {
 public:
  virtual ~BridgeHost() = default;
  // [main thread] One message from the page: `length` bytes of UTF-8 JSON (also NUL-terminated).
  virtual void handleBridgeMessage(const char* data, size_t length) = 0;
  // [main thread] Replaces the sink for texts to the page and answers the token of this installation
  // (never 0); an empty function detaches whatever sink is installed and answers 0.
  virtual uint64_t setBridgeSink(std::function<void(const std::string&)> sink) = 0;
  // [main thread] Detaches the sink only when `token` is the one its installation answered: a view
  // that closes after a newer one took over leaves the newer one's sink in place. Answers whether it
  // detached; 0 and stale tokens do nothing.
  virtual bool clearBridgeSink(uint64_t token) = 0;
  // [main thread] The editor was attached to, detached from, or failed in its host window.
  virtual void onEditorOpened() = 0;
  virtual void onEditorClosed() = 0;
  virtual void onEditorError(const char* reason) = 0;
};

}  // namespace quarn
