#!/usr/bin/env python3
"""Opens a VST3 plug-in's own editor in Ardour 7's GUI (Debian's "ardour" package) under Xvfb, for
tests.

open_editor_in_ardour makes a session headless (ardour7-lua: one MIDI track carrying the plug-in),
marks the plug-in's window in it as open with the plug-in's own editor (not the host's generic
controls), starts the GUI on that session on a virtual X server, in a temporary HOME whose Ardour
configuration starts the Dummy backend by itself, and then:

  - waits until a window of the editor helper (WM_CLASS res_name EDITOR_CLASS) is viewable inside
    the host's plug-in window,
  - waits until the editor's part of the window shows more than a blank rectangle and saves a
    screenshot of the whole plug-in window as a PNG file,
  - makes the plug-in window larger (as a user dragging its corner would) and notes the sizes the view
    and the editor's window take,
  - saves the session with Ctrl+S and quits with Ctrl+Q (answering "save and quit" if the host asks),
  - waits for the host to exit by itself, and lists the processes started under the run that are
    still there afterwards.

Every step has a time limit. A missing program raises GuiMissing; anything else that goes wrong
raises ArdourError with a one-line reason, then the tail of the host's output. Xvfb and the host (with
everything started under the run) are killed at the end in every case.

As a command: ardour_gui.py BUNDLE PLUGIN SCREENSHOT.png prints what the run saw, one item a line.
"""

import ctypes
import ctypes.util
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import uuid
import xml.etree.ElementTree as ElementTree
import zlib
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Tuple

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import ardour_host  # noqa: E402
from ardour_host import ArdourError  # noqa: E402

XVFB = os.environ.get("XVFB", "Xvfb")
XDOTOOL = os.environ.get("XDOTOOL", "xdotool")
# Debian installs the GUI as "ardour"; other packagings name it after the major version.
ARDOUR_GUI = os.environ.get("ARDOUR_GUI", "")
GUI_SESSION_SCRIPT = os.path.join(ardour_host.HERE, "ardour_gui_session.lua")

EDITOR_CLASS = "tavisk-editor"
SESSION_NAME = "gui"
SCREEN = (1600, 1000)
# Names (as /proc/PID/comm gives them, at most 15 characters) of the editor's own processes.
EDITOR_PROCESS_PREFIXES = ("tavisk-editor", "WebKit")

# Time limits of the steps, in seconds; the whole run also ends at RUN_TIMEOUT.
RUN_TIMEOUT = 100.0
SESSION_TIMEOUT = 30.0
DISPLAY_TIMEOUT = 10.0
PLUGIN_WINDOW_TIMEOUT = 40.0
EDITOR_WINDOW_TIMEOUT = 15.0
PAGE_TIMEOUT = 15.0
RESIZE_TIMEOUT = 5.0
SAVE_TIMEOUT = 10.0
QUIT_TIMEOUT = 20.0
LEFTOVER_TIMEOUT = 5.0
POLL = 0.2

# The editor's part of the window counts as showing a page once it holds this many colours: a blank
# window has one, a page with text and controls hundreds.
PAGE_MIN_COLOURS = 16

# The size the plug-in window is given after the screenshot: larger than the view's start, within the
# sizes the editor takes.
RESIZE_TO = (900, 650)

RUN_TOKEN_VARIABLE = "REALHOST_RUN_TOKEN"


class GuiMissing(RuntimeError):
    """A program or library the GUI run needs is not installed."""


@dataclass(frozen=True)
class Rect:
    x: int
    y: int
    width: int
    height: int


@dataclass
class GuiRun:
    plugin_window: Rect = Rect(0, 0, 0, 0)  # the host's window for the plug-in, on the screen
    plugin_title: str = ""
    view_parent: Rect = Rect(0, 0, 0, 0)  # the editor window's parent, on the screen
    editor_window: Rect = Rect(0, 0, 0, 0)  # the helper's window, on the screen
    editor_depth: int = 0  # how many windows down from the plug-in window the helper's window is
    editor_pid: int = 0  # the helper's process, from its window
    colours: int = 0  # distinct colours in the editor's part of the screenshot
    resized_view_parent: Rect = Rect(0, 0, 0, 0)  # after the plug-in window was given RESIZE_TO
    resized_editor_window: Rect = Rect(0, 0, 0, 0)
    screenshot: str = ""
    saved_window_state: Dict[str, str] = field(default_factory=dict)  # the plug-in window's <Window>
    exit_status: Optional[int] = None
    seen_processes: List[Tuple[int, str]] = field(default_factory=list)  # started under the run
    left_processes: List[Tuple[int, str]] = field(default_factory=list)  # still there after the exit
    steps: List[Tuple[str, float]] = field(default_factory=list)  # seconds from the start, for reading
    log: str = ""


