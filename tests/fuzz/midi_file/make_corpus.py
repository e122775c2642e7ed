#!/usr/bin/env python3
"""Writes the seed corpus of the MIDI-file fuzzer: small valid Standard MIDI Files."""
import os
import shutil
import struct

here = os.path.dirname(os.path.abspath(__file__))
corpus = os.path.join(here, "corpus")
examples = os.path.join(here, "..", "..", "..", "examples")


def chunk(cid, data):
    return cid + struct.pack(">I", len(data)) + data


def smf(fmt, division, *tracks, header_extra=b""):
    head = chunk(b"MThd", struct.pack(">HHH", fmt, len(tracks), division) + header_extra)
    return head + b"".join(chunk(b"MTrk", t) for t in tracks)


def meta(delta, kind, data):
    return bytes([delta, 0xFF, kind, len(data)]) + data


EOT = b"\x00\xff\x2f\x00"

files = {
    "running_status.mid": smf(0, 96, b"\x00\x90\x3c\x64\x60\x3e\x50\x00\x40\x46\x30\x80\x3c\x40\x00\x3e\x40"
                                     b"\x00\xc5\x07\x10\x08\x00\xe1\x00\x40\x00\x90\x40\x00" + EOT),
    "tempo_in_later_track.mid": smf(
        1, 480,
        meta(0, 0x03, b"Song") + meta(0, 0x58, b"\x03\x02\x18\x08") + EOT,
        meta(0, 0x03, b"Lead") + b"\x00\x91\x3c\x64\x83\x60\x81\x3c\x00" + EOT,
        b"\x00\x92\x43\x50" + b"\x83\x60\xff\x51\x03\x06\x1a\x80" + b"\x00\x82\x43\x00" + EOT),
    "sysex_and_unknown_chunk.mid": smf(0, 120, b"\x00\xf0\x03\x7e\x7f\xf7\x00\xf7\x01\xf7\x00\xb0\x07\x64"
                                               b"\x00\xff\x01\x02hi" + EOT)
    + chunk(b"XTRA", b"\x01\x02\x03"),
    "long_header.mid": smf(1, 960, EOT, b"\x00\x90\x30\x01\x81\x00\x90\x30\x00" + EOT, header_extra=b"\xaa\xbb"),
    "empty_track.mid": smf(0, 1, EOT),
    "overlaps_and_gaps.mid": smf(0, 480, b"\x00\x90\x3c\x64\x10\x90\x3c\x50\x10\x80\x3c\x00\x10\x80\x3c\x00"
                                         b"\xff\xff\xff\x7f\x90\x3d\x10\x00\x80\x3d\x00" + EOT),
    "no_end_of_track.mid": smf(0, 480, b"\x00\x90\x3c\x64\x83\x60\x80\x3c\x00"),
}

os.makedirs(corpus, exist_ok=True)
for name, data in files.items():
    with open(os.path.join(corpus, name), "wb") as f:
        f.write(data)
for name in ("drum_groove.mid", "chord_progression.mid"):
    shutil.copyfile(os.path.join(examples, name), os.path.join(corpus, name))
