#!/usr/bin/env python3
"""Drives Ardour 7 (Debian's "ardour" package) headless as a VST3 host for tests.

Two operations, each in a fresh temporary folder that serves as HOME (Ardour keeps its configuration and
plug-in scan cache there), removed afterwards:

  scan BUNDLE
      runs ardour-vst3-scanner on a copy of the bundle and prints what it found:
        factory <vendor> <url> <email>
        classes <count>                      (all classes of the factory)
        class <index> <name> <category>      (classes the host takes as plug-ins)
        skipped <category>                   (other classes, e.g. the edit controller)
        bus <media> <direction> <type> <count>
        cache <key>=<value> ...              (the host's cache entry for the plug-in)

  play BUNDLE PLUGIN [--param ID=NORMALIZED]... [--note TIME,PITCH,VELOCITY,LENGTH]...
       [--cc TIME,CHANNEL,CONTROLLER,VALUE]...
      plays the notes and control changes (times and lengths in samples) through the plug-in in a
      session on the Dummy backend, records the plug-in's output on a second track and prints:
        plugin <name> <maker> <category> <unique id>
        port in|out <index> <name>
        param <id> <index> <name> <lower> <upper>
        set <id> <normalized> <plain>
        value <index> <plain>                     (each parameter as the host holds it before playing)
        host <sample rate> <block size> <samples per tick>
        in <time> <pitch> <velocity> <length>     (the notes as placed in the host's MIDI region)
        out <time> <pitch> <velocity> <length>    (the notes the plug-in sent, as recorded)
        cc <time> <channel> <controller> <value>  (the control changes as placed in the region)

From Python, play_and_save plays as `play` does in a session folder the caller keeps, and saves the
session afterwards; reopen_and_play loads that session in a new host process, plays its notes once
from the start through the plug-in as the session restores it, and saves it again. saved_chunk,
parse_state_blob and remove_host_parameter_copies read and edit what the host saved for the plug-in.

Fields are separated by tabs. The host keeps MIDI in ticks of 1/1920 quarter note (12.5 samples at
120 bpm and 48 kHz), so recorded times are exact only to one tick. Every run has a time limit, and a
missing host, a plug-in the host cannot find or a failed session ends in ArdourError (exit status 1)
with a one-line reason; a host that dies is reported with its exit status and the step it was in.
"""

import argparse
import base64
import ctypes
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Sequence, Tuple

ARDOUR_LUA = os.environ.get("ARDOUR_LUA", "ardour7-lua")
ARDOUR_LIBDIR = os.environ.get("ARDOUR_LIBDIR", "/usr/lib/ardour7")
SCANNER = os.path.join(ARDOUR_LIBDIR, "ardour-vst3-scanner")
HERE = os.path.dirname(os.path.abspath(__file__))
SESSION_SCRIPT = os.path.join(HERE, "ardour_session.lua")
SEED_SCRIPT = os.path.join(HERE, "seed_notes.lua")
THREADS_SCRIPT = os.path.join(HERE, "ardour_threads.lua")

SCAN_TIMEOUT = 20.0
PLAY_TIMEOUT = 25.0
PRESET_LABEL = "realhost"

_PR_SET_PDEATHSIG = 1


class ArdourError(RuntimeError):
    """The host is missing, refused the bundle or plug-in, or did not finish in time."""


@dataclass(frozen=True)
class Note:
    time: int  # samples from the session start
    pitch: int
    velocity: int  # 1..127
    length: int  # samples


@dataclass(frozen=True)
class ControlChange:
    time: int  # samples from the session start
    channel: int  # 0..15
    controller: int  # 0..127
    value: int  # 0..127


@dataclass
class ScanResult:
    factory: Tuple[str, str, str] = ("", "", "")
    class_count: int = 0
    classes: List[Tuple[int, str, str]] = field(default_factory=list)
    skipped: List[str] = field(default_factory=list)
    buses: List[Tuple[str, str, str, int]] = field(default_factory=list)
    cache: Dict[str, str] = field(default_factory=dict)
    log: str = ""


