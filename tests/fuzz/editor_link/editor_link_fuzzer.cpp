// Any byte stream, cut into reads at places the input chooses, decodes to the same frames as the
// whole stream at once; feed never takes more than it is given; every frame is within the bound
// and of a type its reader takes; and each load or resize payload that parses encodes back to the
// same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "editor/editor_link.h"

namespace {

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

struct Outcome {
  std::vector<quarn::LinkFrame> frames;
  bool failed = false;
};

Outcome decode(quarn::LinkReader reader, std::string_view bytes, uint8_t pieceSeed) {
  quarn::LinkFrameDecoder decoder(reader);
  Outcome outcome;
  size_t at = 0;
  size_t step = pieceSeed == 0 ? bytes.size() : pieceSeed;
  while (at < bytes.size() && !decoder.failed()) {
    const size_t end = std::min(bytes.size(), at + step);
    const size_t taken = decoder.feed(bytes.data() + at, end - at);
    require(taken <= end - at);
    at += taken;
    if (decoder.hasFrame()) {
      quarn::LinkFrame frame = decoder.takeFrame();
      require(frame.payload.size() <= quarn::kLinkMaxPayload);
      const auto type = static_cast<uint8_t>(frame.type);
      require(reader == quarn::LinkReader::kHelper ? (type >= 1 && type <= 4)
                                                   : (type >= 0x81 && type <= 0x83));
      outcome.frames.push_back(std::move(frame));
    } else {
      require(taken > 0 || decoder.failed());
    }
    step = step % 7 + 1;
  }
  outcome.failed = decoder.failed();
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const uint8_t pieceSeed = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (const quarn::LinkReader reader : {quarn::LinkReader::kHelper, quarn::LinkReader::kPlugin}) {
    const Outcome whole = decode(reader, bytes, 0);
    const Outcome pieces = decode(reader, bytes, pieceSeed);
    require(whole.failed == pieces.failed);
    require(whole.frames.size() == pieces.frames.size());
    for (size_t i = 0; i < whole.frames.size(); ++i) {
      require(whole.frames[i].type == pieces.frames[i].type);
      require(whole.frames[i].payload == pieces.frames[i].payload);
      const quarn::LinkFrame& frame = whole.frames[i];
      if (frame.type == quarn::LinkFrameType::kLoad) {
        if (const auto load = quarn::parseLinkLoad(frame.payload)) {
          require(quarn::encodeLinkLoad(*load)->substr(quarn::kLinkHeaderSize) == frame.payload);
        }
      } else if (frame.type == quarn::LinkFrameType::kResize) {
        const auto resize = quarn::parseLinkResize(frame.payload);
        require(resize.has_value());
        require(quarn::encodeLinkResize(*resize).substr(quarn::kLinkHeaderSize) == frame.payload);
      }
    }
  }
  return 0;
}
