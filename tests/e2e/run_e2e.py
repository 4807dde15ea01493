#!/usr/bin/env python3
"""End-to-end checks of the real orvika binary.

Each run brings up a private X server (Xvfb), a window manager (openbox) and a
tray host (trayer), gives the program fake capture devices through the
GStreamer plugin built with the tests and a fake network camera, drives it
with xdotool and looks at the result only from outside: window properties,
screenshots, the snapshot server's replies and the files it writes. A second
group runs it in a Wayland session: headless Weston with XWayland; a third
under Metacity, a window manager that guards the focus.

    run_e2e.py --orvika build/bin/orvika --plugins build/bin/gst-plugins \
               --camera-server build/tests/e2e/orvika_fake_camera_server

Everything the suite starts is ended when it finishes, also on failure.
"""

import argparse
import atexit
import configparser
import ctypes
import ctypes.util
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import ssl
import stat
import struct
import tempfile
import time
import unittest
import urllib.request

# Generous: the machine may have two cores, both busy compiling.
DEADLINE = 20.0
START_DEADLINE = 60.0  # the first start scans every GStreamer plugin
POLL = 0.08

TOOLS = {
    "Xvfb": "xvfb",
    "openbox": "openbox",
    "trayer": "trayer",
    "xdotool": "xdotool",
    "xprop": "x11-utils",
    "xwininfo": "x11-utils",
    "import": "imagemagick",
    "ustreamer": "ustreamer",
}

ARGS = None  # paths given on the command line


# ---------------------------------------------------------------- waiting


def wait_for(what, probe, timeout=DEADLINE):
    """Calls probe() until it returns (True, value); returns that value.

    probe returns (False, detail) while the condition does not hold; the last
    detail is reported when the deadline passes.
    """
    start = time.monotonic()
    end = start + timeout
    while True:
        done, value = probe()
        if done:
            if time.monotonic() - start > 2:
                print(f"    (waited {time.monotonic() - start:.1f} s for {what})",
                      file=sys.stderr, flush=True)
            return value
        if time.monotonic() >= end:
            raise AssertionError(
                f"timed out after {timeout:.0f} s waiting for {what}; last seen: {value!r}"
            )
        time.sleep(POLL)


def wait_until(what, get, holds, timeout=DEADLINE):
    """Polls get() until holds(value) is true; returns that value."""

    def probe():
        value = get()
        return bool(holds(value)), value

    return wait_for(what, probe, timeout)


def geometry(window):
    return window["x"], window["y"], window["width"], window["height"]


# ---------------------------------------------------------------- processes


class Processes:
    """The processes this suite started; ended in reverse order."""

    def __init__(self):
        self._procs = []

    def start(self, argv, log_path, env, **kwargs):
        log = open(log_path, "wb")
        try:
            proc = subprocess.Popen(
                argv, stdout=kwargs.pop("stdout", log), stderr=log, env=env,
                preexec_fn=_end_with_parent, **kwargs
            )
        finally:
            log.close()
        self._procs.append(proc)
        return proc

    def stop(self, proc, timeout=10):
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(timeout)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        for pipe in (proc.stdin, proc.stdout):
            if pipe:
                pipe.close()
        if proc in self._procs:
            self._procs.remove(proc)

    def stop_all(self, keep=()):
        for proc in reversed(list(self._procs)):
            if proc not in keep:
                self.stop(proc)


def _end_with_parent():
    # Also when the suite itself is killed (a CTest time-out) nothing stays.
    PR_SET_PDEATHSIG = 1
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)


PROCESSES = Processes()
atexit.register(PROCESSES.stop_all)


GLIBC_HEAP = 64 << 20  # the block glibc reserves for each arena beside the main heap


def thread_heaps(pid):
    """How many malloc arenas beside the main heap pid has: each is a 64 MiB
    block aligned to its size, anonymous, its used part read-write and the
    rest without access (a thread stack's guard page is the other way round)."""
    regions = []
    with open(f"/proc/{pid}/maps") as f:
        for line in f:
            fields = line.split()
            lo, hi = (int(v, 16) for v in fields[0].split("-"))
            regions.append((lo, hi, fields[1], fields[5] if len(fields) > 5 else ""))
    found = 0
    for i, (lo, hi, perms, path) in enumerate(regions):
        if path or perms != "---p" or hi % GLIBC_HEAP:
            continue
        start, j = hi - GLIBC_HEAP, i
        while regions[j][0] > start and j > 0 and regions[j - 1][1] == regions[j][0] \
                and not regions[j - 1][3]:
            j -= 1
        if regions[j][0] <= start:
            found += 1
    return found


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def tail(path, lines=40):
    try:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8", "replace")
    except OSError:
        return ""
    return "\n".join(text.splitlines()[-lines:])


# ---------------------------------------------------------------- X display


class XSession:
    """Xvfb with openbox and trayer on a display of its own, and the X tools
    pointed at it. theme "no-sides" gives openbox a theme without side and
    bottom borders: frames of a title bar only, as GNOME's mutter draws them."""

    def __init__(self, root, theme=None):
        self.root = root
        self.theme = theme
        self.home = os.path.join(root, "home")
        runtime = os.path.join(root, "runtime")
        for d in (self.home, os.path.join(self.home, ".config"), runtime):
            os.makedirs(d, exist_ok=True)
        os.chmod(runtime, 0o700)
        env = {
            k: v
            for k, v in os.environ.items()
            if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "SESSION_MANAGER")
            and not k.startswith("QT_")
            and not k.startswith("GST_")
        }
        env.update(
            HOME=self.home,
            XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
            XDG_CACHE_HOME=os.path.join(self.home, ".cache"),
            XDG_DATA_HOME=os.path.join(self.home, ".local", "share"),
            XDG_RUNTIME_DIR=runtime,
            # No session bus: Qt then uses the XEmbed tray, which trayer hosts.
            DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(root, "no-session-bus"),
            LC_ALL="C.UTF-8",
        )
        self.env = env
        self.display = None
        self.procs = []  # the session's own: Xvfb, openbox, trayer

    def start(self):
        self.start_server()
        openbox = ["openbox", "--sm-disable"]
        if self.theme == "no-sides":
            openbox += ["--config-file", self._no_sides_theme()]
        self._start(openbox, os.path.join(self.root, "openbox.log"), self.env)
        wait_for("openbox to manage the display", lambda: self._wm_running("Openbox"))

        self._start(
            ["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
             "--height", "24", "--SetDockType", "true", "--SetPartialStrut", "false",
             "--transparent", "false", "--expand", "true"],
            os.path.join(self.root, "trayer.log"),
            self.env,
        )
        wait_for("trayer to own the system tray selection", self._tray_owned)

    def start_server(self):
        read_fd, write_fd = os.pipe()
        try:
            self._start(
                ["Xvfb", "-displayfd", str(write_fd), "-noreset", "-nolisten", "tcp",
                 "-screen", "0", "1024x768x24"],
                os.path.join(self.root, "xvfb.log"),
                self.env,
                pass_fds=(write_fd,),
            )
            os.close(write_fd)
            write_fd = -1
            self.display = ":" + self._read_display(read_fd)
        finally:
            os.close(read_fd)
            if write_fd >= 0:
                os.close(write_fd)
        self.env["DISPLAY"] = self.display
        # The first synthetic key switches the server's keyboard to xdotool's
        # device and announces a new keymap; a window manager that is already
        # running then re-grabs its bindings and can miss a key meanwhile.
        self.run(["xdotool", "key", "shift"])

    def _start(self, argv, log_path, env, **kwargs):
        self.procs.append(PROCESSES.start(argv, log_path, env, **kwargs))

    def _no_sides_theme(self):
        """Writes Clearlooks without borders, handle and client padding as the
        theme "NoSides" and a configuration choosing it; returns its path."""
        with open("/usr/share/themes/Clearlooks/openbox-3/themerc", encoding="utf-8") as f:
            themerc = f.read()
        for key in ("border.width", "window.handle.width", "window.client.padding.width",
                    "window.client.padding.height"):
            themerc = re.sub(rf"^{re.escape(key)}:.*$\n?", "", themerc, flags=re.M)
            themerc += f"\n{key}: 0"
        folder = os.path.join(self.home, ".themes", "NoSides", "openbox-3")
        os.makedirs(folder)
        with open(os.path.join(folder, "themerc"), "w", encoding="utf-8") as f:
            f.write(themerc + "\n")
        with open("/etc/xdg/openbox/rc.xml", encoding="utf-8") as f:
            rc, count = re.subn(r"(<theme>\s*<name>)[^<]*(</name>)", r"\1NoSides\2", f.read())
        if count != 1:
            raise AssertionError("openbox's rc.xml names no theme to replace")
        path = os.path.join(self.root, "openbox-no-sides.xml")
        with open(path, "w", encoding="utf-8") as f:
            f.write(rc)
        return path

    def _read_display(self, fd):
        text = b""
        end = time.monotonic() + START_DEADLINE
        while not text.endswith(b"\n"):
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError("Xvfb did not report its display: "
                                     + tail(os.path.join(self.root, "xvfb.log")))
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                chunk = os.read(fd, 64)
                if not chunk:
                    raise AssertionError("Xvfb ended before reporting a display: "
                                         + tail(os.path.join(self.root, "xvfb.log")))
                text += chunk
        return text.decode().strip()

    def _wm_running(self, wm):
        out = self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False).stdout
        m = re.search(r"window id # (0x[0-9a-f]+)", out)
        if not m:
            return False, out.strip()
        name = self.run(["xprop", "-id", m.group(1), "_NET_WM_NAME"], check=False).stdout
        return wm in name, name.strip()

    def _tray_owned(self):
        owner = selection_owner(self.display, "_NET_SYSTEM_TRAY_S0")
        return owner != 0, f"owner {owner:#x}"

    def run(self, argv, check=True, timeout=DEADLINE, text=True):
        result = subprocess.run(argv, env=self.env, capture_output=True, text=text,
                                timeout=timeout)
        if check and result.returncode != 0:
            raise AssertionError(f"{' '.join(argv)} failed ({result.returncode}): "
                                 f"{result.stderr.strip() if text else result.stderr!r}")
        return result

    # -- looking at windows

    def visible_windows(self, pid):
        out = self.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                       check=False).stdout
        return sorted(int(w) for w in out.split())

    def window(self, wid):
        """Geometry and state of a window, or None when it is gone."""
        result = self.run(["xwininfo", "-id", str(wid)], check=False)
        if result.returncode != 0:
            return None
        out = result.stdout

        def field(name):
            m = re.search(rf"^\s*{name}:\s*(.*)$", out, re.M)
            return m.group(1).strip() if m else None

        return {
            "x": int(field("Absolute upper-left X")),
            "y": int(field("Absolute upper-left Y")),
            "width": int(field("Width")),
            "height": int(field("Height")),
            "mapped": field("Map State") == "IsViewable",
            "override_redirect": field("Override Redirect State") == "yes",
        }

    def parent(self, wid):
        out = self.run(["xwininfo", "-children", "-id", str(wid)]).stdout
        return int(re.search(r"Parent window id: (0x[0-9a-f]+)", out).group(1), 16)

    def root_window(self):
        out = self.run(["xwininfo", "-root"]).stdout
        return int(re.search(r"Window id: (0x[0-9a-f]+)", out).group(1), 16)

    def prop(self, wid, name):
        return self.run(["xprop", "-id", str(wid), name]).stdout.strip()

    def tree(self):
        """Every window below the root: id -> (name, classes, parent id)."""
        out = self.run(["xwininfo", "-root", "-tree"]).stdout
        line_re = re.compile(r"^(\s*)(0x[0-9a-f]+) (?:\"(.*?)\"|\(has no name\)): \((.*?)\)\s+\d")
        nodes = {}
        stack = []  # (indent, id)
        for line in out.splitlines():
            m = line_re.match(line)
            if not m:
                continue
            indent, wid = len(m.group(1)), int(m.group(2), 16)
            while stack and stack[-1][0] >= indent:
                stack.pop()
            classes = [c.lower() for c in re.findall(r'"(.*?)"', m.group(4))]
            nodes[wid] = (m.group(3), classes, stack[-1][1] if stack else None)
            stack.append((indent, wid))
        return nodes

    def tray_icons(self, res_name):
        """Windows of class res_name embedded somewhere inside trayer."""
        nodes = self.tree()
        icons = []
        for wid, (_, classes, parent) in nodes.items():
            if not classes or classes[0] != res_name:
                continue
            while parent is not None:
                if "trayer" in nodes[parent][1]:
                    icons.append(wid)
                    break
                parent = nodes[parent][2]
        return icons

    def screenshot(self):
        ppm = self.run(["import", "-window", "root", "-depth", "8", "ppm:-"], text=False).stdout
        return Image.from_ppm(ppm)

    # -- input

    def xdotool(self, *args):
        self.run(["xdotool", *[str(a) for a in args]])

    def pointer(self):
        out = self.run(["xdotool", "getmouselocation", "--shell"]).stdout
        values = dict(line.split("=", 1) for line in out.split())
        return int(values["X"]), int(values["Y"])

    def pointer_to(self, x, y):
        # xdotool's own --sync waits for a move that never comes when the
        # pointer is there already.
        self.xdotool("mousemove", x, y)
        wait_until(f"the pointer at {x},{y}", self.pointer, lambda p: p == (x, y))

    def pointer_by(self, dx, dy):
        x, y = self.pointer()
        self.pointer_to(x + dx, y + dy)

    def activate(self, wid):
        self.xdotool("windowactivate", "--sync", wid)

    def key(self, *keys):
        self.xdotool("key", "--delay", "40", *keys)


