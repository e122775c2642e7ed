// The link between the plug-in and its editor helper program: one stream socket (a socketpair)
// carrying frames in both directions. Shared by both ends; nothing here links GTK or WebKit.
//
// A frame is a fixed 5-byte header, then its payload:
//   byte 0       the frame type (LinkFrameType below)
//   bytes 1..4   the payload length, an unsigned 32-bit little-endian number, at most
//                kLinkMaxPayload
//   bytes 5..    the payload
// Payloads by type (numbers little-endian):
//   load     parent window id (u64), width (u32), height (u32), UI root folder (u32 length + bytes),
//            page address (u32 length + bytes), nothing after
//   deliver  the text for the page (bytes as they are)
//   resize   width (u32), height (u32)
//   quit     empty
//   message  one text the page posted (bytes as they are)
//   loaded   empty
//   error    one line of English (bytes as they are)
// A frame of a type the receiving end does not take, longer than the bound, or of the wrong length
// for its type, is refused and the link is taken as broken: nothing after it is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarn {

// The largest payload of one frame (8 MiB), and the most bytes one end queues for sending (the
// largest frame fits alone).
inline constexpr uint32_t kLinkMaxPayload = 8u * 1024u * 1024u;
inline constexpr size_t kLinkHeaderSize = 5;
inline constexpr size_t kLinkMaxQueued = kLinkHeaderSize + kLinkMaxPayload;

enum class LinkFrameType : uint8_t {
  // plug-in to helper
  kLoad = 1,
  kDeliver = 2,
  kResize = 3,
  kQuit = 4,
  // helper to plug-in
  kMessage = 0x81,
  kLoaded = 0x82,
  kError = 0x83,
};

// Which end reads: the helper takes the plug-in's frames, the plug-in the helper's.
enum class LinkReader : uint8_t { kHelper, kPlugin };

struct LinkFrame {
  LinkFrameType type = LinkFrameType::kQuit;
  std::string payload;
};

// What a load frame carries.
struct LinkLoad {
  uint64_t parentWindow = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  std::string uiRoot;
  std::string pageAddress;
};

struct LinkSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// [any thread] One whole frame; empty when the payload is longer than kLinkMaxPayload.
std::optional<std::string> encodeLinkFrame(LinkFrameType type, std::string_view payload);

// [any thread] A load frame; empty when it would be longer than the bound.
std::optional<std::string> encodeLinkLoad(const LinkLoad& load);

// [any thread] A resize frame.
std::string encodeLinkResize(LinkSize size);

// [any thread] The fields of a load payload; empty when it is not exactly one load payload.
std::optional<LinkLoad> parseLinkLoad(std::string_view payload);

// [any thread] The fields of a resize payload; empty when it is not exactly 8 bytes.
std::optional<LinkSize> parseLinkResize(std::string_view payload);

// Reads frames from a byte stream that arrives in pieces of any size (non-blocking reads). It holds
// at most one frame: feed takes bytes only up to the end of the current frame, so the caller keeps
// the rest of its buffer for the next call, and it never looks past the bytes it is given.
// Not thread-safe: one reader, one thread.
class LinkFrameDecoder {
 public:
  explicit LinkFrameDecoder(LinkReader readingEnd) : reader(readingEnd) {}

  // [reader's thread] Takes bytes from data (size of them) up to the end of the current frame and
  // answers how many it took. Takes nothing while a frame waits to be taken or after a refusal.
  size_t feed(const char* data, size_t size);

  // [reader's thread] True when a whole frame waits; takeFrame hands it over and starts the next
  // (called only while hasFrame() is true).
  bool hasFrame() const { return complete; }
  LinkFrame takeFrame();

  // [reader's thread] True after a refused frame; error() says why in one line.
  bool failed() const { return refusal != nullptr; }
  const char* error() const { return refusal ? refusal : ""; }

  // [reader's thread] True between frames (no partial header or payload held): a stream that ends
  // here ended cleanly.
  bool atFrameBoundary() const { return !complete && headerHave == 0 && refusal == nullptr; }

 private:
  void checkHeader();

  LinkReader reader;
  unsigned char header[kLinkHeaderSize] = {};
  size_t headerHave = 0;
  uint32_t payloadLength = 0;
  LinkFrame frame;
  bool complete = false;
  const char* refusal = nullptr;
};

// Bytes waiting to be written to a non-blocking socket, bounded by kLinkMaxQueued: a frame that
// does not fit is refused whole, so the other end never sees part of one.
// Not thread-safe: one writer, one thread.
class LinkSendQueue {
 public:
  // [writer's thread] Appends one encoded frame; false (nothing queued) when it does not fit.
  bool push(std::string_view frameBytes);

  // [writer's thread] The bytes still to be written, oldest first.
  std::string_view pending() const { return std::string_view(bytes).substr(sent); }

  // [writer's thread] Marks the first count bytes of pending() as written.
  void consume(size_t count);

  bool empty() const { return sent == bytes.size(); }

 private:
  std::string bytes;
  size_t sent = 0;
};

}  // namespace quarn
