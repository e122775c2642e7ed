#!/usr/bin/env python3
"""Writes the seed corpus of the WAV fuzzer: small valid and near-valid files."""
import os
import struct

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def chunk(cid, data, declared=None):
    size = len(data) if declared is None else declared
    return cid + struct.pack("<I", size) + data + (b"\0" if len(data) % 2 else b"")


def riff(*chunks):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def fmt(tag, channels, rate, bits):
    align = channels * (bits // 8)
    return chunk(b"fmt ", struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits))


def fmt_ext(sub, channels, rate, bits):
    align = channels * (bits // 8)
    data = struct.pack("<HHIIHHHHIH", 0xFFFE, channels, rate, rate * align, align, bits, 22, bits, 0, sub)
    return chunk(b"fmt ", data + b"\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71")


pcm16 = struct.pack("<8h", 0, 16384, -32768, 32767, 1, -1, 1000, -1000)
pcm24 = b"".join(struct.pack("<i", v)[:3] for v in (0, 0x400000, -8388608, 0x7FFFFF))
floats = struct.pack("<4f", 0.0, 0.5, -1.5, 1.0)

files = {
    "mono16.wav": riff(fmt(1, 1, 44100, 16), chunk(b"data", pcm16)),
    "stereo16.wav": riff(fmt(1, 2, 48000, 16), chunk(b"data", pcm16)),
    "mono24.wav": riff(fmt(1, 1, 96000, 24), chunk(b"data", pcm24)),
    "float32.wav": riff(fmt(3, 1, 22050, 32), chunk(b"data", floats)),
    "extensible24.wav": riff(fmt_ext(1, 2, 48000, 24), chunk(b"data", pcm24)),
    "odd_chunks.wav": riff(chunk(b"LIST", b"abc"), chunk(b"data", pcm16), fmt(1, 1, 0, 16)),
    "truncated.wav": riff(fmt(1, 1, 48000, 16), chunk(b"data", pcm16, 4096)),
    "pcm8.wav": riff(fmt(1, 1, 8000, 8), chunk(b"data", pcm16)),
}
os.makedirs(here, exist_ok=True)
for name, data in files.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