@dataclass
class PlayResult:
    plugin: Tuple[str, str, str, str] = ("", "", "", "")
    ports: List[Tuple[str, int, str]] = field(default_factory=list)
    params: Dict[int, Tuple[int, str, float, float]] = field(default_factory=dict)
    applied: Dict[int, Tuple[float, float]] = field(default_factory=dict)
    values: Dict[int, float] = field(default_factory=dict)  # plain values by index, as the host holds them
    sample_rate: int = 0
    block_size: int = 0
    tick_samples: float = 0.0
    inputs: List[Note] = field(default_factory=list)
    outputs: List[Note] = field(default_factory=list)
    controls: List[ControlChange] = field(default_factory=list)  # as placed in the host's MIDI region


def require_ardour() -> str:
    """The ardour7-lua executable; ArdourError when the host is not installed."""
    lua = shutil.which(ARDOUR_LUA)
    if lua is None or not os.access(SCANNER, os.X_OK):
        raise ArdourError(
            "Ardour 7 is not installed (need %s and %s): install Debian's 'ardour' package"
            % (ARDOUR_LUA, SCANNER))
    return lua


def _host_env(home: str, vst3_dir: str) -> Dict[str, str]:
    env = dict(os.environ)
    for name in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "ARDOUR_CONFIG_PATH",
                 "ARDOUR_DATA_PATH", "ARDOUR_DLL_PATH"):
        env.pop(name, None)
    env.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "VST3_PATH": vst3_dir,
        "LC_ALL": "C",
    })
    # The scanner is not wrapped like ardour7-lua, which sets the library path itself.
    env["LD_LIBRARY_PATH"] = os.pathsep.join(p for p in (ARDOUR_LIBDIR, env.get("LD_LIBRARY_PATH")) if p)
    return env