def ardour_gui() -> str:
    """The Ardour 7 GUI executable."""
    names = [ARDOUR_GUI] if ARDOUR_GUI else ["ardour7", "ardour"]
    for name in names:
        found = shutil.which(name)
        if found:
            return found
    raise GuiMissing("the Ardour 7 GUI is not installed (looked for %s): install Debian's 'ardour' package"
                     % " and ".join(names))


def require_gui() -> Tuple[str, str, str]:
    """The host's GUI, Xvfb and xdotool; GuiMissing when one of them, libX11 or ardour7-lua is missing."""
    try:
        ardour_host.require_ardour()
    except ArdourError as error:
        raise GuiMissing(str(error)) from None
    gui = ardour_gui()
    tools = []
    for name, package in ((XVFB, "xvfb"), (XDOTOOL, "xdotool")):
        found = shutil.which(name)
        if not found:
            raise GuiMissing("%s is not installed: install Debian's '%s' package" % (name, package))
        tools.append(found)
    _xlib()
    return gui, tools[0], tools[1]


# X11 through libX11 ---------------------------------------------------------------------------------

class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


class _XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class _XClassHint(ctypes.Structure):
    _fields_ = [("res_name", ctypes.c_void_p), ("res_class", ctypes.c_void_p)]


_IS_VIEWABLE = 2
_Z_PIXMAP = 2
_XA_CARDINAL = 6
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_LIB = None


def _xlib():
    global _LIB
    if _LIB is not None:
        return _LIB
    name = ctypes.util.find_library("X11")
    if not name:
        raise GuiMissing("libX11 is not installed: install Debian's 'libx11-6' package")
    lib = ctypes.CDLL(name)
    window, display, atom = ctypes.c_ulong, ctypes.c_void_p, ctypes.c_ulong
    c_int, c_uint, c_ulong, c_void_p = ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_void_p
    ptr = ctypes.POINTER
    for fn, restype, argtypes in (
            ("XOpenDisplay", display, [ctypes.c_char_p]),
            ("XCloseDisplay", c_int, [display]),
            ("XDefaultRootWindow", window, [display]),
            ("XSync", c_int, [display, c_int]),
            ("XFree", c_int, [c_void_p]),
            ("XQueryTree", c_int, [display, window, ptr(window), ptr(window), ptr(ptr(window)), ptr(c_uint)]),
            ("XGetWindowAttributes", c_int, [display, window, ptr(_XWindowAttributes)]),
            ("XTranslateCoordinates", c_int, [display, window, window, c_int, c_int, ptr(c_int), ptr(c_int),
                                              ptr(window)]),
            ("XGetClassHint", c_int, [display, window, ptr(_XClassHint)]),
            ("XFetchName", c_int, [display, window, ptr(c_void_p)]),
            ("XInternAtom", atom, [display, ctypes.c_char_p, c_int]),
            ("XGetWindowProperty", c_int, [display, window, atom, ctypes.c_long, ctypes.c_long, c_int, atom,
                                           ptr(atom), ptr(c_int), ptr(c_ulong), ptr(c_ulong), ptr(c_void_p)]),
            ("XRaiseWindow", c_int, [display, window]),
            ("XGetImage", ptr(_XImage), [display, window, c_int, c_int, c_uint, c_uint, c_ulong, c_int]),
            ("XDestroyImage", c_int, [ptr(_XImage)]),
            ("XSetErrorHandler", c_void_p, [_ERROR_HANDLER])):
        f = getattr(lib, fn)
        f.restype, f.argtypes = restype, argtypes
    # Windows come and go while the tree is read; the default handler would end the process on the
    # first BadWindow. Calls on a vanished window fail and are answered as "no such window" instead.
    lib.handler = _ERROR_HANDLER(lambda display, event: 0)
    lib.XSetErrorHandler(lib.handler)
    _LIB = lib
    return lib