def selection_owner(display, selection):
    """The window owning an X selection (0: none), asked through libX11."""
    name = ctypes.util.find_library("X11")
    if not name:
        raise AssertionError("libX11 is needed to watch the tray selection")
    x11 = ctypes.CDLL(name)
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XGetSelectionOwner.restype = ctypes.c_ulong
    x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise AssertionError(f"cannot open display {display}")
    try:
        return x11.XGetSelectionOwner(dpy, x11.XInternAtom(dpy, selection.encode(), 0))
    finally:
        x11.XCloseDisplay(dpy)


class StartupNotification:
    """The startup notification on a display, through libX11, as a launcher
    and a desktop see it: the messages broadcast on the root window from now
    on, each a text such as 'remove: ID="..."' pieced together from its
    20-byte client messages; messages sent as a launcher sends them; and the
    server's time, which a launcher puts in the ids it makes."""

    CLIENT_MESSAGE = 33
    PROPERTY_NOTIFY = 28
    PROPERTY_CHANGE_MASK = 1 << 22

    def __init__(self, display):
        name = ctypes.util.find_library("X11")
        if not name:
            raise AssertionError("libX11 is needed to watch startup notification")
        x11 = ctypes.CDLL(name)
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XCreateSimpleWindow.restype = ctypes.c_ulong
        x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                            ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                                            ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
        x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x11.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                        ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                        ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.c_void_p]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XPending.argtypes = [ctypes.c_void_p]
        x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x11 = x11
        self.dpy = x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise AssertionError(f"cannot open display {display}")
        self.root = x11.XDefaultRootWindow(self.dpy)
        self.begin = x11.XInternAtom(self.dpy, b"_NET_STARTUP_INFO_BEGIN", 0)
        self.more = x11.XInternAtom(self.dpy, b"_NET_STARTUP_INFO", 0)
        # A window of its own: the messages it sends name it, and a property
        # change on it tells the time.
        self.window = x11.XCreateSimpleWindow(self.dpy, self.root, 0, 0, 1, 1, 0, 0, 0)
        self.clock = x11.XInternAtom(self.dpy, b"_ORVIKA_E2E_CLOCK", 0)
        x11.XSelectInput(self.dpy, self.root, self.PROPERTY_CHANGE_MASK)
        x11.XSelectInput(self.dpy, self.window, self.PROPERTY_CHANGE_MASK)
        x11.XSync(self.dpy, 0)
        self.pieces = {}  # sender window -> bytes so far
        self.texts = []
        self.time = None  # of the last property change on our window

    def close(self):
        if self.dpy:
            self.x11.XCloseDisplay(self.dpy)
            self.dpy = None

    def _events(self):
        event = ctypes.create_string_buffer(192)  # sizeof(XEvent)
        self.x11.XSync(self.dpy, 0)
        while self.x11.XPending(self.dpy):
            self.x11.XNextEvent(self.dpy, event)
            raw = event.raw
            # On LP64, after type, serial, send_event and display: window at
            # 32; a client message's type at 40, format at 48 and data at
            # 56; a property event's time at 48.
            kind, = struct.unpack_from("i", raw, 0)
            window, = struct.unpack_from("L", raw, 32)
            if kind == self.PROPERTY_NOTIFY and window == self.window:
                self.time, = struct.unpack_from("L", raw, 48)
            if kind != self.CLIENT_MESSAGE:
                continue
            message_type, = struct.unpack_from("L", raw, 40)
            fmt, = struct.unpack_from("i", raw, 48)
            if fmt != 8 or message_type not in (self.begin, self.more):
                continue
            text = b"" if message_type == self.begin else self.pieces.get(window, b"")
            text += raw[56:76]
            if b"\0" in text:
                self.texts.append(text[:text.index(b"\0")].decode("utf-8", "replace"))
                self.pieces.pop(window, None)
            else:
                self.pieces[window] = text

    def read(self):
        """Every complete message so far."""
        self._events()
        return list(self.texts)

    def server_time(self):
        self.time = None
        self.x11.XChangeProperty(self.dpy, self.window, self.clock, self.clock, 8, 0, b"", 0)
        def probe():
            self._events()
            return self.time is not None, self.time

        return wait_for("the X server's time", probe)

    def send(self, text):
        """Broadcasts a message as a launcher does."""
        data = text.encode() + b"\0"
        for at in range(0, len(data), 20):
            event = bytearray(192)
            struct.pack_into("iLiPLLi", event, 0, self.CLIENT_MESSAGE, 0, 1, 0,
                             self.window, self.begin if at == 0 else self.more, 8)
            event[56:56 + len(data[at:at + 20])] = data[at:at + 20]
            self.x11.XSendEvent(self.dpy, self.root, 0, self.PROPERTY_CHANGE_MASK, bytes(event))
        self.x11.XSync(self.dpy, 0)


class Image:
    """A screenshot's pixels."""

    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data

    @classmethod
    def from_ppm(cls, ppm):
        fields = []
        pos = 0
        while len(fields) < 4:
            while ppm[pos:pos + 1].isspace():
                pos += 1
            if ppm[pos:pos + 1] == b"#":
                pos = ppm.index(b"\n", pos)
                continue
            start = pos
            while not ppm[pos:pos + 1].isspace():
                pos += 1
            fields.append(ppm[start:pos])
        if fields[0] != b"P6" or fields[3] != b"255":
            raise AssertionError(f"unexpected screenshot format {fields!r}")
        width, height = int(fields[1]), int(fields[2])
        return cls(width, height, ppm[pos + 1:pos + 1 + width * height * 3])

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])


RED, GREEN, BLUE, WHITE = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)
# Four quadrants of the fake camera's picture, sampled in the middle of each
# and close to the window's far corners: an unstretched picture misses those.
QUADRANTS = [
    (0.25, 0.25, RED), (0.75, 0.25, GREEN), (0.25, 0.75, BLUE), (0.75, 0.75, WHITE),
    (0.04, 0.05, RED), (0.96, 0.05, GREEN), (0.04, 0.95, BLUE), (0.96, 0.95, WHITE),
]
ALL_RED = [(fx, fy, RED) for fx in (0.04, 0.5, 0.96) for fy in (0.05, 0.5, 0.95)]
# The seven bars across the upper part of videotestsrc's SMPTE pattern.
SMPTE_BARS = [
    ((k + 0.5) / 7, 0.3, colour)
    for k, colour in enumerate([WHITE, (255, 255, 0), (0, 255, 255), GREEN, (255, 0, 255), RED,
                                BLUE])
]


def shows(x, wid, samples, tolerance=48):
    """A probe: does the window show the expected colours at the samples?"""

    def probe():
        g = x.window(wid)
        if g is None or not g["mapped"]:
            return False, "window not shown"
        shot = x.screenshot()
        wrong = []
        for fx, fy, want in samples:
            px = g["x"] + int(fx * g["width"])
            py = g["y"] + int(fy * g["height"])
            got = shot.pixel(px, py)
            if any(abs(a - b) > tolerance for a, b in zip(got, want)):
                wrong.append(f"({fx}, {fy}): {got} not {want}")
        return not wrong, wrong

    return probe