def _die_with_parent() -> None:
    """In the child before exec: the kernel kills it when the driver dies (a test runner's own timeout)."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)
    except (AttributeError, OSError):
        pass


def _run(argv: Sequence[str], env: Dict[str, str], cwd: str, timeout: float, what: str) -> Tuple[int, str]:
    """Runs argv in its own process group, output merged; kills the whole group when time runs out or
    the driver is interrupted."""
    with subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, start_new_session=True,
                          preexec_fn=_die_with_parent) as proc:
        try:
            out, _ = proc.communicate(timeout=timeout)
        except BaseException as error:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.communicate()
            if isinstance(error, subprocess.TimeoutExpired):
                raise ArdourError("%s did not finish within %.0f s" % (what, timeout)) from None
            raise
    return proc.returncode, out.decode("utf-8", "replace")


def _tail(text: str, lines: int = 15) -> str:
    return "\n".join(text.strip().splitlines()[-lines:])


def _stage_bundle(bundle: str, home: str) -> Tuple[str, str]:
    """Copies the bundle into a folder of its own, so that the host sees this bundle and nothing else,
    and a rebuild during the run cannot change it."""
    bundle = os.path.abspath(bundle.rstrip("/"))
    if not bundle.endswith(".vst3") or not os.path.isdir(bundle):
        raise ArdourError("not a VST3 bundle folder: %s" % bundle)
    vst3_dir = os.path.join(home, "vst3")
    staged = os.path.join(vst3_dir, os.path.basename(bundle))
    shutil.copytree(bundle, staged, symlinks=True)
    # The host trusts its scan cache only for a module strictly older, in whole seconds, than the cache
    # entry; a bundle built in the second before the scan would be dropped as not scanned. The copy
    # is dated back so that the scan about to be made is always taken.
    dated = time.time() - 60
    for folder, _, files in os.walk(staged):
        for name in files + [""]:
            path = os.path.join(folder, name) if name else folder
            if not os.path.islink(path):
                os.utime(path, (dated, dated))
    return vst3_dir, staged


_CLASS = re.compile(r"Class: (\d+) '(.*)' '(.*)'$")
_BUS = re.compile(r"media: (\w+) dir: (\w+) type: (\w+) n_busses: (\d+)$")


def _scan(staged: str, env: Dict[str, str], home: str, timeout: float) -> ScanResult:
    code, log = _run([SCANNER, "-v", "-f", staged], env, home, timeout, "ardour-vst3-scanner")
    result = ScanResult(log=log)
    for line in log.splitlines():
        text = line.strip()
        if text.startswith("[Info]: "):
            text = text[len("[Info]: "):]
        if text.startswith("VST3: "):
            text = text[len("VST3: "):]
        factory = re.match(r"FactoryInfo: '(.*)' '(.*)' '(.*)'$", text)
        count = re.match(r"Class count: (\d+)$", text)
        klass = _CLASS.match(text)
        bus = _BUS.match(text)
        if factory:
            result.factory = factory.groups()
        elif count:
            result.class_count = int(count.group(1))
        elif klass:
            result.classes.append((int(klass.group(1)), klass.group(2), klass.group(3)))
        elif text.startswith("Skipping non-effect class: "):
            result.skipped.append(text[len("Skipping non-effect class: "):])
        elif bus:
            media, direction, kind, n = bus.groups()
            result.buses.append((media, direction, kind, int(n)))
    cache_dir = os.path.join(home, ".cache", "ardour7", "vst")
    entries = sorted(os.listdir(cache_dir)) if os.path.isdir(cache_dir) else []
    for entry in entries:
        if entry.endswith(".v3i"):
            info = ElementTree.parse(os.path.join(cache_dir, entry)).getroot().find("VST3Info")
            if info is not None:
                result.cache = dict(info.attrib)
                break
    if code != 0 or not result.cache:
        raise ArdourError("ardour-vst3-scanner found no plug-in in %s (status %d):\n%s"
                          % (os.path.basename(staged), code, _tail(log)))
    return result


def scan(bundle: str, timeout: float = SCAN_TIMEOUT) -> ScanResult:
    """What ardour-vst3-scanner reports for the bundle, and the cache entry it writes."""
    require_ardour()
    with tempfile.TemporaryDirectory(prefix="realhost-") as home:
        vst3_dir, staged = _stage_bundle(bundle, home)
        return _scan(staged, _host_env(home, vst3_dir), home, timeout)


def _config_line(*fields) -> str:
    text = "\t".join(str(f) for f in fields)
    if "\n" in text or "\r" in text:
        raise ArdourError("config values must not contain line breaks")
    return text + "\n"


def state_blob(class_id: str, component: bytes) -> bytes:
    """The host's form of a plug-in's saved state, as in a .vstpreset file and, base64-encoded, in the
    `<chunk>` of a session file: "VST3", format version 1, the class id as 32 hexadecimal digits, the
    offset of the chunk list, the component's getState bytes, then the list ("List", a count and, for
    each chunk, its 4-byte id, offset and size)."""
    if len(class_id) != 32:
        raise ArdourError("a class id has 32 hexadecimal digits: %r" % class_id)
    header = 4 + 4 + 32 + 8
    listing = b"List" + struct.pack("<i", 1) + b"Comp" + struct.pack("<qq", header, len(component))
    return b"VST3" + struct.pack("<i", 1) + class_id.encode("ascii") + \
        struct.pack("<q", header + len(component)) + component + listing


def parse_state_blob(blob: bytes) -> Tuple[str, Dict[str, bytes]]:
    """The class id and the chunks (by id: "Comp" for the component, "Cont" for the controller) of a
    blob in the form state_blob writes."""
    if len(blob) < 48 or blob[:4] != b"VST3":
        raise ArdourError("not a VST3 state blob (%d bytes)" % len(blob))
    class_id = blob[8:40].decode("ascii", "replace")
    (list_at,) = struct.unpack_from("<q", blob, 40)
    if list_at < 48 or list_at + 8 > len(blob) or blob[list_at:list_at + 4] != b"List":
        raise ArdourError("the VST3 state blob has no chunk list at %d" % list_at)
    (count,) = struct.unpack_from("<i", blob, list_at + 4)
    chunks = {}
    for i in range(count):
        at = list_at + 8 + 20 * i
        if at + 20 > len(blob):
            raise ArdourError("the VST3 state blob's chunk list is cut short")
        offset, size = struct.unpack_from("<qq", blob, at + 4)
        if offset < 0 or size < 0 or offset + size > list_at:
            raise ArdourError("a chunk of the VST3 state blob lies outside it")
        chunks[blob[at:at + 4].decode("ascii", "replace")] = blob[offset:offset + size]
    return class_id, chunks


def play(bundle: str, plugin: str, notes: Sequence[Note], params: Optional[Dict[int, float]] = None,
         sample_rate: int = 48000, timeout: float = PLAY_TIMEOUT, controls: Sequence[ControlChange] = (),
         preset: Optional[Tuple[str, str, bytes]] = None) -> PlayResult:
    """Plays the notes and control changes through the plug-in in a headless session and returns what
    it sent out.

    params maps VST3 parameter ids to normalized values; they are set before the transport starts.
    preset is as for play_and_save."""
    return _play(bundle, plugin, notes, params, sample_rate, timeout, None, False, preset, controls)


def play_and_save(bundle: str, plugin: str, session: str, notes: Sequence[Note],
                  params: Optional[Dict[int, float]] = None, preset: Optional[Tuple[str, str, bytes]] = None,
                  sample_rate: int = 48000, timeout: float = PLAY_TIMEOUT) -> PlayResult:
    """As play, in a new session in the folder `session` (which must not exist yet), saved after the
    pass; the folder stays for reopen_and_play.

    preset is (vendor, plug-in name, blob in the form state_blob writes): the host finds it among the
    plug-in's presets and loads it into the plug-in before the parameters are set."""
    if os.path.exists(session):
        raise ArdourError("the session folder exists already: %s" % session)
    return _play(bundle, plugin, notes, params, sample_rate, timeout, session, False, preset)