@dataclass
class XWindow:
    id: int
    parent: int
    depth: int  # 0 for a top-level window (a child of the root)
    top: int  # its top-level window
    res_name: str
    res_class: str
    title: str
    viewable: bool
    rect: Rect  # on the screen
    pid: int  # _NET_WM_PID, 0 when not set


class XServer:
    """A connection to the X server on `display` (":N")."""

    def __init__(self, display: str):
        self.lib = _xlib()
        self.display = self.lib.XOpenDisplay(display.encode())
        if not self.display:
            raise ArdourError("cannot connect to the X server %s" % display)
        self.root = self.lib.XDefaultRootWindow(self.display)
        self.pid_atom = self.lib.XInternAtom(self.display, b"_NET_WM_PID", False)

    def close(self) -> None:
        if self.display:
            self.lib.XCloseDisplay(self.display)
            self.display = None

    def _children(self, window: int) -> List[int]:
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.lib.XQueryTree(self.display, window, ctypes.byref(root), ctypes.byref(parent),
                                   ctypes.byref(children), ctypes.byref(count)):
            return []
        ids = [children[i] for i in range(count.value)]
        if children:
            self.lib.XFree(children)
        return ids

    def _describe(self, window: int, parent: int, depth: int, top: int) -> Optional[XWindow]:
        attributes = _XWindowAttributes()
        if not self.lib.XGetWindowAttributes(self.display, window, ctypes.byref(attributes)):
            return None
        x, y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        self.lib.XTranslateCoordinates(self.display, window, self.root, 0, 0, ctypes.byref(x),
                                       ctypes.byref(y), ctypes.byref(child))
        hint = _XClassHint()
        res_name = res_class = ""
        if self.lib.XGetClassHint(self.display, window, ctypes.byref(hint)):
            texts = []
            for pointer in (hint.res_name, hint.res_class):
                texts.append(ctypes.string_at(pointer).decode("utf-8", "replace") if pointer else "")
                if pointer:
                    self.lib.XFree(pointer)
            res_name, res_class = texts
        name = ctypes.c_void_p()
        title = ""
        if self.lib.XFetchName(self.display, window, ctypes.byref(name)) and name.value:
            title = ctypes.string_at(name.value).decode("utf-8", "replace")
            self.lib.XFree(name)
        return XWindow(window, parent, depth, top, res_name, res_class, title,
                       attributes.map_state == _IS_VIEWABLE, Rect(x.value, y.value, attributes.width,
                                                                  attributes.height), self._pid(window))

    def _pid(self, window: int) -> int:
        kind, fmt, count, after = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        if self.lib.XGetWindowProperty(self.display, window, self.pid_atom, 0, 1, False, _XA_CARDINAL,
                                       ctypes.byref(kind), ctypes.byref(fmt), ctypes.byref(count),
                                       ctypes.byref(after), ctypes.byref(data)) != 0:
            return 0
        pid = 0
        if data.value:
            if fmt.value == 32 and count.value == 1:
                pid = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0]
            self.lib.XFree(data)
        return pid

    def windows(self) -> List[XWindow]:
        """Every window below the root, parents before their children."""
        found = []
        pending = [(w, self.root, 0, w) for w in self._children(self.root)]
        while pending:
            window, parent, depth, top = pending.pop(0)
            described = self._describe(window, parent, depth, top)
            if described is None:
                continue
            found.append(described)
            pending.extend((c, window, depth + 1, top) for c in self._children(window))
        return found

    def raise_window(self, window: int) -> None:
        self.lib.XRaiseWindow(self.display, window)
        self.lib.XSync(self.display, False)

    def grab(self, rect: Rect) -> Tuple[int, int, bytes]:
        """The screen's pixels in rect (clipped to the screen) as rows of 8-bit RGB."""
        x0, y0 = max(rect.x, 0), max(rect.y, 0)
        x1, y1 = min(rect.x + rect.width, SCREEN[0]), min(rect.y + rect.height, SCREEN[1])
        if x1 <= x0 or y1 <= y0:
            raise ArdourError("the window lies outside the screen: %s" % (rect,))
        width, height = x1 - x0, y1 - y0
        image_ptr = self.lib.XGetImage(self.display, self.root, x0, y0, width, height, 0xFFFFFFFF, _Z_PIXMAP)
        if not image_ptr:
            raise ArdourError("the X server gave no image of %dx%d+%d+%d" % (width, height, x0, y0))
        try:
            image = image_ptr.contents
            if image.bits_per_pixel != 32 or (image.red_mask, image.green_mask, image.blue_mask) != (
                    0xFF0000, 0xFF00, 0xFF):
                raise ArdourError("unexpected screen format: %d bits a pixel, masks %x %x %x"
                                  % (image.bits_per_pixel, image.red_mask, image.green_mask, image.blue_mask))
            raw = ctypes.string_at(image.data, image.bytes_per_line * height)
            stride = image.bytes_per_line
        finally:
            self.lib.XDestroyImage(image_ptr)
        rgb = bytearray(3 * width * height)
        for row in range(height):
            line = raw[row * stride:row * stride + 4 * width]
            at = 3 * width * row
            # Little-endian 32-bit pixels: blue, green, red, unused.
            rgb[at:at + 3 * width:3] = line[2::4]
            rgb[at + 1:at + 3 * width:3] = line[1::4]
            rgb[at + 2:at + 3 * width:3] = line[0::4]
        return width, height, bytes(rgb)


