// The frame format between plug-in and editor helper: frames split across reads at any byte still
// come out whole and in order, a decoder never takes bytes past the frame it holds, and frames that
// are too long, of an unknown type, of the other direction or of a wrong length for their type are
// refused before their payload is read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/editor_link.h"

namespace quarn {
namespace {

// Feeds bytes in pieces of `piece` bytes, collecting every frame, as a non-blocking reader would.
std::vector<LinkFrame> decodeInPieces(LinkFrameDecoder& decoder, const std::string& bytes, size_t piece) {
  std::vector<LinkFrame> frames;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const size_t end = std::min(bytes.size(), at + piece);
    size_t used = at;
    while (used < end && !decoder.failed()) {
      used += decoder.feed(bytes.data() + used, end - used);
      if (decoder.hasFrame()) {
        frames.push_back(decoder.takeFrame());
      }
    }
  }
  return frames;
}

std::string header(uint8_t type, uint32_t length) {
  std::string out(1, static_cast<char>(type));
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<char>((length >> shift) & 0xFF));
  }
  return out;
}

// Guards: a header written big-endian or with another size, which the other end would misread.
TEST(EditorLink, HeaderIsTypeThenLittleEndianLength) {
  const std::string frame = *encodeLinkFrame(LinkFrameType::kMessage, "abc");
  EXPECT_EQ(frame, std::string("\x81\x03\x00\x00\x00"
                               "abc",
                               8));
}

// Guards: a load or resize field lost or swapped on its way through the link.
TEST(EditorLink, LoadAndResizeRoundTrip) {
  LinkLoad load;
  load.parentWindow = 0x1234567;
  load.width = 900;
  load.height = 640;
  load.uiRoot = "/bundle/Contents/Resources/ui";
  load.pageAddress = "quarn-ui://bundle-0123456789abcdef/index.html";
  const std::string bytes = *encodeLinkLoad(load) + encodeLinkResize({1000, 700});

  LinkFrameDecoder decoder(LinkReader::kHelper);
  const std::vector<LinkFrame> frames = decodeInPieces(decoder, bytes, bytes.size());
  ASSERT_EQ(frames.size(), 2u);
  ASSERT_EQ(frames[0].type, LinkFrameType::kLoad);
  const std::optional<LinkLoad> back = parseLinkLoad(frames[0].payload);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->parentWindow, load.parentWindow);
  EXPECT_EQ(back->width, 900u);
  EXPECT_EQ(back->height, 640u);
  EXPECT_EQ(back->uiRoot, load.uiRoot);
  EXPECT_EQ(back->pageAddress, load.pageAddress);
  ASSERT_EQ(frames[1].type, LinkFrameType::kResize);
  const std::optional<LinkSize> size = parseLinkResize(frames[1].payload);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 1000u);
  EXPECT_EQ(size->height, 700u);
  EXPECT_TRUE(decoder.atFrameBoundary());
}

// Guards: a load payload with a text length that runs past its end, or bytes left over, taken as
// valid (a path read out of bounds or cut short).
TEST(EditorLink, MalformedLoadPayloadsAreRefused) {
  LinkLoad load;
  load.parentWindow = 7;
  load.width = 1;
  load.height = 1;
  load.uiRoot = "/ui";
  load.pageAddress = "quarn-ui://x/index.html";
  const std::string payload = encodeLinkLoad(load)->substr(kLinkHeaderSize);
  ASSERT_TRUE(parseLinkLoad(payload));
  EXPECT_FALSE(parseLinkLoad(payload + "x"));
  EXPECT_FALSE(parseLinkLoad(payload.substr(0, payload.size() - 1)));
  std::string longText = payload;
  longText[16] = '\x7f';  // the UI root's length now claims more than is there
  EXPECT_FALSE(parseLinkLoad(longText));
  EXPECT_FALSE(parseLinkResize(std::string(7, '\0')));
}

// Guards: frames lost, merged or reordered when reads split them at arbitrary bytes.
TEST(EditorLink, FramesSplitAtEveryPieceSizeComeOutWhole) {
  std::string bytes;
  const std::vector<std::string> texts = {"", "{\"type\":\"quarn.ready\"}", std::string(70000, 'x'), "z"};
  for (const std::string& text : texts) {
    bytes += *encodeLinkFrame(LinkFrameType::kMessage, text);
  }
  bytes += *encodeLinkFrame(LinkFrameType::kLoaded, "");
  for (const size_t piece :
       {size_t{1}, size_t{2}, size_t{4}, size_t{5}, size_t{6}, size_t{4096}, bytes.size()}) {
    LinkFrameDecoder decoder(LinkReader::kPlugin);
    const std::vector<LinkFrame> frames = decodeInPieces(decoder, bytes, piece);
    ASSERT_EQ(frames.size(), texts.size() + 1) << "piece " << piece;
    for (size_t i = 0; i < texts.size(); ++i) {
      EXPECT_EQ(frames[i].type, LinkFrameType::kMessage);
      EXPECT_EQ(frames[i].payload, texts[i]) << "piece " << piece << " frame " << i;
    }
    EXPECT_EQ(frames.back().type, LinkFrameType::kLoaded);
    EXPECT_TRUE(decoder.atFrameBoundary());
  }
}

