// BridgeHost: the controller as the editor's web view sees it. The view hands it every message the
// page posts and installs the sink through which the controller's texts reach the page; it holds
// the controller only as this interface and does not own it. Slot order is part of the contract.
//
// Threads: every operation runs on the host's main thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace quarn {

class BridgeHost {
 public:
  virtual ~BridgeHost() = default;
  // [main thread] One message from the page: `length` bytes of UTF-8 JSON (also NUL-terminated).
  virtual void handleBridgeMessage(const char* data, size_t length) = 0;
  // [main thread] Replaces the sink for texts to the page; an empty function detaches.
  virtual void setBridgeSink(std::function<void(const std::string&)> sink) = 0;
  // [main thread] The editor was attached to, detached from, or failed in its host window.
  virtual void onEditorOpened() = 0;
  virtual void onEditorClosed() = 0;
  virtual void onEditorError(const char* reason) = 0;
};

}  // namespace quarn