def colour_count(width: int, height: int, rgb: bytes, limit: int = 1 << 16) -> int:
    """Distinct colours in an RGB image, counted up to `limit`."""
    seen = set()
    for at in range(0, 3 * width * height, 3):
        seen.add(rgb[at:at + 3])
        if len(seen) >= limit:
            break
    return len(seen)


def write_png(path: str, width: int, height: int, rgb: bytes) -> None:
    def chunk(kind: bytes, body: bytes) -> bytes:
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    rows = b"".join(b"\0" + rgb[3 * width * r:3 * width * (r + 1)] for r in range(height))
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) + \
        chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b"")
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


# Processes ------------------------------------------------------------------------------------------

def processes_with_token(token: str) -> List[Tuple[int, str]]:
    """Processes whose environment holds the run's token (everything started under the run inherits
    it, whichever process it was reparented to), as (pid, name)."""
    marker = ("%s=%s" % (RUN_TOKEN_VARIABLE, token)).encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                if marker not in f.read().split(b"\0"):
                    continue
            with open("/proc/%s/comm" % entry, encoding="utf-8", errors="replace") as f:
                name = f.read().strip()
            with open("/proc/%s/stat" % entry, encoding="utf-8", errors="replace") as f:
                if f.read().rsplit(")", 1)[-1].split()[0] == "Z":
                    continue  # ended, not yet reaped
        except OSError:
            continue
        found.append((int(entry), name))
    return found


def failure_picture(screenshot: str) -> str:
    """Where a failed run leaves its picture of the whole screen."""
    stem, _ = os.path.splitext(screenshot)
    return stem + "-failed.png"


def _kill_group(proc: Optional[subprocess.Popen]) -> None:
    if proc is None or proc.poll() is not None:
        return
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.wait()


# Session and configuration --------------------------------------------------------------------------

def _make_session(lua: str, env: Dict[str, str], home: str, plugin: str, folder: str, timeout: float) -> str:
    result_path = os.path.join(home, "session-result.txt")
    run_env = dict(env, REALHOST_SESSION=folder, REALHOST_SESSION_NAME=SESSION_NAME, REALHOST_PLUGIN=plugin,
                   REALHOST_RESULT=result_path)
    ardour_host.run_session_script(lua, GUI_SESSION_SCRIPT, run_env, home, timeout, result_path,
                                   "making the session failed", "the session was made")
    return os.path.join(folder, SESSION_NAME + ".ardour")


