// Builders of Standard MIDI File bytes for the host's MIDI-file tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace quarn::test {

using Bytes = std::vector<std::uint8_t>;

inline void appendBig(Bytes& out, std::uint32_t value, int size) {
  for (int i = size - 1; i >= 0; --i) {
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
}

// A chunk: four-letter id, big-endian length, body.
inline Bytes chunk(const std::string& id, const Bytes& body) {
  Bytes out(id.begin(), id.end());
  appendBig(out, static_cast<std::uint32_t>(body.size()), 4);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline Bytes header(std::uint16_t format, std::uint16_t tracks, std::uint16_t division) {
  Bytes body;
  appendBig(body, format, 2);
  appendBig(body, tracks, 2);
  appendBig(body, division, 2);
  return chunk("MThd", body);
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

// A whole file: header and one MTrk chunk per track body.
inline Bytes smf(std::uint16_t format, std::uint16_t division, std::initializer_list<Bytes> tracks) {
  Bytes out = header(format, static_cast<std::uint16_t>(tracks.size()), division);
  for (const Bytes& t : tracks) {
    const Bytes c = chunk("MTrk", t);
    out.insert(out.end(), c.begin(), c.end());
  }
  return out;
}

// Delta 0, end of track.
inline const Bytes kEndOfTrack = {0x00, 0xFF, 0x2F, 0x00};

}  // namespace quarn::test