def reopen_and_play(bundle: str, plugin: str, session: str, sample_rate: int = 48000,
                    timeout: float = PLAY_TIMEOUT) -> PlayResult:
    """Loads the session that play_and_save (or an earlier reopen_and_play) left in `session` in a new
    host process, plays its notes through the plug-in as the session restores it, once from the start,
    and saves the session again. Only the notes this run records are returned as outputs."""
    if not os.path.isfile(session_file(session)):
        raise ArdourError("no saved session in %s" % session)
    return _play(bundle, plugin, (), None, sample_rate, timeout, session, True)


def session_file(session: str) -> str:
    """The session file of a session folder made by play_and_save."""
    return os.path.join(session, "realhost.ardour")


_PLUGIN_ENTRY = re.compile(r'<Processor id="[^"]*" [^>]*type="vst3"[^>]*>.*?</Processor>', re.S)


def _plugin_entries(session: str) -> List[ElementTree.Element]:
    root = ElementTree.parse(session_file(session)).getroot()
    return [p for p in root.iter("Processor") if p.get("type") == "vst3"]


def saved_chunk(session: str) -> bytes:
    """The state blob the host saved for the session's one VST3 plug-in (its `<chunk>`, base64)."""
    entries = _plugin_entries(session)
    if len(entries) != 1:
        raise ArdourError("the saved session has %d VST3 plug-ins instead of one" % len(entries))
    chunk = entries[0].find("vst3/chunk")
    if chunk is None or not (chunk.text or "").strip():
        raise ArdourError("the host saved no chunk for the plug-in")
    return base64.b64decode(chunk.text.strip(), validate=True)


def remove_host_parameter_copies(session: str) -> int:
    """Removes the host's own copies of the plug-in's parameter values from the session file: the
    `<Port id= value=>` entries beside the chunk and the `<Controllable ... value=>` entries of the
    plug-in's controls. The rest of the file stays as the host wrote it. Returns how many were removed."""
    path = session_file(session)
    with open(path, encoding="utf-8") as f:
        text = f.read()
    entries = list(_PLUGIN_ENTRY.finditer(text))
    if len(entries) != 1:
        raise ArdourError("the saved session has %d VST3 plug-ins instead of one" % len(entries))
    entry = entries[0]
    stripped, count = re.subn(r'\n[ \t]*<(?:Port|Controllable) [^>]*/>', "", entry.group(0))
    with open(path, "w", encoding="utf-8") as f:
        f.write(text[:entry.start()] + stripped + text[entry.end():])
    left = [c.tag for c in _plugin_entries(session)[0].iter() if c.tag in ("Port", "Controllable")]
    if left:
        raise ArdourError("the session file still holds the host's parameter copies: %s" % left)
    return count