def plugin_window_name(session_file: str) -> str:
    """The name under which the host keeps the state of the window of the session's one VST3 plug-in:
    "P-<route id>-<processor id>"."""
    root = ElementTree.parse(session_file).getroot()
    found = [(route.get("id"), proc.get("id")) for route in root.iter("Route")
             for proc in route.findall("Processor") if proc.get("type") == "vst3"]
    if len(found) != 1:
        raise ArdourError("the session has %d VST3 plug-ins instead of one" % len(found))
    return "P-%s-%s" % found[0]


def open_plugin_window_at_start(session_file: str) -> str:
    """Edits the session file so that the host opens the plug-in's own editor when it loads the session,
    as it does for a window that was open (with the plug-in's own editor) when the session was saved.
    The session's engine hints go: the host compares them with the running backend and stops the
    start with a dialog when the device differs. Returns the window's name."""
    name = plugin_window_name(session_file)
    with open(session_file, encoding="utf-8") as f:
        text = f.read()
    text, hints = re.subn(r"\n[ \t]*<EngineHints [^>]*/>", "", text)
    if "<Extra>" in text or "</Session>" not in text:
        raise ArdourError("the session file is not as the host writes a new session")
    window = '    <UI>\n      <Window name="%s" visible="1" custom-ui="1"/>\n    </UI>\n' % name
    text = text.replace("</Session>", "  <Extra>\n" + window + "  </Extra>\n</Session>")
    with open(session_file, "w", encoding="utf-8") as f:
        f.write(text)
    return name


def saved_window_state(session_file: str, name: str) -> Dict[str, str]:
    root = ElementTree.parse(session_file).getroot()
    for window in root.iter("Window"):
        if window.get("name") == name:
            return dict(window.attrib)
    return {}


# The GUI's configuration: the Dummy backend (which the GUI hides unless told) starts without the
# Audio/MIDI Setup dialog; no check for announcements, which would go to the network.
_RC_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="try-autostart-engine" value="1"/>
    <Option name="hide-dummy-backend" value="0"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="Normal Speed" device="Silence" input-device="" output-device=""
               sample-rate="48000" buffer-size="1024" n-periods="2" input-latency="0" output-latency="0"
               input-channels="0" output-channels="0" active="1" use-buffered-io="0" midi-option=""
               lm-input="" lm-output="" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
"""
# Ardour 7.3 spells this option with a trailing comma.
_UI_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <UI>
    <Option name="check-announcements," value="0"/>
  </UI>
</Ardour>
"""


def _configure_gui(home: str) -> None:
    folder = os.path.join(home, ".config", "ardour7")
    os.makedirs(folder, exist_ok=True)
    # Without this mark the GUI takes the user for new and shows its first-start wizard.
    open(os.path.join(folder, ".a7"), "w").close()
    for name, text in (("config", _RC_CONFIG), ("ui_config", _UI_CONFIG)):
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            f.write(text)
    os.makedirs(os.path.join(home, ".local", "share"), exist_ok=True)


# The run --------------------------------------------------------------------------------------------