# ---------------------------------------------------------------- HTTP


def http_get(port, target):
    """Status line, headers and body of one GET over a fresh connection; None
    when nobody answers. The body ends at Content-Length or at the close."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            s.sendall(f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
            raw = b""
            while b"\r\n\r\n" not in raw:
                chunk = s.recv(65536)
                if not chunk:
                    break
                raw += chunk
            head, _, body = raw.partition(b"\r\n\r\n")
            lines = head.decode("latin-1").split("\r\n")
            headers = {}
            for line in lines[1:]:
                name, _, value = line.partition(":")
                headers[name.strip().lower()] = value.strip()
            length = int(headers["content-length"]) if "content-length" in headers else None
            while length is None or len(body) < length:
                chunk = s.recv(65536)
                if not chunk:
                    break
                body += chunk
    except OSError:
        return None
    return lines[0], headers, body


def camera_get(url, user=None, password=None):
    """The body a camera serves at url, answering its password challenge and
    taking any https certificate; None when that fails."""
    handlers = [urllib.request.HTTPSHandler(context=ssl._create_unverified_context())]
    if user is not None:
        passwords = urllib.request.HTTPPasswordMgrWithDefaultRealm()
        passwords.add_password(None, url, user, password)
        handlers.append(urllib.request.HTTPDigestAuthHandler(passwords))
    try:
        with urllib.request.build_opener(*handlers).open(url, timeout=10) as reply:
            return reply.read()
    except OSError:
        return None


def jpeg_size(data):
    """Width and height from a JPEG's frame header, or None."""
    if data[:2] != b"\xff\xd8":
        return None
    pos = 2
    while pos + 4 <= len(data):
        if data[pos] != 0xFF:
            return None
        marker = data[pos + 1]
        if marker == 0xFF:
            pos += 1
            continue
        length = int.from_bytes(data[pos + 2:pos + 4], "big")
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            height = int.from_bytes(data[pos + 5:pos + 7], "big")
            width = int.from_bytes(data[pos + 7:pos + 9], "big")
            return width, height
        pos += 2 + length
    return None


def wait_served(what, port, holds):
    """Waits until the snapshot server's picture reply carries a body for
    which holds(body) is true; returns the body."""

    def probe():
        reply = http_get(port, "/image1.jpg")
        if reply is None:
            return False, "no answer"
        status, headers, body = reply
        if status != "HTTP/1.1 200 OK" or headers.get("content-type") != "image/jpg":
            return False, (status, headers)
        if holds(body):
            return True, body
        return False, f"{len(body)} bytes, JPEG size {jpeg_size(body)}"

    return wait_for(what, probe)


def stream_part(port, holds, timeout=DEADLINE):
    """Reads the live stream until a part for which holds(part) is true;
    returns that part (its JPEG bytes)."""

    def probe():
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
                s.sendall(b"GET /image1.mjpg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                raw = b""
                end = time.monotonic() + 5
                while time.monotonic() < end:
                    chunk = s.recv(65536)
                    if not chunk:
                        return False, "closed"
                    raw += chunk
                    while True:
                        head_end = raw.find(b"\r\n\r\n")
                        if head_end < 0:
                            break
                        length = re.search(rb"Content-Length: (\d+)", raw[:head_end])
                        if not length:  # the reply's own head
                            raw = raw[head_end + 4:]
                            continue
                        size = int(length.group(1))
                        if len(raw) < head_end + 4 + size:
                            break
                        part = raw[head_end + 4:head_end + 4 + size]
                        raw = raw[head_end + 4 + size:]
                        if holds(part):
                            return True, part
                return False, "no such part within 5 s"
        except OSError as e:
            return False, str(e)

    return wait_for("a part of the live stream", probe, timeout)


class PageServer:
    """A tiny web server for the browser: "/" is a page showing the live
    stream in an <img>, and holding back one small picture of its own until
    release(), so the browser's load, and its screenshot, wait for it."""

    def __init__(self, stream_url):
        import http.server
        import threading
        page = (f'<html><body style="margin:0;background:#000">'
                f'<img src="{stream_url}" style="width:320px;height:240px;display:block">'
                f'<img src="/held.gif" style="width:1px;height:1px"></body></html>').encode()
        gif = (b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04"
               b"\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;")
        self.asked = threading.Event()
        self.released = threading.Event()
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path == "/":
                    body, kind = page, "text/html"
                else:
                    owner.asked.set()
                    owner.released.wait(2 * DEADLINE)
                    body, kind = gif, "image/gif"
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def release(self):
        self.released.set()

    def close(self):
        self.released.set()
        self.server.shutdown()
        self.server.server_close()


def chromium(folder, name, url):
    """Starts headless Chromium on url with a fresh profile; it writes a
    screenshot to <folder>/<name>.png once the page has loaded, and ends."""
    profile = tempfile.mkdtemp(prefix="chromium-", dir=folder)
    shot = os.path.join(folder, name + ".png")
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    env["HOME"] = profile
    proc = PROCESSES.start(
        ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
         "--no-first-run", "--disable-background-networking", "--disable-component-update",
         "--disable-sync", f"--user-data-dir={profile}", "--window-size=400,300",
         f"--screenshot={shot}", url],
        os.path.join(folder, name + ".log"), env)
    return proc, shot


def browser_shows(proc, shot, samples, log, tolerance=48):
    """Waits for the browser to end, then checks its screenshot of the
    320x240 <img> at the samples."""
    try:
        proc.wait(START_DEADLINE)
    except subprocess.TimeoutExpired:
        raise AssertionError("chromium did not finish: " + tail(log)) from None
    finally:
        PROCESSES.stop(proc)
    if not os.path.exists(shot):
        raise AssertionError("chromium made no screenshot: " + tail(log))
    image = Image.from_ppm(subprocess.run(["convert", shot, "-depth", "8", "ppm:-"],
                                          capture_output=True, check=True).stdout)
    wrong = []
    for fx, fy, want in samples:
        got = image.pixel(int(fx * 320), int(fy * 240))
        if any(abs(a - b) > tolerance for a, b in zip(got, want)):
            wrong.append(f"({fx}, {fy}): {got} not {want}")
    return wrong


# ---------------------------------------------------------------- the program


class Orvika:
    """One run of the program from a folder of its own."""

    def __init__(self, x, folder, ini, lst):
        self.x = x
        self.folder = folder
        source = os.path.dirname(os.path.abspath(ARGS.orvika))
        self.exe = os.path.join(folder, "orvika")
        shutil.copy2(ARGS.orvika, self.exe)
        # The camera client plugin is found beside the program.
        for name in ("orvika.lng", "liborvika_camera_client.so"):
            shutil.copy2(os.path.join(source, name), os.path.join(folder, name))
        self.ini_path = os.path.join(folder, "orvika.ini")
        self.lst_path = os.path.join(folder, "orvika.lst")
        with open(self.ini_path, "w", encoding="utf-8") as f:
            f.write(ini)
        with open(self.lst_path, "w", encoding="utf-8") as f:
            f.write(lst)
        self.log = os.path.join(folder, "orvika.log")
        self.proc = None
        self.wid = None

    def env(self, devices=2, platform="xcb", extra=None):
        """The program's environment; platform None leaves Qt's platform to
        the program; extra is set on top."""
        env = dict(self.x.env)
        if platform:
            env["QT_QPA_PLATFORM"] = platform
        env.update(
            GST_PLUGIN_PATH=os.path.abspath(ARGS.plugins),
            GST_PLUGIN_FEATURE_RANK="v4l2deviceprovider:NONE",
            GST_REGISTRY=os.path.join(self.x.root, "gst-registry.bin"),
            ORVIKA_FAKE_CAMS=str(devices),
        )
        env.update(extra or {})
        return env

    def start(self, devices=2, platform="xcb", wait_window=True, extra_env=None):
        """Starts the program; returns its window, or None when not waiting
        for one."""
        env = self.env(devices, platform, extra_env)
        self.proc = PROCESSES.start([self.exe], self.log, env, cwd=self.folder)
        if not wait_window:
            return None

        def main_window():
            if self.proc.poll() is not None:
                raise AssertionError(f"orvika ended with {self.proc.returncode}: "
                                     + tail(self.log))
            found = self.x.visible_windows(self.proc.pid)
            return len(found) == 1, found

        self.wid = wait_for("orvika's window", main_window, START_DEADLINE)[0]
        return self.wid

    def wait_exit(self):
        try:
            return self.proc.wait(DEADLINE)
        except subprocess.TimeoutExpired:
            raise AssertionError(
                f"orvika did not end; its window: {self.x.window(self.wid)}\n"
                f"log: {tail(self.log)}\nthreads:\n{self.backtrace()}") from None
        finally:
            PROCESSES.stop(self.proc)

    def backtrace(self):
        if shutil.which("gdb") is None:
            return "(no gdb)"
        result = subprocess.run(
            ["gdb", "-p", str(self.proc.pid), "-batch", "-ex", "thread apply all bt 30"],
            capture_output=True, text=True, timeout=120)
        return "\n".join(l for l in result.stdout.splitlines() if l.startswith(("#", "Thread")))

    def popups(self):
        return [w for w in self.x.visible_windows(self.proc.pid) if w != self.wid]

    def read_ini(self, path):
        parser = configparser.ConfigParser(interpolation=None, strict=False)
        parser.optionxform = str
        with open(path, encoding="utf-8") as f:
            parser.read_string(f.read())
        return parser


def ini_fixture(lines):
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------- the tests