// Guards: a decoder that swallows the start of the next frame while one waits to be taken.
TEST(EditorLink, FeedStopsAtTheEndOfTheHeldFrame) {
  const std::string first = *encodeLinkFrame(LinkFrameType::kDeliver, "one");
  const std::string bytes = first + *encodeLinkFrame(LinkFrameType::kDeliver, "two");
  LinkFrameDecoder decoder(LinkReader::kHelper);
  EXPECT_EQ(decoder.feed(bytes.data(), bytes.size()), first.size());
  ASSERT_TRUE(decoder.hasFrame());
  EXPECT_EQ(decoder.feed(bytes.data() + first.size(), bytes.size() - first.size()), 0u);
  EXPECT_EQ(decoder.takeFrame().payload, "one");
  EXPECT_EQ(decoder.feed(bytes.data() + first.size(), bytes.size() - first.size()),
            bytes.size() - first.size());
  EXPECT_EQ(decoder.takeFrame().payload, "two");
}

// Guards: a header that claims more than the bound, an unknown type, a frame meant for the other
// end, or a wrong length for a fixed-size type, accepted (or its payload waited for).
TEST(EditorLink, BadHeadersAreRefusedAtOnce) {
  struct Case {
    LinkReader reader;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {LinkReader::kPlugin, header(0x81, kLinkMaxPayload + 1)},
      {LinkReader::kHelper, header(0x02, 0xFFFFFFFFu)},
      {LinkReader::kHelper, header(0x00, 0)},
      {LinkReader::kHelper, header(0x7F, 1)},
      {LinkReader::kHelper, header(0x81, 1)},  // a message, which only the plug-in takes
      {LinkReader::kPlugin, header(0x02, 1)},  // a deliver, which only the helper takes
      {LinkReader::kHelper, header(0x03, 7)},  // resize is 8 bytes
      {LinkReader::kHelper, header(0x04, 1)},  // quit is empty
      {LinkReader::kPlugin, header(0x82, 1)},  // loaded is empty
      {LinkReader::kHelper, header(0x01, 3)},  // shorter than a load's fixed fields
  };
  for (const Case& c : cases) {
    LinkFrameDecoder decoder(c.reader);
    const std::string bytes = c.bytes + "more";
    EXPECT_EQ(decoder.feed(bytes.data(), bytes.size()), kLinkHeaderSize);
    EXPECT_TRUE(decoder.failed());
    EXPECT_STRNE(decoder.error(), "");
    EXPECT_FALSE(decoder.hasFrame());
    EXPECT_EQ(decoder.feed(bytes.data(), bytes.size()), 0u);
  }
}

// Guards: a frame at the bound refused, or one past it encoded.
TEST(EditorLink, TheBoundItselfIsAllowed) {
  const std::string big(kLinkMaxPayload, 'a');
  const std::optional<std::string> frame = encodeLinkFrame(LinkFrameType::kMessage, big);
  ASSERT_TRUE(frame);
  EXPECT_FALSE(encodeLinkFrame(LinkFrameType::kMessage, big + "a"));
  LinkFrameDecoder decoder(LinkReader::kPlugin);
  EXPECT_EQ(decodeInPieces(decoder, *frame, 1 << 16).size(), 1u);

  LinkSendQueue queue;
  EXPECT_TRUE(queue.push(*frame));
  EXPECT_FALSE(queue.push(*encodeLinkFrame(LinkFrameType::kLoaded, "")));
}

// Guards: a send queue that loses, repeats or reorders bytes across partial writes, or grows past
// its bound and then takes part of a frame.
TEST(EditorLink, SendQueueKeepsOrderAcrossPartialWrites) {
  LinkSendQueue queue;
  std::string expected;
  std::string written;
  for (int i = 0; i < 200; ++i) {
    const std::string frame = *encodeLinkFrame(LinkFrameType::kDeliver, std::string(1000 + i, 'a' + i % 26));
    ASSERT_TRUE(queue.push(frame));
    expected += frame;
    const std::string_view pending = queue.pending();
    const size_t count = std::min<size_t>(pending.size(), 777);
    written.append(pending.substr(0, count));
    queue.consume(count);
  }
  while (!queue.empty()) {
    written.append(queue.pending());
    queue.consume(queue.pending().size());
  }
  EXPECT_EQ(written, expected);

  const std::string half(kLinkMaxQueued / 2 + 1, 'h');
  EXPECT_TRUE(queue.push(half));
  EXPECT_FALSE(queue.push(half));
  EXPECT_EQ(queue.pending().size(), half.size());
  queue.consume(half.size());
  EXPECT_TRUE(queue.push(half));
}

}  // namespace
}  // namespace quarn
