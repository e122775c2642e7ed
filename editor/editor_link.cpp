/*
 * Turns link frames into bytes and back, for both ends of the socket. The encode functions build a
 * payload from little-endian fields and wrap it in the frame header; the parse functions read the
 * same fields in the same order through PayloadReader and refuse any bytes left over.
 * LinkFrameDecoder gathers a header first, judges it in checkHeader, and only then collects
 * payload bytes until the frame is complete. LinkSendQueue keeps encoded frames until the socket
 * has taken them, with sent marking how far into bytes the writing has come.
 */
#include "editor/editor_link.h"

#include <algorithm>

namespace quarn {

namespace {

// Parent window, width, height and the two text lengths: 24 bytes, which is a whole load payload
// when both texts are empty.
constexpr size_t kLoadFixedSize = 8 + 4 + 4 + 4 + 4;

void appendU32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
}

void appendU64(std::string& out, uint64_t value) {
  for (int shift = 0; shift < 64; shift += 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
}

// Starts at the last byte, the most significant one, so the result does not depend on the
// machine's byte order: 08 01 00 00 gives 0x0108. A count above 8 would shift the top bytes out.
uint64_t readLittleEndian(const unsigned char* bytes, size_t count) {
  uint64_t value = 0;
  for (size_t i = count; i > 0; --i) {
    value = (value << 8) | bytes[i - 1];
  }
  return value;
}

// Reads fixed fields and length-prefixed texts off the front of a payload.
struct PayloadReader {
  std::string_view rest;
  // Once false it stays false and later reads give zero or an empty text, so a parser can read all
  // its fields and test this once at the end.
  bool ok = true;

  uint64_t number(size_t count) {
    if (!ok || rest.size() < count) {
      ok = false;
      return 0;
    }
    const uint64_t value = readLittleEndian(reinterpret_cast<const unsigned char*>(rest.data()), count);
    rest.remove_prefix(count);
    return value;
  }
  std::string text() {
    const uint64_t length = number(4);
    // Compares with the bytes really left, so a length of 0xFFFFFFFF in a short payload fails
    // before anything is allocated for it.
    if (!ok || rest.size() < length) {
      ok = false;
      return {};
    }
    std::string value(rest.substr(0, length));
    rest.remove_prefix(length);
    return value;
  }
};

// Direction counts too: the helper refuses 0x81 and the plug-in refuses 1, just as both refuse a
// number outside the enum, which matches no case and reaches the last return.
bool typeIsKnown(uint8_t type, LinkReader reader) {
  switch (static_cast<LinkFrameType>(type)) {
    case LinkFrameType::kLoad:
    case LinkFrameType::kDeliver:
    case LinkFrameType::kResize:
    case LinkFrameType::kQuit:
      return reader == LinkReader::kHelper;
    case LinkFrameType::kMessage:
    case LinkFrameType::kLoaded:
    case LinkFrameType::kError:
      return reader == LinkReader::kPlugin;
  }
  return false;
}

// The payload lengths a type allows.
bool lengthFitsType(LinkFrameType type, uint32_t length) {
  switch (type) {
    case LinkFrameType::kLoad:
      // Only a lower bound, as the texts vary in length; parseLinkLoad later checks that they fill
      // the payload exactly.
      return length >= kLoadFixedSize;
    case LinkFrameType::kResize:
      return length == 8;
    case LinkFrameType::kQuit:
    case LinkFrameType::kLoaded:
      return length == 0;
    default:
      return true;
  }
}

}  // namespace

std::optional<std::string> encodeLinkFrame(LinkFrameType type, std::string_view payload) {
  if (payload.size() > kLinkMaxPayload) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(kLinkHeaderSize + payload.size());
  out.push_back(static_cast<char>(type));
  appendU32(out, static_cast<uint32_t>(payload.size()));
  out.append(payload);
  return out;
}

std::optional<std::string> encodeLinkLoad(const LinkLoad& load) {
  // Bounding each text first keeps the casts to 32 bits below exact. The sum of both texts and the
  // fixed fields is still left for encodeLinkFrame to check.
  if (load.uiRoot.size() > kLinkMaxPayload || load.pageAddress.size() > kLinkMaxPayload) {
    return std::nullopt;
  }
  std::string payload;
  appendU64(payload, load.parentWindow);
  appendU32(payload, load.width);
  appendU32(payload, load.height);
  appendU32(payload, static_cast<uint32_t>(load.uiRoot.size()));
  payload.append(load.uiRoot);
  appendU32(payload, static_cast<uint32_t>(load.pageAddress.size()));
  payload.append(load.pageAddress);
  return encodeLinkFrame(LinkFrameType::kLoad, payload);
}

std::string encodeLinkResize(LinkSize size) {
  std::string payload;
  appendU32(payload, size.width);
  appendU32(payload, size.height);
  // The payload is 8 bytes, far below the bound, so the optional holds a value.
  return *encodeLinkFrame(LinkFrameType::kResize, payload);
}

std::optional<LinkLoad> parseLinkLoad(std::string_view payload) {
  PayloadReader in{payload};
  LinkLoad load;
  load.parentWindow = in.number(8);
  load.width = static_cast<uint32_t>(in.number(4));
  load.height = static_cast<uint32_t>(in.number(4));
  load.uiRoot = in.text();
  load.pageAddress = in.text();
  if (!in.ok || !in.rest.empty()) {
    return std::nullopt;
  }
  return load;
}

std::optional<LinkSize> parseLinkResize(std::string_view payload) {
  PayloadReader in{payload};
  LinkSize size;
  size.width = static_cast<uint32_t>(in.number(4));
  size.height = static_cast<uint32_t>(in.number(4));
  if (!in.ok || !in.rest.empty()) {
    return std::nullopt;
  }
  return size;
}

// Runs once for each frame, when its last header byte is in. A refusal set here is not cleared by
// takeFrame, so the decoder stays stopped for good.
void LinkFrameDecoder::checkHeader() {
  const uint8_t type = header[0];
  payloadLength = static_cast<uint32_t>(readLittleEndian(header + 1, 4));
  if (!typeIsKnown(type, reader)) {
    refusal = "unknown frame type";
    return;
  }
  if (payloadLength > kLinkMaxPayload) {
    refusal = "frame too long";
    return;
  }
  frame.type = static_cast<LinkFrameType>(type);
  if (!lengthFitsType(frame.type, payloadLength)) {
    refusal = "frame length does not fit its type";
    return;
  }
  frame.payload.clear();
  // Grows with the bytes that arrive, not with what the header claims.
  frame.payload.reserve(std::min<size_t>(payloadLength, 64 * 1024));
  // A frame without payload has to be completed here: if the input ends with its header, the loop
  // in feed stops and would not mark it until more bytes came.
  complete = payloadLength == 0;
}

size_t LinkFrameDecoder::feed(const char* data, size_t size) {
  size_t taken = 0;
  while (taken < size && !complete && refusal == nullptr) {
    if (headerHave < kLinkHeaderSize) {
      // A header may arrive in pieces: with 3 bytes held and 10 offered, 2 are taken here and the
      // other 8 are left for the payload or the next frame.
      const size_t count = std::min(kLinkHeaderSize - headerHave, size - taken);
      std::copy_n(data + taken, count, header + headerHave);
      headerHave += count;
      taken += count;
      if (headerHave == kLinkHeaderSize) {
        checkHeader();
      }
      continue;
    }
    const size_t count = std::min<size_t>(payloadLength - frame.payload.size(), size - taken);
    frame.payload.append(data + taken, count);
    taken += count;
    complete = frame.payload.size() == payloadLength;
  }
  return taken;
}

LinkFrame LinkFrameDecoder::takeFrame() {
  LinkFrame out = std::move(frame);
  // A moved-from string has an unspecified value, so the frame goes back to its defaults. The
  // header bytes may stay, since they are overwritten before they are read again.
  frame = LinkFrame{};
  complete = false;
  headerHave = 0;
  payloadLength = 0;
  return out;
}

bool LinkSendQueue::push(std::string_view frameBytes) {
  // Only unwritten bytes count against the bound. They never exceed it, so this subtraction cannot
  // wrap.
  if (frameBytes.size() > kLinkMaxQueued - (bytes.size() - sent)) {
    return false;
  }
  if (sent > 0 && sent == bytes.size()) {
    bytes.clear();
    sent = 0;
  }
  bytes.append(frameBytes);
  return true;
}

// A view from pending() must not be used after this call or after push, as both can move or drop
// the bytes it points to.
void LinkSendQueue::consume(size_t count) {
  // A count larger than what is pending is cut down, so sent never passes the end of bytes; substr
  // in pending() would throw there.
  sent += std::min(count, bytes.size() - sent);
  // A small written front stays in place to save moving the rest: of 100 KiB held, 60 KiB written
  // moves nothing, while 64 KiB written drops that front and moves the other 36 KiB.
  if (sent == bytes.size()) {
    bytes.clear();
    sent = 0;
  } else if (sent >= 64 * 1024 && sent * 2 >= bytes.size()) {
    // Drops the written front once it is at least half of what is held.
    bytes.erase(0, sent);
    sent = 0;
  }
}

}  // namespace quarn
