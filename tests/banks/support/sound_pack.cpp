/*
 * Builds a small sound pack in memory as paths with bytes, which writePack puts on disk and
 * zipEntries turns into archive entries. The manifest takes its hash and size from the same tone
 * bytes that are returned as the asset, so the two agree.
 */
#include "tests/banks/support/sound_pack.h"

#include "banks/bank_files.h"
#include "tests/banks/support/wav_writer.h"

namespace quarn::fixtures {

// Inserts id and path without JSON escaping, so they must hold no quotes or backslashes.
std::string assetEntry(const std::string& id, const std::string& path, const std::vector<uint8_t>& bytes) {
  return R"({"id":")" + id + R"(","path":")" + path + R"(","sha256":")" +
         sha256Hex(bytes.data(), bytes.size()) + R"(","bytes":)" + std::to_string(bytes.size()) + "}";
}

std::vector<PackFile> demoPack() {
  // Eight mono frames give 16 data bytes and a file of 60 bytes, which is the size the manifest
  // states.
  const std::vector<uint8_t> tone = wav16(1, 44100, {0, 4096, 8192, 16384, 8192, 4096, 0, -4096});
  const std::string manifest =
      R"({"format":"quarn-sound-pack/v1","id":"demo","version":"1.2","name":"Demo",)"
      R"("assetTable":[)" +
      assetEntry("tone", "samples/tone.wav", tone) +
      R"(],"instruments":[{"id":"keys","name":"Keys","document":"instruments/keys.json"}],)"
      R"("kits":[{"id":"drums","name":"Drums"}],)"
      R"("presets":[{"id":"bright","name":"Bright","instrument":"keys",)"
      R"("document":"presets/bright.json"}]})";
  // The zones meet between keys 59 and 60, and frame 2 of the tone is the sample 8192.
  const std::string keys = R"({"format":"quarn-sampler-instrument/v1","zones":[)"
                           R"({"id":"low","assetId":"tone","highKey":59},)"
                           R"({"id":"high","assetId":"tone","lowKey":60,"startFrame":2}]})";
  const std::string bright = R"({"params":{"tavisk.timing":0.25,"tavisk.seed":7}})";
  return {{"bank.json", bytesOf(manifest)},
          {"instruments/keys.json", bytesOf(keys)},
          {"presets/bright.json", bytesOf(bright)},
          {"samples/tone.wav", tone}};
}

void writePack(const std::string& folder, const std::vector<PackFile>& files) {
  for (const PackFile& file : files) {
    writeFile(folder + "/" + file.path, file.bytes);
  }
}

std::vector<ZipEntry> zipEntries(const std::string& prefix, const std::vector<PackFile>& files) {
  std::vector<ZipEntry> entries;
  for (const PackFile& file : files) {
    // The iterator pair keeps zero bytes, which a C string would end at.
    entries.push_back(
        {prefix + file.path, ZipEntryKind::kFile, std::string(file.bytes.begin(), file.bytes.end())});
  }
  return entries;
}

}  // namespace quarn::fixtures