def _play(bundle: str, plugin: str, notes: Sequence[Note], params: Optional[Dict[int, float]],
          sample_rate: int, timeout: float, session: Optional[str], reopen: bool,
          preset: Optional[Tuple[str, str, bytes]] = None,
          controls: Sequence[ControlChange] = ()) -> PlayResult:
    lua = require_ardour()
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="realhost-") as home:
        vst3_dir, staged = _stage_bundle(bundle, home)
        env = _host_env(home, vst3_dir)
        _scan(staged, env, home, min(timeout, SCAN_TIMEOUT))

        scripts = os.path.join(home, ".config", "ardour7", "scripts")
        os.makedirs(scripts)
        shutil.copy(SEED_SCRIPT, scripts)
        if preset:
            # Where the host looks for a plug-in's presets in the user's home.
            vendor, name, blob = preset
            presets = os.path.join(home, ".vst3", "presets", vendor, name)
            os.makedirs(presets)
            with open(os.path.join(presets, PRESET_LABEL + ".vstpreset"), "wb") as f:
                f.write(blob)

        remaining = max(1.0, timeout - (time.monotonic() - started))
        config = os.path.join(home, "config.txt")
        result_path = os.path.join(home, "result.txt")
        with open(config, "w", encoding="utf-8") as f:
            folder = os.path.abspath(session) if session else os.path.join(home, "session")
            f.write(_config_line("session", folder))
            if reopen:
                f.write(_config_line("reopen"))
            if session:
                f.write(_config_line("save"))
            if preset:
                f.write(_config_line("preset", PRESET_LABEL))
            f.write(_config_line("plugin", plugin))
            f.write(_config_line("rate", int(sample_rate)))
            # The script's own limit comes first, so a stuck wait ends with a message, not a kill.
            f.write(_config_line("timeout", "%.1f" % max(1.0, remaining - 5.0)))
            for pid, value in sorted((params or {}).items()):
                f.write(_config_line("param", int(pid), repr(float(value))))
            for n in notes:
                f.write(_config_line("note", int(n.time), int(n.pitch), int(n.velocity), int(n.length)))
            for c in controls:
                f.write(_config_line("cc", int(c.time), int(c.channel), int(c.controller), int(c.value)))
        env["REALHOST_CONFIG"] = config
        env["REALHOST_RESULT"] = result_path

        return _parse_play(run_session_script(lua, SESSION_SCRIPT, env, home, remaining, result_path,
                                              "session failed", "finishing"))


def run_session_script(lua: str, script: str, env: Dict[str, str], home: str, timeout: float, result_path: str,
                       failed: str, finishing: str) -> List[List[str]]:
    """Runs a session script under ardour7-lua and answers the tab-separated lines of its result file.

    The script's own "error" line ends in ArdourError("<failed>: <reason>"); a script that ends without
    its "done" line is reported with its exit status and last stage ("... before <finishing>")."""
    code, log = _run([lua, script], dict(env, REALHOST_THREADS_SCRIPT=THREADS_SCRIPT), home, timeout,
                     "ardour7-lua")
    lines = []
    if os.path.exists(result_path):
        with open(result_path, encoding="utf-8") as f:
            lines = [line.rstrip("\n").split("\t") for line in f]
    errors = [line[1] for line in lines if line[0] == "error" and len(line) > 1]
    if errors:
        raise ArdourError("%s: %s" % (failed, errors[0]))
    if code != 0 or not lines or lines[-1] != ["done"]:
        # The host's own output is block-buffered, so its tail may stop well before a crash; the
        # script's last stage says how far it got.
        stages = [line[1] for line in lines if line[0] == "stage" and len(line) > 1]
        raise ArdourError("ardour7-lua ended with status %d before %s (last stage: %s):\n%s"
                          % (code, finishing, stages[-1] if stages else "none", _tail(log)))
    return lines


def _parse_play(lines: List[List[str]]) -> PlayResult:
    result = PlayResult()
    for f in lines:
        kind = f[0]
        if kind == "plugin":
            result.plugin = (f[1], f[2], f[3], f[4])
        elif kind == "port":
            result.ports.append((f[1], int(f[2]), f[3]))
        elif kind == "param":
            result.params[int(f[1])] = (int(f[2]), f[3], float(f[4]), float(f[5]))
        elif kind == "set":
            result.applied[int(f[1])] = (float(f[2]), float(f[3]))
        elif kind == "value":
            result.values[int(f[1])] = float(f[2])
        elif kind == "host":
            result.sample_rate, result.block_size, result.tick_samples = int(f[1]), int(f[2]), float(f[3])
        elif kind in ("in", "out"):
            note = Note(int(f[1]), int(f[2]), int(f[3]), int(f[4]))
            (result.inputs if kind == "in" else result.outputs).append(note)
        elif kind == "cc":
            result.controls.append(ControlChange(int(f[1]), int(f[2]), int(f[3]), int(f[4])))
    return result


