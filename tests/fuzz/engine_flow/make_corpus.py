#!/usr/bin/env python3
"""Writes the seed corpus of engine_flow_fuzz: a few event streams in the harness's format."""
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))


def header(rate, block, on=0, timing=255, velocity=128, seed=1):
    # rate and block-size table indices, then effect on (0 = on), timing, velocity, seed
    return bytes([rate, block, on, timing, velocity, seed])


def event(kind, channel, pitch, frame, value, frame_mode=0):
    # kind 0 note-on, 1 note-off, 2 note-off of a recent note, 3 parameter
    return bytes([kind << 6 | frame_mode << 4 | channel, pitch, frame, value])


def block(selector, events):
    return bytes([selector, len(events)]) + b"".join(events)


def chords(rng):
    out = header(0, 0)
    for _ in range(40):
        notes = [event(0, 0, 60 + i, 0, 100) for i in range(4)]
        offs = [event(2, 0, i, 200, 0) for i in range(4)]
        out += block(0, notes) + block(0, []) + block(0, offs)
    return out


def flood(rng):
    out = header(0, 1, timing=255)  # 32-frame blocks
    for _ in range(30):
        events = [event(0, rng.randrange(3), rng.randrange(128), rng.randrange(256), 90) for _ in range(64)]
        events += [event(2, 0, rng.randrange(4), 255, 0) for _ in range(32)]
        out += block(0, events)
    return out


def drums_at_96k(rng):
    out = header(3, 3, timing=255)  # 96 kHz, 256-frame blocks
    for _ in range(60):
        events = []
        for _ in range(8):
            events += [event(0, 9, 36 + rng.randrange(8), rng.randrange(250), 100), event(2, 0, 0, 255, 0, 1)]
        out += block(0, events)
    return out


def channels_and_parameters(rng):
    out = header(1, 0, velocity=255)
    for i in range(80):
        events = [event(0, ch, 64, rng.randrange(256), 70) for ch in (0, 1, 2, 15)]
        events += [event(3, i & 3, 0, rng.randrange(256), rng.randrange(256))]
        events += [event(2, 0, ch, 255, 0) for ch in range(2)]
        out += block(5, events)
    return out


def burst(rng):
    out = header(0, 0, timing=0)
    # 600 one-tick notes on one frame in one block, then silence
    events = []
    for i in range(300):
        events += [event(0, i % 16, i % 128, 10, 100), event(1, i % 16, i % 128, 11, 0)]
    out += bytes([0x80 | 0, len(events) // 8]) + b"".join(events)
    return out


def main():
    rng = random.Random(16)
    corpus = os.path.join(HERE, "corpus")
    os.makedirs(corpus, exist_ok=True)
    for make in (chords, flood, drums_at_96k, channels_and_parameters, burst):
        with open(os.path.join(corpus, make.__name__), "wb") as f:
            f.write(make(rng))


if __name__ == "__main__":
    main()