class SessionCase(unittest.TestCase):
    """Tests sharing one display session, started for the class in a folder
    of its own, with a folder per test inside it."""

    @staticmethod
    def require_tools(tools):
        """Fails the class at once when a tool (name -> Debian package) is
        missing."""
        missing = [f"{tool} (package {pkg})" for tool, pkg in tools.items()
                   if shutil.which(tool) is None]
        if missing:
            raise AssertionError("missing tools, install them with scripts/deps.sh: "
                                 + ", ".join(missing))

    @classmethod
    def start_session(cls, prefix, make):
        cls.root = tempfile.mkdtemp(prefix=prefix)
        session = make(cls.root)
        try:
            session.start()
        except BaseException:
            PROCESSES.stop_all()
            raise
        cls.session = session
        return session

    @classmethod
    def tearDownClass(cls):
        PROCESSES.stop_all()
        if os.environ.get("ORVIKA_E2E_KEEP"):
            print(f"kept {cls.root}", file=sys.stderr)
        else:
            shutil.rmtree(cls.root, ignore_errors=True)

    def setUp(self):
        self.folder = os.path.join(self.root, self.id().rsplit(".", 1)[-1])
        os.makedirs(self.folder)

    def tearDown(self):
        # Whatever this test started ends here; the session stays.
        PROCESSES.stop_all(keep=self.session.procs)


