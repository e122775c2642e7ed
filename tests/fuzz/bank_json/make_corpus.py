#!/usr/bin/env python3
"""Writes the seed corpus of the bank JSON fuzzer: manifests, instrument and preset documents."""
import os

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
files = {
    "manifest.json": '{"format":"quarn-sound-pack/v1","id":"demo","version":"1","name":"Demo",'
                     '"assetTable":[{"id":"tone","path":"samples/tone.wav","sha256":"'
                     + "0" * 64 + '","bytes":46,"codec":"wav"}],'
                     '"instruments":[{"id":"keys","name":"Keys","document":"keys.json"}],'
                     '"kits":[],"presets":[{"id":"p","document":"p.json"}]}',
    "instrument.json": '{"format":"quarn-sampler-instrument/v1","zones":[{"id":"z","assetId":"tone",'
                       '"startFrame":2,"endFrame":1e3,"lowKey":59.5,"keyTracking":false,"trigger":"legato",'
                       '"loopMode":"forward","loopStartFrame":4,"loopEndFrame":8,"loopCrossfadeFrames":-1}]}',
    "preset.json": '{"params":{"tavisk.timing":0.25,"tavisk.seed":0x10,"x":nan,"y":-inf,"z":null}}',
    "escapes.json": '["\\u00e9\\uD83D\\uDE00\\uD800\\u0041\\uDC00","\\"\\\\\\/\\b\\f\\n\\r\\t",true,false]',
    "deep.json": "[" * 33 + "]" * 33,
    "duplicates.json": '{"a":1,"a":{"b":[{},[]]}, "c" : "\x01raw"}',
}
os.makedirs(here, exist_ok=True)
for name, text in files.items():
    with open(os.path.join(here, name), "w") as f:
        f.write(text)
