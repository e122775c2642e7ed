// Guards decodeWav: chunk walks that stay inside the bytes, the encodings, the 16-bit mono result.
#include "banks/wav_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/banks/support/wav_writer.h"

namespace quarn {
namespace {

using fixtures::dataChunk;
using fixtures::float32;
using fixtures::fmtChunk;
using fixtures::fmtExtensibleChunk;
using fixtures::pcm16;
using fixtures::pcm24;
using fixtures::RiffChunk;
using fixtures::riffFile;

// Expected output for a 16-bit level. Dividing such a level by a power of two is exact in float,
// so the tests can compare for equality instead of using a tolerance.
constexpr float q(int level) {
  return static_cast<float>(level / 32768.0);
}

struct DecodeCase {
  const char* name;
  std::vector<uint8_t> bytes;
  std::vector<float> samples;
  double sampleRate;
};

// The expected numbers fit scaling by 32767, rounding to a whole level and dividing by 32768. So
// 16384 gives 16383.5, which rounds to 16384 and 0.5, while -32768 gives -32767 and 32767 gives
// about 32766.00003, hence 32766. The stereo pair 32767 and -32768 averages to -0.5, scales to
// about -0.49998 and rounds to 0.
TEST(WavDecoder, DecodesEveryAcceptedLayoutToRequantizedMono) {
  // NaN serves as input alone; as an expected value it would fail, since NaN equals nothing.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The chunk cases pin which bytes count. A data chunk that declares 1000 bytes but has 6 still
  // yields three mono frames, and five bytes of 16-bit stereo yield one 4-byte frame with the last
  // byte dropped. A repeated fmt or data chunk replaces the earlier one rather than adding to it,
  // and the two kinds may come in either order.
  const std::vector<DecodeCase> cases = {
      {"16-bit mono rounds halves away from zero and never reaches -1",
       riffFile({fmtChunk(1, 1, 44100, 16), dataChunk(pcm16({16384, -32768, 32767, 0, 1, -1}))}),
       {0.5f, q(-32767), q(32766), 0.0f, q(1), q(-1)},
       44100},
      {"16-bit stereo is the mean of both channels",
       riffFile({fmtChunk(1, 2, 48000, 16), dataChunk(pcm16({32767, -32768, 16384, 0, 1000, 3000}))}),
       {0.0f, q(8192), q(2000)},
       48000},
      {"24-bit mono",
       riffFile({fmtChunk(1, 1, 96000, 24), dataChunk(pcm24({0x7FFFFF, -8388608, 0x400000, 256}))}),
       {q(32767), q(-32767), 0.5f, q(1)},
       96000},
      {"float mono is clamped and only a float below -1 gives -1",
       riffFile({fmtChunk(3, 1, 22050, 32), dataChunk(float32({1.0f, -1.5f, 0.25f, 2.0f, -1.0f}))}),
       {q(32767), -1.0f, 0.25f, q(32767), q(-32767)},
       22050},
      {"float NaN decodes as silence, infinities as full scale",
       riffFile({fmtChunk(3, 1, 48000, 32), dataChunk(float32({nan, inf, -inf}))}),
       {0.0f, q(32767), -1.0f},
       48000},
      {"extensible 24-bit PCM",
       riffFile({fmtExtensibleChunk(1, 1, 48000, 24), dataChunk(pcm24({0x400000}))}),
       {0.5f},
       48000},
      {"extensible float stereo",
       riffFile({fmtExtensibleChunk(3, 2, 48000, 32), dataChunk(float32({0.5f, 0.0f}))}),
       {0.25f},
       48000},
      {"data before fmt", riffFile({dataChunk(pcm16({16384})), fmtChunk(1, 1, 8000, 16)}), {0.5f}, 8000},
      {"the later of two data chunks wins",
       riffFile({fmtChunk(1, 1, 48000, 16), dataChunk(pcm16({1, 2, 3})), dataChunk(pcm16({16384}))}),
       {0.5f},
       48000},
      {"the later of two fmt chunks wins",
       riffFile({fmtChunk(1, 2, 11025, 16), fmtChunk(1, 1, 48000, 16), dataChunk(pcm16({16384, 0}))}),
       {0.5f, 0.0f},
       48000},
      {"odd-sized chunks are followed by their fill byte",
       riffFile({RiffChunk{"LIST", {1, 2, 3}, std::nullopt}, fmtChunk(1, 1, 48000, 16),
                 RiffChunk{"junk", {9}, std::nullopt}, dataChunk(pcm16({16384}))}),
       {0.5f},
       48000},
      {"a data chunk cut short decodes the whole frames that are there",
       riffFile({fmtChunk(1, 1, 48000, 16), RiffChunk{"data", pcm16({16384, 0, 7}), 1000u}}),
       {0.5f, 0.0f, q(7)},
       48000},
      {"a partial frame at the end is ignored",
       riffFile({fmtChunk(1, 2, 48000, 16), RiffChunk{"data", {0x00, 0x40, 0x00, 0x40, 0x11}, std::nullopt}}),
       {0.5f},
       48000},
      {"a header rate of 0 gives 48000",
       riffFile({fmtChunk(1, 1, 0, 16), dataChunk(pcm16({0}))}),
       {0.0f},
       48000},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // New for each case, so samples left by an earlier case cannot pass for a result.
    WavAudio audio;
    std::string message;
    // A refused case ends the whole test here, because ASSERT returns from the test body.
    ASSERT_TRUE(decodeWav(c.bytes, audio, message)) << message;
    EXPECT_EQ(audio.samples, c.samples);
    EXPECT_EQ(audio.sampleRate, c.sampleRate);
  }
}

// The full text is compared, so rewording a message in the decoder breaks these cases.
struct FailureCase {
  const char* name;
  std::vector<uint8_t> bytes;
  const char* message;
};

// Takes the bytes by value, so the caller's array stays whole. It cuts, or extends with zeros.
std::vector<uint8_t> withSize(std::vector<uint8_t> bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

// Some files are built to get past one check and fail at the next. Four bits per sample make a
// frame of 0 bytes and are reported as unreadable data, before the encoding is judged. The 64-bit
// float case has 8 data bytes, exactly one frame, and so gets as far as the encoding.
TEST(WavDecoder, RejectsWithTheMessageOfTheFirstFailingCheck) {
  const std::vector<uint8_t> valid = riffFile({fmtChunk(1, 1, 48000, 16), dataChunk(pcm16({1, 2, 3, 4}))});
  std::vector<uint8_t> rifx = valid;
  rifx[3] = 'X';
  std::vector<uint8_t> notWave = valid;
  // Bytes 8 to 11 hold the form type, after the id and the size.
  notWave[8] = 'A';
  // A file with a lone fmt chunk has 36 bytes and could fail as too short, as the 43-byte case
  // does. The padding brings it to 84, so that the missing data is what gets reported.
  const std::vector<uint8_t> padding(40, 0);
  // The size 0xFFFFFFF0 would move a 32-bit position 16 bytes backwards if the sum wrapped. An
  // oversized fmt chunk must leave no trace, so the channel count is still 0. Tag 65534 is 0xFFFE,
  // reported as it stands when an 18-byte chunk has no sub-format to read.
  const std::vector<FailureCase> cases = {
      {"43 bytes with the right magic", withSize(valid, 43), "not a RIFF/WAVE file"},
      {"empty input", {}, "not a RIFF/WAVE file"},
      {"RIFX", rifx, "not a RIFF/WAVE file"},
      {"no WAVE form type", notWave, "not a RIFF/WAVE file"},
      {"no data chunk", riffFile({fmtChunk(1, 1, 48000, 16), RiffChunk{"pad ", padding, std::nullopt}}),
       "no data chunk"},
      {"an empty data chunk",
       riffFile({fmtChunk(1, 1, 48000, 16), dataChunk({}), RiffChunk{"pad ", padding, {}}}), "no data chunk"},
      {"a later empty data chunk replaces a good one",
       riffFile({fmtChunk(1, 1, 48000, 16), dataChunk(pcm16({1, 2})), dataChunk({}),
                 RiffChunk{"pad ", {1, 2}, {}}}),
       "no data chunk"},
      {"a data header that ends exactly at the end of the file",
       riffFile({fmtChunk(1, 1, 48000, 16), RiffChunk{"pad ", {1, 2, 3, 4}, {}}, RiffChunk{"data", {}, 64u}}),
       "no data chunk"},
      {"an oversized chunk ends the walk before the data",
       riffFile(
           {fmtChunk(1, 1, 48000, 16), RiffChunk{"junk", {1, 2}, 0xFFFFFFF0u}, dataChunk(pcm16({1, 2}))}),
       "no data chunk"},
      {"an oversized fmt chunk has no effect",
       riffFile({dataChunk(pcm16({1, 2, 3, 4, 5, 6, 7, 8})),
                 RiffChunk{"fmt ", fmtChunk(1, 1, 48000, 16).data, 999u}}),
       "unsupported channel count 0"},
      {"no fmt chunk", riffFile({dataChunk(pcm16({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}))}),
       "unsupported channel count 0"},
      {"a fmt chunk shorter than 16 bytes is not a format",
       riffFile({RiffChunk{"fmt ", withSize(fmtChunk(1, 1, 48000, 16).data, 14), {}},
                 dataChunk(pcm16({1, 2, 3, 4}))}),
       "unsupported channel count 0"},
      {"three channels of a valid encoding",
       riffFile({fmtChunk(1, 3, 48000, 16), dataChunk(pcm16({1, 2, 3, 4, 5, 6}))}),
       "unsupported channel count 3"},
      {"bits below 8", riffFile({fmtChunk(1, 1, 48000, 4), dataChunk(pcm16({1, 2, 3, 4}))}),
       "empty or unreadable data chunk"},
      {"less data than one frame",
       riffFile({fmtChunk(1, 2, 48000, 24), dataChunk({1, 2, 3, 4, 5}), {"pad ", {}, {}}}),
       "empty or unreadable data chunk"},
      {"8-bit PCM", riffFile({fmtChunk(1, 1, 48000, 8), dataChunk(pcm16({1, 2, 3, 4}))}),
       "unsupported WAV format tag 1 / 8-bit"},
      {"64-bit float", riffFile({fmtChunk(3, 1, 48000, 64), dataChunk(pcm16({1, 2, 3, 4}))}),
       "unsupported WAV format tag 3 / 64-bit"},
      {"32-bit PCM", riffFile({fmtChunk(1, 1, 48000, 32), dataChunk(pcm16({1, 2, 3, 4}))}),
       "unsupported WAV format tag 1 / 32-bit"},
      {"extensible tag in a fmt chunk under 40 bytes",
       riffFile({fmtExtensibleChunk(1, 1, 48000, 24, 18), dataChunk(pcm24({1, 2}))}),
       "unsupported WAV format tag 65534 / 24-bit"},
      {"extensible with an unknown sub-format",
       riffFile({fmtExtensibleChunk(2, 1, 48000, 16), dataChunk(pcm16({1, 2}))}),
       "unsupported WAV format tag 2 / 16-bit"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    WavAudio audio;
    std::string message;
    EXPECT_FALSE(decodeWav(c.bytes, audio, message));
    EXPECT_EQ(message, c.message);
  }
}

// decodeWav writes to audio even when it returns false, so a caller must not take audio as
// unchanged after a failure. The header rate 0 becomes 48000, and the 8 data bytes are enough
// frames to reach the refusal of 8-bit samples.
TEST(WavDecoder, SetsTheHeaderRateBeforeRejectingTheEncoding) {
  WavAudio audio;
  std::string message;
  EXPECT_FALSE(decodeWav(riffFile({fmtChunk(1, 1, 0, 8), dataChunk(pcm16({1, 2, 3, 4}))}), audio, message));
  EXPECT_EQ(audio.sampleRate, 48000);
}

}  // namespace
}  // namespace quarn