class XCase(SessionCase):
    """Tests on one X session with openbox of the theme THEME (None: its
    default, which has borders on every side)."""

    THEME = None

    @classmethod
    def setUpClass(cls):
        cls.require_tools(TOOLS)
        cls.x = cls.start_session("orvika-e2e-",
                                  lambda root: XSession(root, theme=cls.THEME))

    def setUp(self):
        super().setUp()
        self.started = time.monotonic()

    def step(self, text):
        print(f"  [{time.monotonic() - self.started:6.2f} s] {text}",
              file=sys.stderr, flush=True)

    def start_camera(self, *args, program=None):
        proc = PROCESSES.start([program or ARGS.camera_server, *args],
                               os.path.join(self.folder, "camera.log"), self.x.env,
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        ready, _, _ = select.select([proc.stdout], [], [], DEADLINE)
        line = proc.stdout.readline() if ready else b""
        if not line.strip().isdigit():
            raise AssertionError("the fake camera did not start: "
                                 + tail(os.path.join(self.folder, "camera.log")))
        return int(line)

    def menu_choose(self, app, wid, menu_keys, item_keys):
        """Right-clicks the window, opens a submenu with menu_keys and picks an
        item of it with item_keys."""
        g = self.x.window(wid)
        self.x.pointer_to(g["x"] + 40, g["y"] + 40)
        self.x.xdotool("click", "3")
        wait_until("the context menu", app.popups, lambda p: len(p) == 1)
        self.x.key(*menu_keys)
        wait_until("the submenu", app.popups, lambda p: len(p) == 2)
        self.x.key(*item_keys)
        wait_until("the menus to close", app.popups, lambda p: not p)

    def other_program(self):
        """Another program's ordinary window (xmessage); returns its id."""
        PROCESSES.start(["xmessage", "-name", "otherprogram", "-geometry", "300x200+60+60",
                         "Another program"],
                        os.path.join(self.folder, "xmessage.log"), self.x.env)

        def window():
            out = self.x.run(["xdotool", "search", "--onlyvisible", "--classname",
                              "^otherprogram$"], check=False).stdout
            found = [int(w) for w in out.split()]
            return len(found) == 1, found

        return wait_for("the other program's window", window)[0]

    def open_dialog(self, app, wid, keys):
        """Opens a dialog from the context menu with keys; returns its window."""
        g = self.x.window(wid)
        self.x.pointer_to(g["x"] + 40, g["y"] + 40)
        self.x.xdotool("click", "3")
        wait_until("the context menu", app.popups, lambda p: len(p) == 1)
        self.x.key(*keys)
        return wait_until(
            "the dialog", app.popups,
            lambda p: len(p) == 1 and not self.x.window(p[0])["override_redirect"])[0]

    def frame_extents(self, wid):
        """left, right, top, bottom of the window manager's frame, or None."""
        extents = self.x.prop(wid, "_NET_FRAME_EXTENTS")
        if "=" not in extents:
            return None
        return tuple(int(v) for v in extents.split("=")[1].split(","))

    def stacking(self):
        """The managed windows, bottom to top."""
        stacking = self.x.prop(self.x.root_window(), "_NET_CLIENT_LIST_STACKING")
        return [int(v, 16) for v in re.findall(r"0x[0-9a-f]+", stacking)]

    def check_dialog_outer_sizes(self, app, wid):
        """The camera editor (Edit camera list, Add) and the options dialog:
        their outer size, frame included, is the one they are made with.
        Returns the frames seen."""
        frames = []
        for keys, size in ((CAMERA_EDITOR_KEYS, (455, 157)), (OPTIONS_KEYS, (705, 468))):
            dialog = self.open_dialog(app, wid, keys)

            def outer():
                w = self.x.window(dialog)
                extents = self.frame_extents(dialog)
                if extents is None:
                    return False, extents
                left, right, top, bottom = extents
                got = (w["width"] + left + right, w["height"] + top + bottom)
                return got == size, (got, extents)

            frames.append(wait_for(f"the dialog's outer size {size}", outer)[1])
            order = self.stacking()
            self.assertGreater(order.index(dialog), order.index(wid),
                               "the dialog is below the panel")
            self.x.activate(dialog)
            self.x.key("alt+F4")
            wait_until("the dialog to close", app.popups, lambda p: not p)
        return frames


# Context-menu keys: Edit camera list > Add camera, Edit camera list > Edit
# camera, Options, About.
CAMERA_EDITOR_KEYS = ["Down"] * 3 + ["Right", "Return"]
EDIT_CAMERA_KEYS = ["Down"] * 3 + ["Right", "Down", "Return"]
OPTIONS_KEYS = ["Down"] * 7 + ["Return"]
ABOUT_KEYS = ["Down"] * 8 + ["Return"]


class EndToEnd(XCase):

    # The long walk through one session: every check builds on the state the
    # previous one left.
    def test_session(self):
        cam_port = self.start_camera("--path", "/snapshot.jpg", "--pattern", "160x120")
        remote = wait_until("the fake camera's picture",
                            lambda: http_get(cam_port, "/snapshot.jpg"),
                            lambda r: r and r[2][:2] == b"\xff\xd8")[2]
        self.assertEqual(jpeg_size(remote), (160, 120))
        http_port = free_port()
        cam_url = f"http://127.0.0.1:{cam_port}/snapshot.jpg"
        other_url = f"http://127.0.0.1:{cam_port}/other.jpg"
        app = Orvika(
            self.x, self.folder,
            ini_fixture([
                "; kept as written: comments, unknown keys and sections",
                "[Main]",
                "WindowPosX=100",
                "WindowPosY=80",
                "WindowWidth=400",
                "WindowHeight=300",
                "CURRENT_CAM=0",
                "IntervalInMs=0x3E8",
                "BroadcastingEnable=1",
                f"HttpPort={http_port}",
                "ShowHtml=0",
                "Unknown=kept",
                "[Other]",
                "Note=untouched",
            ]),
            ini_fixture([
                "[1]",
                f"URL0={cam_url}",
                "TXT0=Quadrants",
                f"URL1={other_url}",
                "TXT1=Other",
                "URL2=",
                "TXT2=Empty slot",
                f"URL3={cam_url}?third",
                "TXT3=Third",
            ]),
        )
        wid = app.start(devices=2)
        self.step(f"window {wid:#x} is up")

        # Bare, on top, where the settings put it.
        def placed():
            g = self.x.window(wid)
            extents = self.x.prop(wid, "_NET_FRAME_EXTENTS")
            state = self.x.prop(wid, "_NET_WM_STATE")
            ok = geometry(g) == (100, 80, 400, 300) and \
                extents.endswith("= 0, 0, 0, 0") and "_NET_WM_STATE_ABOVE" in state
            return ok, (g, extents, state)

        wait_for("the window at 100,80 400x300, frameless and above", placed)
        motif = self.x.prop(wid, "_MOTIF_WM_HINTS")
        flags, _, decorations = [int(v, 16) for v in motif.split("=")[1].split(",")[:3]]
        self.assertTrue(flags & 2 and decorations == 0, motif)
        frame = self.x.window(self.x.parent(wid))
        self.assertEqual(geometry(frame), (100, 80, 400, 300),
                         "the window manager's frame adds nothing")
        self.step("frameless, above, placed")

        # The snapshot server hands out the camera's bytes as they came.
        wait_served("the remote picture from the snapshot server", http_port,
                    lambda body: body == remote)
        wait_for("the quadrants stretched over the window", shows(self.x, wid, QUADRANTS))
        self.step("remote picture served and shown")

        # A right press starts a drag but opens no menu; the release does.
        g = self.x.window(wid)
        self.x.pointer_to(g["x"] + 60, g["y"] + 50)
        self.x.xdotool("mousedown", "3")
        try:
            self.x.pointer_by(12, 0)
            wait_until("the right-button drag to move the window", lambda: self.x.window(wid),
                       lambda w: w["x"] == 112)
            self.assertEqual(app.popups(), [], "a menu opened on the press")
        finally:
            self.x.xdotool("mouseup", "3")
        popup = wait_until("the context menu after the release", app.popups,
                           lambda p: len(p) == 1)[0]
        pg = self.x.window(popup)
        self.assertTrue(pg["override_redirect"])
        self.assertLessEqual(abs(pg["x"] - 172) + abs(pg["y"] - 130), 2,
                             f"the menu opens at the pointer, not at {pg}")
        self.step("menu opened on release")

        # First entry "Local cameras", second device: solid red 640x480.
        self.x.key("Down", "Right")
        wait_until("the device submenu", app.popups, lambda p: len(p) == 2)
        self.x.key("Down", "Return")
        wait_until("the menus to close", app.popups, lambda p: not p)
        body = wait_served("a 640x480 JPEG of the second device", http_port,
                           lambda b: jpeg_size(b) == (640, 480))
        self.assertEqual(body[-2:], b"\xff\xd9")
        self.assertNotEqual(body, remote)
        wait_for("the red device over the window", shows(self.x, wid, ALL_RED))
        self.step("device 2 chosen from the menu")

        # Second entry "Cameras", first camera: the remote bytes again.
        self.menu_choose(app, wid, ["Down", "Down", "Right"], ["Return"])
        wait_served("the remote picture again", http_port, lambda b: b == remote)
        wait_for("the quadrants again", shows(self.x, wid, QUADRANTS))
        self.step("camera 0 chosen from the menu")

        # The first device, stretched from 320x240 over the window.
        self.menu_choose(app, wid, ["Down", "Right"], ["Return"])
        body = wait_served("a 320x240 JPEG of the first device", http_port,
                           lambda b: jpeg_size(b) == (320, 240))
        self.assertEqual(body[-2:], b"\xff\xd9")
        wait_for("the SMPTE bars over the window", shows(self.x, wid, SMPTE_BARS))
        self.step("device 1 chosen from the menu")

        # Pictures fetched and decoded, devices listed, frames captured: all
        # on threads of their own, all allocating from the one heap.
        self.assertEqual(thread_heaps(app.proc.pid), 0, "malloc arenas beside the main heap")
        self.step("one heap")

        # Ctrl+Z: the window goes, an icon comes into trayer's area.
        before = self.x.window(wid)
        self.assertEqual(self.x.tray_icons("orvika"), [])
        self.x.activate(wid)
        self.x.key("ctrl+z")
        icon = wait_until("orvika's icon embedded in trayer", lambda: self.x.tray_icons("orvika"),
                          lambda i: len(i) == 1)[0]
        wait_until("the window to be unmapped", lambda: self.x.window(wid),
                   lambda w: not w["mapped"])
        self.assertEqual(self.x.visible_windows(app.proc.pid), [icon])
        wait_served("the snapshot server answering while hidden", http_port,
                    lambda b: jpeg_size(b) == (320, 240))
        self.step("in the tray")

        # A left click on the icon: the window comes back where it was, when
        # the button is released, not while it is held.
        self.x.xdotool("mousemove", "--window", icon, "8", "8")
        self.x.xdotool("mousedown", "1")
        try:
            time.sleep(0.5)
            self.assertFalse(self.x.window(wid)["mapped"], "the window came back on the press")
        finally:
            self.x.xdotool("mouseup", "1")
        wait_until("the window back at its former place", lambda: self.x.window(wid),
                   lambda w: w["mapped"] and geometry(w) == geometry(before))
        wait_until("the icon to leave the tray", lambda: self.x.tray_icons("orvika"),
                   lambda i: not i)
        wait_for("the bars after coming back", shows(self.x, wid, SMPTE_BARS))
        self.step("back from the tray")

        # The camera editor and the options dialog: sized frame included,
        # and above the panel.
        self.check_dialog_outer_sizes(app, wid)
        self.step("dialogs sized and above the panel")

        # Ctrl+X: every setting and the camera list are written, exit code 0.
        self.x.activate(wid)
        self.x.key("ctrl+x")
        self.assertEqual(app.wait_exit(), 0, tail(app.log))
        self.step("ended by Ctrl+X")

        ini = app.read_ini(app.ini_path)
        self.assertEqual(dict(ini["Main"]), {
            "WindowPosX": "112",
            "WindowPosY": "80",
            "WindowWidth": "400",
            "WindowHeight": "300",
            "CURRENT_CAM": "-1",
            "IntervalInMs": "1000",
            "BroadcastingEnable": "1",
            "HttpPort": str(http_port),
            "ShowHtml": "0",
            "Unknown": "kept",
            "LANG": "ENG",
            "HttpImageName": "image1.jpg",
        })
        self.assertEqual(dict(ini["Other"]), {"Note": "untouched"})
        with open(app.ini_path, encoding="utf-8") as f:
            self.assertTrue(f.readline().startswith("; kept as written"))
        lst = app.read_ini(app.lst_path)
        self.assertEqual(dict(lst["1"]), {
            "URL0": cam_url, "TXT0": "Quadrants",
            "URL1": other_url, "TXT1": "Other",
            "URL2": cam_url + "?third", "TXT2": "Third",
        })
        # A writable program folder keeps the settings: nothing under the home.
        self.assertFalse(os.path.exists(os.path.join(self.x.home, ".config", "orvika")))

    # While a dialog or an error box of the program is open the panel is not
    # topmost: the box, transient for the panel, is above it, and another
    # program's window that becomes active comes above both. Once it closes,
    # the panel is topmost again, above that window.
    def test_dialogs_and_error_boxes_keep_to_the_panel(self):
        # Someone else holds the port the snapshot server is set to.
        blocker = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(blocker.close)
        blocker.bind(("127.0.0.1", 0))
        blocker.listen()
        app = Orvika(
            self.x, self.folder,
            ini_fixture(["[Main]", "WindowPosX=100", "WindowPosY=80", "WindowWidth=320",
                         "WindowHeight=240", "CURRENT_CAM=-1", "ShowHtml=0",
                         f"HttpPort={blocker.getsockname()[1]}"]),
            ini_fixture(["[1]", "URL0=http://127.0.0.1:9/none.jpg", "TXT0=Nowhere"]),
        )
        wid = app.start(devices=1)
        other = self.other_program()

        def above(w):
            return "_NET_WM_STATE_ABOVE" in self.x.prop(w, "_NET_WM_STATE")

        def order_of(*windows):
            order = self.stacking()
            return [order.index(w) if w in order else None for w in windows]

        def panel_on_top():
            panel, below = order_of(wid, other)
            return above(wid) and panel > below, (self.x.prop(wid, "_NET_WM_STATE"),
                                                  self.stacking())

        self.x.activate(other)
        wait_for("the panel topmost, above the active other program", panel_on_top)
        self.step("panel topmost")

        # The last one: Edit camera while a device is current, the list's index error.
        for what, keys, close in (("camera editor", CAMERA_EDITOR_KEYS, "alt+F4"),
                                  ("options dialog", OPTIONS_KEYS, "alt+F4"),
                                  ("about box", ABOUT_KEYS, "Return"),
                                  ("error box", EDIT_CAMERA_KEYS, "Return")):
            box = self.open_dialog(app, wid, keys)
            transient = self.x.prop(box, "WM_TRANSIENT_FOR")
            self.assertIn(f"window id # {wid:#x}", transient,
                          f"the {what} is transient for the panel")

            def box_over_panel():
                box_at, panel = order_of(box, wid)
                return not above(wid) and not above(box) and box_at > panel, \
                    (self.x.prop(wid, "_NET_WM_STATE"), self.x.prop(box, "_NET_WM_STATE"),
                     self.stacking())

            wait_for(f"the {what} above the panel, neither of them topmost", box_over_panel)
            self.x.activate(other)

            def other_over_both():
                box_at, panel, over = order_of(box, wid, other)
                return over > box_at and over > panel, self.stacking()

            wait_for(f"the other program above the {what} and the panel", other_over_both)
            self.x.activate(box)
            self.x.key(close)
            wait_until(f"the {what} to close", app.popups, lambda p: not p)
            wait_for(f"the panel topmost again after the {what}", panel_on_top)
            self.step(f"{what}: above the panel only while open")

        # An error box over the options dialog: switching the server on where
        # the port is taken. The panel stays below until the dialog closes too.
        dialog = self.open_dialog(app, wid, OPTIONS_KEYS)
        self.x.activate(dialog)
        # The Broadcasting page; from its tab to the Enable box, which is checked.
        self.x.key("ctrl+Tab", "Tab", "space")
        box = wait_until("the error box over the options dialog", app.popups,
                         lambda p: len(p) == 2)
        box = [w for w in box if w != dialog][0]
        self.assertIn(f"window id # {wid:#x}", self.x.prop(box, "WM_TRANSIENT_FOR"))
        self.assertFalse(above(wid))
        self.x.activate(box)
        self.x.key("Return")
        wait_until("the error box to close", app.popups, lambda p: p == [dialog])
        time.sleep(0.5)
        self.assertFalse(above(wid), "the panel is topmost while the options dialog is open")
        self.x.activate(dialog)
        self.x.key("alt+F4")
        wait_until("the options dialog to close", app.popups, lambda p: not p)
        wait_for("the panel topmost again after the options dialog", panel_on_top)
        self.step("error box over a dialog: the panel topmost after both closed")

        self.x.activate(wid)
        self.x.key("ctrl+x")
        self.assertEqual(app.wait_exit(), 0, tail(app.log))

    # Without GStreamer's capture elements (here: no plugins of the system at
    # all) the program shows the start-up error in its error box once the
    # window is up, hides the window, and ends with exit code 1 when the box
    # is closed, saving nothing.
    def test_missing_capture_elements_end_the_program_unsaved(self):
        app = Orvika(
            self.x, self.folder,
            ini_fixture(["[Main]", "WindowPosX=100", "WindowPosY=80", "WindowWidth=320",
                         "WindowHeight=240", "CURRENT_CAM=-1", "ShowHtml=0"]),
            ini_fixture(["[1]", "URL0=http://127.0.0.1:9/none.jpg", "TXT0=Nowhere"]),
        )
        no_plugins = os.path.join(self.folder, "no-plugins")
        os.makedirs(no_plugins)
        with open(app.ini_path, "rb") as f:
            ini = f.read()
        with open(app.lst_path, "rb") as f:
            lst = f.read()
        app.start(devices=1, wait_window=False, extra_env={
            "GST_PLUGIN_SYSTEM_PATH_1_0": no_plugins,
            # A registry of its own, outside the program's folder: the
            # session's keeps every plugin.
            "GST_REGISTRY": os.path.join(self.root, "no-plugins-registry.bin"),
        })
        files = sorted(os.listdir(self.folder))

        def dialogs():
            if app.proc.poll() is not None:
                raise AssertionError(f"orvika ended with {app.proc.returncode}: "
                                     + tail(app.log))
            found = []
            for w in self.x.visible_windows(app.proc.pid):
                kind = self.x.run(["xprop", "-id", str(w), "_NET_WM_WINDOW_TYPE"],
                                  check=False).stdout
                if "_NET_WM_WINDOW_TYPE_DIALOG" in kind:
                    found.append(w)
            return len(found) == 1, found

        box = wait_for("the error box", dialogs, START_DEADLINE)[0]
        self.assertIn('"Orvika"', self.x.prop(box, "WM_NAME"))
        wait_until("the window hidden behind the box",
                   lambda: self.x.visible_windows(app.proc.pid), lambda w: w == [box])
        self.step("error box shown, window hidden")
        with open(app.log, encoding="utf-8", errors="replace") as f:
            told = [line for line in f if "error box:" in line]
        self.assertEqual(len(told), 1, tail(app.log))
        self.assertIn("The SampleGrabber Filter is not available on this system.", told[0])
        self.assertIn("videoconvert, appsink", told[0])
        self.x.activate(box)
        self.x.key("Return")
        self.assertEqual(app.wait_exit(), 1, tail(app.log))
        with open(app.ini_path, "rb") as f:
            self.assertEqual(f.read(), ini, "the settings were written")
        with open(app.lst_path, "rb") as f:
            self.assertEqual(f.read(), lst, "the camera list was written")
        self.assertEqual(sorted(os.listdir(self.folder)), files)
        self.assertFalse(os.path.exists(os.path.join(self.x.home, ".config", "orvika")))

    # The Menu key opens the menu; a second start of the same program (same
    # settings file) brings the first one's window back from the tray and
    # ends at once, leaving the files and the port to the first.
    def test_menu_key_and_second_start(self):
        http_port = free_port()
        app = Orvika(
            self.x, self.folder,
            ini_fixture(["[Main]", "WindowPosX=150", "WindowPosY=120", "WindowWidth=240",
                         "WindowHeight=180", "CURRENT_CAM=-1", "IntervalInMs=500",
                         "BroadcastingEnable=1", f"HttpPort={http_port}", "ShowHtml=0"]),
            ini_fixture(["[1]"]),
        )
        wid = app.start(devices=1)
        wait_until("the window at 150,120 240x180", lambda: self.x.window(wid),
                   lambda w: geometry(w) == (150, 120, 240, 180))
        self.x.pointer_to(10, 10)
        self.x.activate(wid)
        self.x.key("Menu")
        popup = wait_until("the context menu from the Menu key", app.popups,
                           lambda p: len(p) == 1)[0]
        pg = self.x.window(popup)
        self.assertLessEqual(abs(pg["x"] - 150) + abs(pg["y"] - 120), 2,
                             f"the menu opens at the window's corner, not at {pg}")
        self.x.key("Escape")
        wait_until("the menu to close", app.popups, lambda p: not p)
        self.step("Menu key opened the menu at the window's corner")

        before = self.x.window(wid)
        self.x.activate(wid)
        self.x.key("ctrl+z")
        wait_until("orvika's icon in the tray", lambda: self.x.tray_icons("orvika"),
                   lambda i: len(i) == 1)
        wait_until("the window to be unmapped", lambda: self.x.window(wid),
                   lambda w: not w["mapped"])
        with open(app.ini_path, encoding="utf-8") as f:
            ini_before = f.read()
        self.step("in the tray")

        second = PROCESSES.start([app.exe], os.path.join(self.folder, "second.log"),
                                 app.env(devices=1), cwd=self.folder)
        try:
            code = second.wait(DEADLINE)
        except subprocess.TimeoutExpired:
            raise AssertionError("the second start did not end: "
                                 + tail(os.path.join(self.folder, "second.log"))) from None
        self.assertEqual(code, 0, tail(os.path.join(self.folder, "second.log")))
        wait_until("the first window back where it was", lambda: self.x.window(wid),
                   lambda w: w["mapped"] and geometry(w) == geometry(before))
        wait_until("the icon to leave the tray", lambda: self.x.tray_icons("orvika"),
                   lambda i: not i)
        self.assertIsNone(app.proc.poll(), "the first copy ended")
        self.assertEqual(self.x.visible_windows(app.proc.pid), [wid])
        with open(app.ini_path, encoding="utf-8") as f:
            self.assertEqual(f.read(), ini_before, "the second start touched the settings")
        wait_served("the first copy still serving", http_port,
                    lambda b: jpeg_size(b) == (320, 240))
        self.step("a second start brought the first window back and ended with 0")

        self.x.activate(wid)
        self.x.key("ctrl+x")
        self.assertEqual(app.wait_exit(), 0, tail(app.log))

    # A second start hands over the startup id its launcher gave it: the
    # running window carries it (where window managers that guard the focus
    # look for the launch) and the launch is ended with the startup
    # notification's "remove" message, from the tray and when already shown.
    # The first of them runs with a runtime folder of its own, as a start from
    # another login or a sandbox would: it still finds the running copy.
    def test_second_start_hands_over_its_startup_id(self):
        http_port = free_port()
        app = Orvika(
            self.x, self.folder,
            ini_fixture(["[Main]", "WindowPosX=150", "WindowPosY=120", "WindowWidth=240",
                         "WindowHeight=180", "CURRENT_CAM=-1", "IntervalInMs=500",
                         "BroadcastingEnable=1", f"HttpPort={http_port}", "ShowHtml=0"]),
            ini_fixture(["[1]"]),
        )
        wid = app.start(devices=1)
        self.x.activate(wid)
        self.x.key("ctrl+z")
        wait_until("the window to be unmapped", lambda: self.x.window(wid),
                   lambda w: not w["mapped"])
        self.step("in the tray")

        other_runtime = os.path.join(self.folder, "other-runtime")
        os.makedirs(other_runtime, mode=0o700)
        monitor = StartupNotification(self.x.display)
        self.addCleanup(monitor.close)
        # Quotes as some file managers put in, from the program's path.
        cases = [
            ("from the tray, another runtime folder",
             'e2e-1-"orvika"-7_TIME1000', {"XDG_RUNTIME_DIR": other_runtime},
             'remove: ID="e2e-1-\\"orvika\\"-7_TIME1000"'),
            ("already shown", "e2e-2_TIME2000", {}, 'remove: ID="e2e-2_TIME2000"'),
        ]
        for name, startup_id, env, message in cases:
            log = os.path.join(self.folder, f"second-{len(monitor.texts)}.log")
            second_env = app.env(devices=1)
            second_env.update(env, DESKTOP_STARTUP_ID=startup_id)
            second = PROCESSES.start([app.exe], log, second_env, cwd=self.folder)
            try:
                code = second.wait(DEADLINE)
            except subprocess.TimeoutExpired:
                raise AssertionError(f"{name}: the second start did not end: "
                                     + tail(log)) from None
            self.assertEqual(code, 0, tail(log))
            wait_until(f"{name}: the window mapped", lambda: self.x.window(wid),
                       lambda w: w["mapped"])
            wait_until(f"{name}: the startup id on the window",
                       lambda: self.x.prop(wid, "_NET_STARTUP_ID"),
                       lambda p: p == "_NET_STARTUP_ID(UTF8_STRING) = "
                       + '"' + startup_id.replace('"', '\\"') + '"')
            wait_until(f"{name}: the launch ended", monitor.read, lambda t: message in t)
            wait_until(f"{name}: the window active",
                       lambda: self.x.prop(self.x.root_window(), "_NET_ACTIVE_WINDOW"),
                       lambda p: p.endswith(f"{wid:#x}"))
            self.step(f"{name}: handed over and ended")
        self.assertIsNone(app.proc.poll(), "the first copy ended")
        self.assertEqual(self.x.visible_windows(app.proc.pid), [wid])
        wait_served("the first copy still serving", http_port,
                    lambda b: jpeg_size(b) == (320, 240))

        self.x.activate(wid)
        self.x.key("ctrl+x")
        self.assertEqual(app.wait_exit(), 0, tail(app.log))

    # A camera asking for a Digest password, named with it in its URL, and an
    # https camera with a self-signed certificate: both shown and handed on
    # byte for byte; the camera list holding the password is kept private.
    def test_cameras_with_password_and_https(self):
        digest_port = self.start_camera("--path", "/snapshot.jpg", "--pattern", "160x120",
                                         "--auth", "digest", "--user", "admin",
                                         "--password", "s3cr@t")
        https_port = self.start_camera("--path", "/snapshot.jpg", "--pattern", "200x150",
                                       "--tls", "self-signed")
        digest_url = f"http://127.0.0.1:{digest_port}/snapshot.jpg"
        https_url = f"https://127.0.0.1:{https_port}/snapshot.jpg"
        digest_bytes = wait_until("the Digest camera's picture",
                                  lambda: camera_get(digest_url, "admin", "s3cr@t"),
                                  lambda b: b and b[:2] == b"\xff\xd8")
        self.assertIsNone(camera_get(digest_url), "the camera asks for its password")
        https_bytes = wait_until("the https camera's picture", lambda: camera_get(https_url),
                                 lambda b: b and b[:2] == b"\xff\xd8")
        self.assertEqual(jpeg_size(https_bytes), (200, 150))
        known = os.path.join(self.x.home, ".config", "orvika", "known_cameras")
        self.addCleanup(shutil.rmtree, os.path.dirname(known), ignore_errors=True)

        http_port = free_port()
        app = Orvika(
            self.x, self.folder,
            ini_fixture(["[Main]", "WindowPosX=120", "WindowPosY=90", "WindowWidth=320",
                         "WindowHeight=240", "CURRENT_CAM=0", "IntervalInMs=500",
                         "BroadcastingEnable=1", f"HttpPort={http_port}", "ShowHtml=0"]),
            ini_fixture(["[1]",
                         f"URL0=http://admin:s3cr%40t@127.0.0.1:{digest_port}/snapshot.jpg",
                         "TXT0=Digest",
                         f"URL1={https_url}",
                         "TXT1=Self-signed"]),
        )
        os.chmod(app.lst_path, 0o644)
        wid = app.start(devices=1)
        wait_served("the Digest camera's bytes from the snapshot server", http_port,
                    lambda body: body == digest_bytes)
        wait_for("the Digest camera's quadrants", shows(self.x, wid, QUADRANTS))
        self.step("Digest camera shown and handed on")

        # Second entry "Cameras", second camera.
        self.menu_choose(app, wid, ["Down", "Down", "Right"], ["Down", "Return"])
        wait_served("the https camera's bytes from the snapshot server", http_port,
                    lambda body: body == https_bytes)
        wait_for("the https camera's quadrants", shows(self.x, wid, QUADRANTS))
        with open(known, encoding="utf-8") as f:
            self.assertRegex(f.read(), rf"^127\.0\.0\.1:{https_port} sha256//[A-Za-z0-9+/]{{43}}=\n$")
        self.step("https camera shown, handed on and its key recorded")

        self.x.activate(wid)
        self.x.key("alt+F4")
        self.assertEqual(app.wait_exit(), 0, tail(app.log))
        self.assertEqual(stat.S_IMODE(os.stat(app.lst_path).st_mode), 0o600)
        with open(app.lst_path, encoding="utf-8") as f:
            self.assertIn("s3cr%40t@", f.read())
        with open(app.log, encoding="utf-8", errors="replace") as f:
            self.assertNotIn("s3cr", f.read(), "the password reached the log")

    # A real MJPEG peer without a device: ustreamer serves its "NO SIGNAL"
    # picture both as a snapshot and as a multipart stream.
    def test_ustreamer_snapshot_and_stream(self):
        cam_port = free_port()
        PROCESSES.start(["ustreamer", "--device=/dev/null", "--host=127.0.0.1",
                         f"--port={cam_port}"],
                        os.path.join(self.folder, "ustreamer.log"), self.x.env)
        snapshot_url = f"http://127.0.0.1:{cam_port}/snapshot"
        picture = wait_until("ustreamer's picture", lambda: camera_get(snapshot_url),
                             lambda b: b and b[:2] == b"\xff\xd8")
        self.assertEqual(jpeg_size(picture), (640, 480))
        # Black around the words in the middle.
        black = [(fx, fy, (0, 0, 0)) for fx in (0.1, 0.9) for fy in (0.3, 0.9)]

        http_port = free_port()
        app = Orvika(
            self.x, self.folder,
            ini_fixture(["[Main]", "WindowPosX=120", "WindowPosY=90", "WindowWidth=320",
                         "WindowHeight=240", "CURRENT_CAM=0", "IntervalInMs=500",
                         "BroadcastingEnable=1", f"HttpPort={http_port}", "ShowHtml=0"]),
            ini_fixture(["[1]",
                         f"URL0={snapshot_url}",
                         "TXT0=Snapshot",
                         f"URL1=http://127.0.0.1:{cam_port}/stream",
                         "TXT1=Stream"]),
        )
        wid = app.start(devices=1)
        wait_served("ustreamer's snapshot from the snapshot server", http_port,
                    lambda body: body == picture)
        wait_for("ustreamer's snapshot shown", shows(self.x, wid, black))
        self.step("ustreamer's /snapshot shown and handed on")

        # Second entry "Cameras", second camera: the stream. Its parts are the
        # same picture, so the bytes served must be those again, after the
        # stream has replaced the picture at least once.
        self.menu_choose(app, wid, ["Down", "Down", "Right"], ["Down", "Return"])
        time.sleep(2)
        wait_served("a part of ustreamer's stream from the snapshot server", http_port,
                    lambda body: body == picture)
        wait_for("ustreamer's stream shown", shows(self.x, wid, black))
        with open(os.path.join(self.folder, "ustreamer.log"), encoding="utf-8",
                  errors="replace") as f:
            self.assertIn("Registered client", f.read(), "no stream client at ustreamer")
        self.step("ustreamer's /stream shown and handed on")

        self.x.activate(wid)
        self.x.key("alt+F4")
        self.assertEqual(app.wait_exit(), 0, tail(app.log))

    # An RTSP camera with credentials in its URL: shown live, stretched, and
    # its frames served as JPEGs of the stream's size.
    def test_rtsp_camera(self):
        cam_port = self.start_camera("--size", "320x240", "--user", "viewer",
                                     "--password", "se:cret", program=ARGS.rtsp_server)
        http_port = free_port()
        app = Orvika(
            self.x, self.folder,
            ini_fixture(["[Main]", "WindowPosX=60", "WindowPosY=40", "WindowWidth=480",
                         "WindowHeight=360", "CURRENT_CAM=0", "IntervalInMs=500",
                         "BroadcastingEnable=1", f"HttpPort={http_port}", "ShowHtml=0"]),
            ini_fixture(["[1]", f"URL0=rtsp://viewer:se%3Acret@127.0.0.1:{cam_port}/cam",
                         "TXT0=RTSP"]),
        )
        wid = app.start(devices=1)
        body = wait_served("a 320x240 JPEG of the RTSP camera", http_port,
                           lambda b: jpeg_size(b) == (320, 240))
        self.assertEqual(body[-2:], b"\xff\xd9")
        wait_for("the RTSP camera's bars over the window", shows(self.x, wid, SMPTE_BARS))
        self.step("RTSP camera shown and handed on")
        self.x.activate(wid)
        self.x.key("alt+F4")
        self.assertEqual(app.wait_exit(), 0, tail(app.log))

    # A device restored from the settings, a left-button drag, and a close by
    # the window manager (Alt+F4) that saves like the Exit command.
    def test_restart_on_device_drag_and_alt_f4(self):
        http_port = free_port()
        app = Orvika(
            self.x, self.folder,
            ini_fixture([
                "[Main]",
                "WindowPosX=200",
                "WindowPosY=150",
                "WindowWidth=240",
                "WindowHeight=180",
                "CURRENT_CAM=-2",
                "IntervalInMs=500",
                f"HttpPort={http_port}",
                "LANG=RUS",
                "ShowHtml=2",
            ]),
            ini_fixture(["[1]", "URL0=http://127.0.0.1:9/none.jpg", "TXT0=Nowhere"]),
        )
        wid = app.start(devices=3)
        wait_until("the window at 200,150 240x180", lambda: self.x.window(wid),
                   lambda w: geometry(w) == (200, 150, 240, 180))
        wait_for("the second device, red, from the saved settings",
                 shows(self.x, wid, ALL_RED))
        self.assertIsNone(http_get(http_port, "/image1.jpg"), "broadcasting is off")
        self.step("restored on device 2")

        # Left-button drag by (+30, -10): the grabbed point stays under the pointer.
        self.x.pointer_to(250, 200)
        self.x.xdotool("mousedown", "1")
        try:
            self.x.pointer_by(30, -10)
            wait_until("the window to follow the drag", lambda: self.x.window(wid),
                       lambda w: (w["x"], w["y"]) == (230, 140))
        finally:
            self.x.xdotool("mouseup", "1")
        # Pointer moves after the release must not move the window: the close
        # below is handled after this move, and the saved place shows it.
        self.x.pointer_to(300, 250)
        self.step("dragged")

        self.x.activate(wid)
        self.x.key("alt+F4")
        self.assertEqual(app.wait_exit(), 0, tail(app.log))
        self.step("closed by the window manager")

        main = dict(app.read_ini(app.ini_path)["Main"])
        self.assertEqual(main, {
            "WindowPosX": "230",
            "WindowPosY": "140",
            "WindowWidth": "240",
            "WindowHeight": "180",
            "CURRENT_CAM": "-2",
            "IntervalInMs": "500",
            "BroadcastingEnable": "0",
            "HttpPort": str(http_port),
            "HttpImageName": "image1.jpg",
            "LANG": "RUS",
            "ShowHtml": "2",
        })


    # The live stream read by real clients: a player (ffprobe, ffmpeg) and a
    # browser (headless Chromium), across a change of source.
    def test_live_stream_players_and_browser(self):
        for tool in ("ffprobe", "ffmpeg", "chromium", "convert"):
            if shutil.which(tool) is None:
                raise AssertionError(f"{tool} is missing: install it with scripts/deps.sh")
        cam_port = self.start_camera("--path", "/snapshot.jpg", "--pattern", "160x120")
        http_port = free_port()
        app = Orvika(
            self.x, self.folder,
            ini_fixture([
                "[Main]",
                "WindowPosX=100",
                "WindowPosY=80",
                "WindowWidth=320",
                "WindowHeight=240",
                "CURRENT_CAM=-2",
                "IntervalInMs=500",
                "BroadcastingEnable=1",
                f"HttpPort={http_port}",
                "ShowHtml=0",
            ]),
            ini_fixture(["[1]", f"URL0=http://127.0.0.1:{cam_port}/snapshot.jpg",
                         "TXT0=Quadrants"]),
        )
        wid = app.start(devices=2)
        stream_url = f"http://127.0.0.1:{http_port}/image1.mjpg"
        stream_part(http_port, lambda p: jpeg_size(p) == (640, 480))
        self.step("the red 640x480 device streams")

        probe = subprocess.run(
            ["ffprobe", "-v", "error", "-select_streams", "v:0",
             "-show_entries", "stream=codec_name,width,height", "-of", "default=nw=1",
             stream_url], capture_output=True, text=True, timeout=START_DEADLINE)
        self.assertEqual(probe.stdout.split(), ["codec_name=mjpeg", "width=640", "height=480"],
                         probe.stderr)
        self.step("ffprobe: MJPEG, 640x480")

        # ffmpeg decodes every part; grey frames of 640x480 bytes, counted
        # over a few seconds of wall time, give the rate.
        frame = 640 * 480
        ffmpeg = PROCESSES.start(
            ["ffmpeg", "-nostdin", "-v", "error", "-i", stream_url, "-f", "rawvideo",
             "-pix_fmt", "gray", "-fps_mode", "passthrough", "pipe:1"],
            os.path.join(self.folder, "ffmpeg.log"), os.environ.copy(),
            stdout=subprocess.PIPE)
        try:
            def read_frame():
                got = b""
                while len(got) < frame:
                    ready, _, _ = select.select([ffmpeg.stdout], [], [], DEADLINE)
                    chunk = os.read(ffmpeg.stdout.fileno(), frame - len(got)) if ready else b""
                    if not chunk:
                        raise AssertionError("ffmpeg gave no frame: "
                                             + tail(os.path.join(self.folder, "ffmpeg.log")))
                    got += chunk
                return got

            first = read_frame()
            self.assertGreater(sum(first[::997]) / len(first[::997]), 40, "a red frame, not black")
            start = time.monotonic()
            frames = 0
            while time.monotonic() - start < 5:
                read_frame()
                frames += 1
            rate = frames / (time.monotonic() - start)
        finally:
            PROCESSES.stop(ffmpeg)
        # The fake device runs at 30 frames per second; a loaded machine may
        # lose some.
        self.assertGreater(rate, 18, f"{frames} frames")
        self.assertLess(rate, 36, f"{frames} frames")
        self.step(f"ffmpeg decoded 640x480 frames at {rate:.1f} per second")

        pages = PageServer(stream_url)
        try:
            pages.release()
            proc, shot = chromium(self.folder, "browser-red", pages.url)
            wrong = browser_shows(proc, shot, ALL_RED, os.path.join(self.folder, "browser-red.log"))
            self.assertEqual(wrong, [], "the browser shows the red device")
            self.step("the browser shows the device")

            # The page stays loading while the source changes under its open
            # stream; its screenshot then shows the new source.
            pages.released.clear()
            pages.asked.clear()
            proc, shot = chromium(self.folder, "browser-next", pages.url)
            self.assertTrue(pages.asked.wait(START_DEADLINE), "the browser did not load the page")
            time.sleep(2)  # its stream shows the device by now
            self.menu_choose(app, wid, ["Down", "Down", "Right"], ["Return"])
            stream_part(http_port, lambda p: jpeg_size(p) == (160, 120))
            time.sleep(1)
            pages.release()
            wrong = browser_shows(proc, shot, QUADRANTS,
                                  os.path.join(self.folder, "browser-next.log"))
            self.assertEqual(wrong, [], "the browser follows the change to the camera")
            self.step("the browser follows the change of source")
        finally:
            pages.close()

        self.x.activate(wid)
        self.x.key("ctrl+x")
        self.assertEqual(app.wait_exit(), 0, tail(app.log))


class NoSideBorders(XCase):
    """Under a window manager whose frames are a title bar only (left, right
    and bottom 0, as GNOME's mutter reports them), beside the default theme's
    run in EndToEnd.test_session."""

    THEME = "no-sides"

    def test_dialogs_keep_their_outer_size(self):
        app = Orvika(self.x, self.folder,
                     ini_fixture(["[Main]", "WindowPosX=100", "WindowPosY=80",
                                  "WindowWidth=320", "WindowHeight=240", "CURRENT_CAM=-1",
                                  "ShowHtml=0"]),
                     ini_fixture(["[1]"]))
        wid = app.start(devices=1)
        frames = self.check_dialog_outer_sizes(app, wid)
        for left, right, top, bottom in frames:
            self.assertEqual((left, right, bottom), (0, 0, 0), frames)
            self.assertGreater(top, 0, frames)


class MetacitySession(XSession):
    """Xvfb with Metacity: a window manager that guards the focus, as GNOME's
    Mutter (its descendant) and KDE's KWin do, and follows the startup
    notification. No tray."""

    def start(self):
        self.start_server()
        self._start(["metacity"], os.path.join(self.root, "metacity.log"), self.env)
        wait_for("metacity to manage the display", lambda: self._wm_running("Metacity"))


class UnderMetacity(SessionCase):
    """The focus where the window manager decides by the time of the user's
    last action: a window may take it from the one in use only for a launch
    that came after that action."""

    @classmethod
    def setUpClass(cls):
        cls.require_tools({"metacity": "metacity", "xmessage": "x11-utils",
                           "xdotool": "xdotool", "xprop": "x11-utils"})
        cls.x = cls.start_session("orvika-metacity-", MetacitySession)

    def active_window(self):
        out = self.x.prop(self.x.root_window(), "_NET_ACTIVE_WINDOW")
        m = re.search(r"window id # (0x[0-9a-f]+)", out)
        return int(m.group(1), 16) if m else None

    # The user works in another window, then starts Orvika again from a
    # launcher: the running window takes the focus, and the launch ends.
    def test_second_start_takes_the_focus_for_its_launch(self):
        app = Orvika(
            self.x, self.folder,
            ini_fixture(["[Main]", "WindowPosX=100", "WindowPosY=80", "WindowWidth=240",
                         "WindowHeight=180", "CURRENT_CAM=-1", "IntervalInMs=500",
                         "BroadcastingEnable=0", "ShowHtml=0"]),
            ini_fixture(["[1]"]))
        wid = app.start(devices=1)
        PROCESSES.start(["xmessage", "-geometry", "+500+400", "the window in use"],
                        os.path.join(self.folder, "xmessage.log"), self.x.env)
        other = wait_for("the other window", lambda: (
            bool(out := self.x.run(["xdotool", "search", "--onlyvisible", "--class",
                                    "Xmessage"], check=False).stdout.split()),
            int(out[0]) if out else None))
        self.x.activate(other)
        wait_until("the other window active", self.active_window, lambda w: w == other)

        launcher = StartupNotification(self.x.display)
        self.addCleanup(launcher.close)
        # The user types into it, and it says so, as GTK and Qt programs do.
        used = launcher.server_time()
        self.x.run(["xprop", "-id", str(other), "-f", "_NET_WM_USER_TIME", "32c",
                    "-set", "_NET_WM_USER_TIME", str(used)])
        # Then clicks the launcher, which announces the launch with its time.
        launched = wait_for("a later server time", lambda: (
            (t := launcher.server_time()) > used, t))
        startup_id = f"e2e-launcher-{os.getpid()}-1_TIME{launched}"
        launcher.send(f"new: ID={startup_id} NAME=Orvika SCREEN=0 TIMESTAMP={launched}")

        log = os.path.join(self.folder, "second.log")
        env = app.env(devices=1)
        env["DESKTOP_STARTUP_ID"] = startup_id
        second = PROCESSES.start([app.exe], log, env, cwd=self.folder)
        try:
            self.assertEqual(second.wait(DEADLINE), 0, tail(log))
        except subprocess.TimeoutExpired:
            raise AssertionError("the second start did not end: " + tail(log)) from None
        wait_until("the running window active", self.active_window, lambda w: w == wid)
        wait_until("the launch ended", launcher.read,
                   lambda t: f'remove: ID="{startup_id}"' in t)

        self.x.activate(wid)
        self.x.key("ctrl+x")
        self.assertEqual(app.wait_exit(), 0, tail(app.log))


class WestonSession(XSession):
    """A headless Weston with XWayland: a Wayland session with an X server at
    hand, as a desktop would give it. Only the X tools' helpers of XSession
    are used; there is no window manager of ours and no tray."""

    SOCKET = "wayland-orvika-e2e"

    def start(self):
        log = os.path.join(self.root, "weston.log")
        self._start(["weston", "--backend=headless-backend.so", "--xwayland",
                     f"--socket={self.SOCKET}", "--width=1024", "--height=768",
                     "--idle-time=0"], log, self.env)

        def display():
            with open(log, encoding="utf-8", errors="replace") as f:
                m = re.search(r"xserver listening on display (:\d+)", f.read())
            return bool(m), m.group(1) if m else tail(log, 5)

        self.display = wait_for("Weston's XWayland display", display, START_DEADLINE)
        self.env.update(DISPLAY=self.display, WAYLAND_DISPLAY=self.SOCKET,
                        XDG_SESSION_TYPE="wayland")


class UnderWeston(SessionCase):
    """The program in a Wayland session: through XWayland unless asked for
    native Wayland."""

    @classmethod
    def setUpClass(cls):
        cls.require_tools({"weston": "weston", "Xwayland": "xwayland", "xdotool": "xdotool",
                           "xwininfo": "x11-utils"})
        cls.session = cls.start_session("orvika-weston-", WestonSession)

    def app(self, http_port):
        return Orvika(
            self.session, self.folder,
            ini_fixture(["[Main]", "WindowPosX=100", "WindowPosY=80", "WindowWidth=320",
                         "WindowHeight=240", "CURRENT_CAM=-1", "IntervalInMs=500",
                         "BroadcastingEnable=1", f"HttpPort={http_port}", "ShowHtml=0"]),
            ini_fixture(["[1]"]))

    # No platform chosen: the program maps an X window through XWayland.
    def test_xwayland_by_default(self):
        http_port = free_port()
        app = self.app(http_port)
        wid = app.start(devices=1, platform=None)
        wait_until("the window mapped through XWayland", lambda: self.session.window(wid),
                   lambda w: w and w["mapped"] and (w["width"], w["height"]) == (320, 240))
        wait_served("the device's picture", http_port, lambda b: jpeg_size(b) == (320, 240))

    # The X choice is Orvika's own: the browser it opens for the first-run
    # page is a Wayland session's program and must not inherit it.
    def test_programs_it_opens_keep_the_sessions_platform(self):
        http_port = free_port()
        app = Orvika(
            self.session, self.folder,
            ini_fixture(["[Main]", "WindowPosX=100", "WindowPosY=80", "WindowWidth=320",
                         "WindowHeight=240", "CURRENT_CAM=-1", "ShowHtml=1",
                         f"HttpPort={http_port}"]),
            ini_fixture(["[1]"]))
        tools = os.path.join(self.folder, "tools")
        os.makedirs(tools)
        seen = os.path.join(self.folder, "opener-env")
        opener = os.path.join(tools, "xdg-open")
        with open(opener, "w", encoding="utf-8") as f:
            f.write(f"#!/bin/sh\nenv > '{seen}.part' && mv '{seen}.part' '{seen}'\n")
        os.chmod(opener, 0o755)
        wid = app.start(devices=1, platform=None,
                        extra_env={"PATH": tools + os.pathsep + os.environ["PATH"]})
        wait_until("the window mapped through XWayland", lambda: self.session.window(wid),
                   lambda w: w and w["mapped"])
        wait_until("the first-run page opened", lambda: os.path.exists(seen), lambda ok: ok)
        with open(seen, encoding="utf-8") as f:
            opened_env = dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)
        self.assertIsNone(opened_env.get("QT_QPA_PLATFORM"))
        self.assertEqual(opened_env.get("WAYLAND_DISPLAY"), WestonSession.SOCKET)

    # QT_QPA_PLATFORM=wayland: a native Wayland client, no X window at all.
    def test_native_wayland_still_runs(self):
        http_port = free_port()
        app = self.app(http_port)
        app.start(devices=1, platform="wayland", wait_window=False)
        wait_served("the device's picture", http_port, lambda b: jpeg_size(b) == (320, 240))
        self.assertIsNone(app.proc.poll(), tail(app.log))
        self.assertEqual(self.session.visible_windows(app.proc.pid), [],
                         "a native Wayland run made an X window")


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--orvika", required=True, help="the built program")
    parser.add_argument("--plugins", required=True, help="folder of the fake camera plugin")
    parser.add_argument("--camera-server", required=True,
                        help="the fake network camera program")
    parser.add_argument("--rtsp-server", required=True,
                        help="the fake RTSP camera program")
    ARGS, rest = parser.parse_known_args()
    # A terminating signal still runs the atexit clean-up.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