class _Run:
    def __init__(self, bundle: str, plugin: str, screenshot: str, home: str):
        self.bundle, self.plugin, self.screenshot, self.home = bundle, plugin, screenshot, home
        self.started = time.monotonic()
        self.deadline = self.started + RUN_TIMEOUT
        self.result = GuiRun()
        self.token = uuid.uuid4().hex
        self.xvfb: Optional[subprocess.Popen] = None
        self.ardour: Optional[subprocess.Popen] = None
        self.x: Optional[XServer] = None
        self.log_path = os.path.join(home, "ardour.log")
        self.display = ""

    def step(self, name: str) -> None:
        self.result.steps.append((name, round(time.monotonic() - self.started, 1)))

    def limit(self, seconds: float) -> float:
        return time.monotonic() + max(0.0, min(seconds, self.deadline - time.monotonic()))

    def log(self) -> str:
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def fail(self, reason: str) -> None:
        """Ends the run with the reason, a picture of the screen beside the screenshot's path, and the
        tail of the host's output."""
        if self.x is not None:
            picture = failure_picture(self.screenshot)
            try:
                width, height, rgb = self.x.grab(Rect(0, 0, *SCREEN))
                write_png(picture, width, height, rgb)
                reason += " (screen in %s)" % picture
            except ArdourError:
                pass
        raise ArdourError("%s\n%s" % (reason, ardour_host._tail(self.log(), 20)))

    def check_host(self, waiting_for: str) -> None:
        code = self.ardour.poll()
        if code is not None:
            self.fail("Ardour exited with status %d while waiting for %s" % (code, waiting_for))

    def start_xvfb(self, xvfb: str) -> None:
        reader, writer = os.pipe()
        try:
            self.xvfb = subprocess.Popen(
                [xvfb, "-displayfd", str(writer), "-screen", "0", "%dx%dx24" % SCREEN, "-nolisten", "tcp"],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                pass_fds=(writer,), start_new_session=True, preexec_fn=ardour_host._die_with_parent)
            os.close(writer)
            writer = -1
            number = b""
            until = self.limit(DISPLAY_TIMEOUT)
            while not number.endswith(b"\n"):
                ready, _, _ = select.select([reader], [], [], max(0.0, until - time.monotonic()))
                chunk = os.read(reader, 16) if ready else b""
                if not chunk:
                    raise ArdourError("Xvfb named no display within %.0f s (status %s)"
                                      % (DISPLAY_TIMEOUT, self.xvfb.poll()))
                number += chunk
        finally:
            os.close(reader)
            if writer >= 0:
                os.close(writer)
        self.display = ":" + number.decode().strip()
        self.x = XServer(self.display)

    def x_env(self, env: Dict[str, str]) -> Dict[str, str]:
        """env for a client of the run's X server only: no other display, session bus or session manager."""
        env = dict(env, DISPLAY=self.display)
        for name in ("WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "SESSION_MANAGER"):
            env.pop(name, None)
        return env

    def start_ardour(self, gui: str, env: Dict[str, str], session_file: str) -> None:
        env = dict(self.x_env(env), **{RUN_TOKEN_VARIABLE: self.token})
        # A file rather than a pipe: nothing has to read the host's output while it runs.
        with open(self.log_path, "wb") as log:
            self.ardour = subprocess.Popen([gui, session_file], env=env, cwd=self.home,
                                           stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                           start_new_session=True, preexec_fn=ardour_host._die_with_parent)

    def host_windows(self) -> List[XWindow]:
        return [w for w in self.x.windows() if w.depth == 0 and w.pid == self.ardour.pid]

    def note_processes(self) -> None:
        for entry in processes_with_token(self.token):
            if entry not in self.result.seen_processes:
                self.result.seen_processes.append(entry)

    def wait_for_editor(self) -> Tuple[XWindow, XWindow]:
        """The host's plug-in window and the helper's window inside it, once that is viewable."""
        prefix = self.plugin + ":"
        until = self.limit(PLUGIN_WINDOW_TIMEOUT)
        plugin_window = None
        while plugin_window is None:
            self.check_host("its plug-in window")
            found = [w for w in self.host_windows() if w.title.startswith(prefix) and w.viewable]
            if found:
                plugin_window = found[0]
                break
            if time.monotonic() > until:
                titles = sorted({w.title for w in self.host_windows() if w.viewable and w.title})
                self.fail("Ardour opened no window for the plug-in '%s' within %.0f s (its windows: %s)"
                          % (self.plugin, PLUGIN_WINDOW_TIMEOUT, titles))
            time.sleep(POLL)
        self.step("plug-in window")
        self.result.plugin_window, self.result.plugin_title = plugin_window.rect, plugin_window.title

        until = self.limit(EDITOR_WINDOW_TIMEOUT)
        while True:
            self.check_host("the editor's window")
            self.note_processes()
            windows = self.x.windows()
            by_id = {w.id: w for w in windows}
            editors = [w for w in windows if w.res_name == EDITOR_CLASS]
            inside = [w for w in editors if w.top == plugin_window.id and w.viewable]
            if inside:
                editor = inside[0]
                parent = by_id.get(editor.parent)
                self.result.view_parent = parent.rect if parent else Rect(0, 0, 0, 0)
                self.result.editor_window = editor.rect
                self.result.editor_depth = editor.depth
                self.result.editor_pid = editor.pid
                self.step("editor window")
                return plugin_window, editor
            if time.monotonic() > until:
                if not editors:
                    self.fail("no %s window appeared within %.0f s of Ardour's plug-in window: the plug-in's "
                              "editor did not open in it" % (EDITOR_CLASS, EDITOR_WINDOW_TIMEOUT))
                where = ["top-level" if w.depth == 0 else "inside window 0x%x" % w.top for w in editors]
                self.fail("the %s window is not viewable inside Ardour's plug-in window 0x%x after %.0f s "
                          "(found: %s)" % (EDITOR_CLASS, plugin_window.id, EDITOR_WINDOW_TIMEOUT,
                                           ", ".join("%s %s" % (w, "viewable" if e.viewable else "unmapped")
                                                     for w, e in zip(where, editors))))
            time.sleep(POLL)

    def take_screenshot(self, plugin_window: XWindow, editor: XWindow) -> None:
        # No window manager stacks the windows: the plug-in window goes on top for the picture.
        self.x.raise_window(plugin_window.id)
        until = self.limit(PAGE_TIMEOUT)
        while True:
            self.check_host("the editor's page")
            width, height, rgb = self.x.grab(editor.rect)
            colours = colour_count(width, height, rgb, PAGE_MIN_COLOURS)
            if colours >= PAGE_MIN_COLOURS:
                break
            if time.monotonic() > until:
                self.fail("the editor's window showed no page within %.0f s: %d colour(s) in %dx%d"
                          % (PAGE_TIMEOUT, colours, width, height))
            time.sleep(POLL)
        # The page may still be laying itself out: a moment more, then the picture.
        time.sleep(1.0)
        self.save_screen(plugin_window.rect)
        width, height, rgb = self.x.grab(editor.rect)
        self.result.colours = colour_count(width, height, rgb)
        self.step("screenshot")

    def resize(self, plugin_window: XWindow, editor: XWindow, xdotool: str) -> None:
        """Gives the plug-in window RESIZE_TO and waits until the editor's window has followed the view's
        window (or RESIZE_TIMEOUT has passed); the sizes both then have are the result."""
        self.xdotool(xdotool, "windowsize", str(plugin_window.id), *map(str, RESIZE_TO))
        until = self.limit(RESIZE_TIMEOUT)
        while True:
            self.check_host("the resized editor")
            by_id = {w.id: w for w in self.x.windows()}
            now, parent = by_id.get(editor.id), by_id.get(editor.parent)
            if now is None or parent is None:
                self.fail("the editor's window or its parent went away when the plug-in window was resized")
            self.result.resized_view_parent, self.result.resized_editor_window = parent.rect, now.rect
            if parent.rect != self.result.view_parent and now.rect == parent.rect:
                break
            if time.monotonic() > until:
                break
            time.sleep(POLL)
        self.step("resized")

    def save_screen(self, rect: Rect) -> None:
        width, height, rgb = self.x.grab(rect)
        write_png(self.screenshot, width, height, rgb)
        self.result.screenshot = self.screenshot

    def xdotool(self, xdotool: str, *args: str) -> None:
        argv = [xdotool, *args]
        try:
            done = subprocess.run(argv, env=self.x_env(dict(os.environ)), stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=5)
        except subprocess.TimeoutExpired:
            self.fail("xdotool %s did not finish within 5 s" % args[0])
        if done.returncode != 0:
            self.fail("xdotool %s failed: %s" % (args[0], done.stdout.decode(errors="replace").strip()))

    def keys(self, window: XWindow, keys: str, xdotool: str) -> None:
        self.xdotool(xdotool, "windowfocus", "--sync", str(window.id))
        self.xdotool(xdotool, "key", "--clearmodifiers", keys)

    def main_window(self) -> XWindow:
        # "<session> - Ardour", with a "*" in front while the session has unsaved changes.
        title = SESSION_NAME + " - "
        found = [w for w in self.host_windows() if w.title.lstrip("*").startswith(title) and w.viewable]
        if not found:
            self.fail("Ardour's editor window ('%s...') is not there" % title)
        return found[0]

    def save_and_quit(self, session_file: str, window_name: str, xdotool: str) -> None:
        before = os.stat(session_file)
        self.keys(self.main_window(), "ctrl+s", xdotool)
        until = self.limit(SAVE_TIMEOUT)
        while True:
            self.check_host("the session to be saved")
            now = os.stat(session_file)
            if (now.st_ino, now.st_mtime_ns) != (before.st_ino, before.st_mtime_ns):
                break
            if time.monotonic() > until:
                self.fail("Ctrl+S did not save the session within %.0f s" % SAVE_TIMEOUT)
            time.sleep(POLL)
        # The host writes a temporary file and renames it over the session file: once renamed, whole.
        self.result.saved_window_state = saved_window_state(session_file, window_name)
        self.step("saved")

        self.keys(self.main_window(), "ctrl+q", xdotool)
        until = self.limit(QUIT_TIMEOUT)
        answered = False
        while self.ardour.poll() is None:
            self.note_processes()
            if time.monotonic() > until:
                self.fail("Ardour did not exit within %.0f s of Ctrl+Q" % QUIT_TIMEOUT)
            if not answered:
                asking = [w for w in self.host_windows() if w.title == "Unsaved Session" and w.viewable]
                if asking:
                    # Its default answer is "save and quit".
                    self.keys(asking[0], "Return", xdotool)
                    answered = True
            time.sleep(POLL)
        self.result.exit_status = self.ardour.returncode
        self.step("exited")

        until = self.limit(LEFTOVER_TIMEOUT)
        while True:
            left = processes_with_token(self.token)
            if not left or time.monotonic() > until:
                break
            time.sleep(POLL)
        self.result.left_processes = left

    def cleanup(self) -> None:
        if self.x is not None:
            self.x.close()
        _kill_group(self.ardour)
        for pid, _ in processes_with_token(self.token):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        _kill_group(self.xvfb)


def open_editor_in_ardour(bundle: str, plugin: str, screenshot: str) -> GuiRun:
    """Opens the plug-in's editor in the host's GUI, saves a screenshot of its window to `screenshot`,
    then saves and quits; see the module's description."""
    gui, xvfb, xdotool = require_gui()
    lua = ardour_host.require_ardour()
    with tempfile.TemporaryDirectory(prefix="realhost-gui-") as home:
        run = _Run(bundle, plugin, os.path.abspath(screenshot), home)
        # A picture from an earlier run must not pass for this one's.
        for old in (run.screenshot, failure_picture(run.screenshot)):
            if os.path.exists(old):
                os.remove(old)
        try:
            vst3_dir, staged = ardour_host._stage_bundle(bundle, home)
            env = ardour_host._host_env(home, vst3_dir)
            ardour_host._scan(staged, env, home, ardour_host.SCAN_TIMEOUT)
            session_file = _make_session(lua, env, home, plugin, os.path.join(home, "session"),
                                         SESSION_TIMEOUT)
            window_name = open_plugin_window_at_start(session_file)
            _configure_gui(home)
            run.step("session")
            run.start_xvfb(xvfb)
            run.start_ardour(gui, env, session_file)
            plugin_window, editor = run.wait_for_editor()
            run.take_screenshot(plugin_window, editor)
            run.resize(plugin_window, editor, xdotool)
            run.save_and_quit(session_file, window_name, xdotool)
        finally:
            run.result.log = run.log()
            run.cleanup()
        return run.result


def main(argv: Optional[List[str]] = None) -> int:
    ardour_host.exit_on_sigterm()
    args = sys.argv[1:] if argv is None else argv
    if len(args) != 3:
        print("usage: ardour_gui.py BUNDLE PLUGIN SCREENSHOT.png", file=sys.stderr)
        return 2
    try:
        result = open_editor_in_ardour(*args)
    except (ArdourError, GuiMissing) as error:
        print("ardour_gui: %s" % error, file=sys.stderr)
        return 1
    for name in ("plugin_title", "plugin_window", "view_parent", "editor_window", "editor_depth",
                 "editor_pid", "colours", "resized_view_parent", "resized_editor_window", "screenshot",
                 "saved_window_state", "exit_status", "seen_processes", "left_processes", "steps"):
        print("%s\t%s" % (name, getattr(result, name)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