def _print_scan(result: ScanResult) -> None:
    print("factory\t%s\t%s\t%s" % result.factory)
    print("classes\t%d" % result.class_count)
    for index, name, category in result.classes:
        print("class\t%d\t%s\t%s" % (index, name, category))
    for category in result.skipped:
        print("skipped\t%s" % category)
    for bus in result.buses:
        print("bus\t%s\t%s\t%s\t%d" % bus)
    print("cache\t" + "\t".join("%s=%s" % kv for kv in sorted(result.cache.items())))


def _print_play(result: PlayResult) -> None:
    print("plugin\t%s\t%s\t%s\t%s" % result.plugin)
    for port in result.ports:
        print("port\t%s\t%d\t%s" % port)
    for pid, (index, name, lower, upper) in sorted(result.params.items()):
        print("param\t%d\t%d\t%s\t%g\t%g" % (pid, index, name, lower, upper))
    for pid, (normalized, plain) in sorted(result.applied.items()):
        print("set\t%d\t%r\t%r" % (pid, normalized, plain))
    for index, plain in sorted(result.values.items()):
        print("value\t%d\t%r" % (index, plain))
    print("host\t%d\t%d\t%g" % (result.sample_rate, result.block_size, result.tick_samples))
    for kind, notes in (("in", result.inputs), ("out", result.outputs)):
        for n in notes:
            print("%s\t%d\t%d\t%d\t%d" % (kind, n.time, n.pitch, n.velocity, n.length))
    for c in result.controls:
        print("cc\t%d\t%d\t%d\t%d" % (c.time, c.channel, c.controller, c.value))


def _cc_arg(text: str) -> ControlChange:
    try:
        return ControlChange(*(int(v) for v in text.split(",")))
    except (TypeError, ValueError):
        raise argparse.ArgumentTypeError("expected TIME,CHANNEL,CONTROLLER,VALUE, got %r" % text) from None


def _param_arg(text: str) -> Tuple[int, float]:
    try:
        pid, value = text.split("=", 1)
        return int(pid), float(value)
    except ValueError:
        raise argparse.ArgumentTypeError("expected ID=NORMALIZED, got %r" % text) from None


def _note_arg(text: str) -> Note:
    try:
        return Note(*(int(v) for v in text.split(",")))
    except (TypeError, ValueError):
        raise argparse.ArgumentTypeError("expected TIME,PITCH,VELOCITY,LENGTH, got %r" % text) from None


def exit_on_sigterm() -> None:
    """Turns SIGTERM (a test runner's timeout) into an exit that still stops the host and removes the
    temporary folders."""
    signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(128 + signum))


def main(argv: Optional[Sequence[str]] = None) -> int:
    exit_on_sigterm()
    parser = argparse.ArgumentParser(description="Ardour 7 as a headless VST3 test host.")
    sub = parser.add_subparsers(dest="command", required=True)
    scan_cmd = sub.add_parser("scan", help="scan a bundle with ardour-vst3-scanner")
    scan_cmd.add_argument("bundle")
    scan_cmd.add_argument("--timeout", type=float, default=SCAN_TIMEOUT)
    play_cmd = sub.add_parser("play", help="play notes through a plug-in and record its output")
    play_cmd.add_argument("bundle")
    play_cmd.add_argument("plugin", help="plug-in name or unique id")
    play_cmd.add_argument("--param", type=_param_arg, action="append", default=[], metavar="ID=NORMALIZED")
    play_cmd.add_argument("--note", type=_note_arg, action="append", default=[],
                          metavar="TIME,PITCH,VELOCITY,LENGTH")
    play_cmd.add_argument("--cc", type=_cc_arg, action="append", default=[],
                          metavar="TIME,CHANNEL,CONTROLLER,VALUE")
    play_cmd.add_argument("--rate", type=int, default=48000)
    play_cmd.add_argument("--timeout", type=float, default=PLAY_TIMEOUT)
    args = parser.parse_args(argv)
    try:
        if args.command == "scan":
            _print_scan(scan(args.bundle, timeout=args.timeout))
        else:
            _print_play(play(args.bundle, args.plugin, args.note, dict(args.param), sample_rate=args.rate,
                             timeout=args.timeout, controls=args.cc))
    except ArdourError as error:
        print("ardour_host: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
