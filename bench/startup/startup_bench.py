#!/usr/bin/env python3
"""Start-up time, private memory and UI-thread stalls of the real program,
beside a minimal Qt 6 window (frameless, on top, one paint) on the same Xvfb.

Three parts, each a few runs, Orvika and the minimal window taking turns:

1. warm start: time from exec to the window being mapped (stamped by
   map_watch, which blocks on the X connection and so costs nothing), with
   the user's GStreamer registry already cached. Orvika shows a ~400 KB
   1920x1080 JPEG served on loopback at 5 per second; after SETTLE seconds
   the private memory (USS: Private_Clean + Private_Dirty of
   /proc/PID/smaps_rollup) of both is taken.
2. fresh registry: the same start with GST_REGISTRY naming a file that does
   not exist yet, as the first start after plugins changed.
3. a scripted session under openbox with two fake webcams (the test plugin
   on GST_PLUGIN_PATH) and the program's stall probe (ORVIKA_STALL_PROBE):
   select a webcam, switch to the remote camera and back, open the
   broadcasting page (its first showing restarts the server) and switch the
   server off, each with 50 clients reading the live stream, then close
   with Ctrl+X. The longest lateness of the probe's 10 ms timer in each step
   is the longest the UI thread was kept from its events.

Figures are medians over the runs.

usage: startup_bench.py --orvika EXE --peer MINIMAL --watch MAP_WATCH
                        --plugins DIR --jpeg JPEG [--runs N] [--sessions N]
"""
import argparse
import http.server
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

SETTLE = 3.0  # seconds a program runs before its memory is taken
# Memory is read this many times, this far apart: a single reading lands at
# one fixed point of the 200 ms fetch cycle and so sees a decode in progress
# (a second picture for its length) always or never.
MEMORY_SAMPLES = 10
MEMORY_SPACING = 0.11
STREAM_CLIENTS = 50


def serve(jpeg_bytes):
    served = []

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            served.append(time.monotonic())
            self.send_response(200)
            self.send_header("Content-Type", "image/jpeg")
            self.send_header("Content-Length", str(len(jpeg_bytes)))
            self.end_headers()
            self.wfile.write(jpeg_bytes)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, served


def start_xvfb():
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-noreset", "-nolisten", "tcp",
                             "-screen", "0", "1280x1024x24"], pass_fds=(write_fd,),
                            stderr=subprocess.DEVNULL)
    os.close(write_fd)
    display = b""
    while not display.endswith(b"\n"):
        display += os.read(read_fd, 16)
    os.close(read_fd)
    return xvfb, ":" + display.decode().strip()


def wait(predicate, timeout=30.0, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.02)
    raise TimeoutError(f"{what} not reached in {timeout} s")


def uss_rss_mb(pid):
    uss = rss = 0
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith(("Private_Clean:", "Private_Dirty:")):
                uss += int(line.split()[1])
            elif line.startswith("Rss:"):
                rss = int(line.split()[1])
    return uss / 1024, rss / 1024


class MapWatch:
    """map_watch running on the display: the moments top-level windows map."""

    def __init__(self, exe, env):
        self.proc = subprocess.Popen([exe], env=env, stdout=subprocess.PIPE, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            raise RuntimeError("map_watch did not start")
        self.maps = []  # (time, window, override_redirect)
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            t, window, override = line.split()
            with self.lock:
                self.maps.append((float(t), int(window), override == "1"))

    def first_after(self, t0, override=False):
        with self.lock:
            for t, window, o in self.maps:
                if t >= t0 and o == override:
                    return t, window
        return None

    def close(self):
        self.proc.terminate()
        self.proc.wait()


class Folder:
    """A program folder of its own with orvika, its language file, camera
    client plugin and settings, and a home for everything a user's session
    would keep."""

    def __init__(self, orvika, ini, lst):
        self.path = tempfile.mkdtemp(prefix="orvika-startup-")
        self.exe = os.path.join(self.path, "orvika")
        shutil.copy2(orvika, self.exe)
        # The language file, and the camera client plugin the first fetch loads.
        for name in ("orvika.lng", "liborvika_camera_client.so"):
            beside = os.path.join(os.path.dirname(orvika), name)
            if os.path.exists(beside):
                shutil.copy2(beside, self.path)
        with open(os.path.join(self.path, "orvika.ini"), "w") as f:
            f.write(ini)
        with open(os.path.join(self.path, "orvika.lst"), "w") as f:
            f.write(lst)

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


def base_env(display, home, cache):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("QT_", "GST_", "ORVIKA_")) and k not in ("WAYLAND_DISPLAY",)}
    env.update(DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=home, XDG_CONFIG_HOME=home,
               XDG_RUNTIME_DIR=home, XDG_CACHE_HOME=cache, LC_ALL="C.UTF-8",
               DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(home, "no-bus"))
    return env


def start_and_measure(argv, env, watch, cwd=None, ready=None):
    """Starts argv, returns (seconds to map, USS MB, RSS MB, peak USS MB):
    the medians and the largest of MEMORY_SAMPLES readings from SETTLE seconds
    on, then ends it."""
    t0 = time.monotonic()
    proc = subprocess.Popen(argv, env=env, cwd=cwd, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        mapped = wait(lambda: watch.first_after(t0) or proc.poll() is not None,
                      what=f"{argv[0]} window")
        if proc.poll() is not None:
            raise RuntimeError(f"{argv[0]} ended with {proc.returncode}")
        if ready:
            wait(ready, what="the picture")
        time.sleep(SETTLE)
        readings = []
        for _ in range(MEMORY_SAMPLES):
            readings.append(uss_rss_mb(proc.pid))
            time.sleep(MEMORY_SPACING)
        uss = [u for u, _ in readings]
        return mapped[0] - t0, median(uss), median([r for _, r in readings]), max(uss)
    finally:
        stop(proc)


def stop(proc):
    """Ends proc politely, and for sure after 10 s."""
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def median(values):
    return statistics.median(values) if values else float("nan")


# ------------------------------------------------------------ the session


def http_body(port, target, timeout=2.0):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}{target}", timeout=timeout) as r:
            return r.read()
    except OSError:
        return None


def jpeg_size(data):
    i = 2
    while data and i + 9 < len(data):
        if data[i] != 0xFF:
            return None
        marker, length = data[i + 1], int.from_bytes(data[i + 2:i + 4], "big")
        if marker in (0xC0, 0xC1, 0xC2):
            return int.from_bytes(data[i + 7:i + 9], "big"), int.from_bytes(data[i + 5:i + 7],
                                                                              "big")
        i += 2 + length
    return None


class StreamClients:
    """Clients reading the live stream until the server closes them."""

    def __init__(self, port, count):
        self.parts = [0] * count
        self.closed = [False] * count
        self.socks = []
        for i in range(count):
            s = socket.create_connection(("127.0.0.1", port), timeout=30)
            s.sendall(b"GET /image1.mjpg HTTP/1.1\r\nHost: bench\r\n\r\n")
            self.socks.append(s)
            threading.Thread(target=self._read, args=(i, s), daemon=True).start()

    def _read(self, i, s):
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                self.parts[i] += chunk.count(b"\xff\xd8")
        except OSError:
            pass
        self.closed[i] = True

    def all_streaming(self):
        return all(p > 0 for p in self.parts)

    def all_closed(self):
        return all(self.closed)

    def close(self):
        for s in self.socks:
            s.close()


def xdo(env, *args):
    subprocess.run(["xdotool", *[str(a) for a in args]], env=env, check=True,
                   stdout=subprocess.DEVNULL)


def visible_windows(env, pid):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], env=env,
                         capture_output=True, text=True).stdout
    return [int(w) for w in out.split()]


def session_env(args, display, home, cache):
    env = base_env(display, home, cache)
    env.update(GST_PLUGIN_PATH=os.path.abspath(args.plugins),
               GST_PLUGIN_FEATURE_RANK="v4l2deviceprovider:NONE",
               GST_REGISTRY=os.path.join(home, "session-registry.bin"),
               ORVIKA_FAKE_CAMS="2")
    return env


def one_session(args, display, home, cache, jpeg_bytes, remote_port):
    http_port = free_port()
    folder = Folder(args.orvika,
                    "[Main]\nShowHtml=0\nIntervalInMs=200\nWindowWidth=640\nWindowHeight=360\n"
                    f"WindowPosX=100\nWindowPosY=100\nBroadcastingEnable=1\nHttpPort={http_port}\n"
                    "CURRENT_CAM=0\n",
                    f"[1]\nURL0=http://127.0.0.1:{remote_port}/snap.jpg\nTXT0=Bench\n")
    probe = os.path.join(folder.path, "stalls.txt")
    env = session_env(args, display, home, cache)
    env["ORVIKA_STALL_PROBE"] = probe
    steps = []  # (name, begin, end)
    clients = None
    proc = subprocess.Popen([folder.exe], env=env, cwd=folder.path, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        begin = time.monotonic()
        wid = wait(lambda: visible_windows(env, proc.pid), what="orvika's window")[0]
        wait(lambda: http_body(http_port, "/image1.jpg") == jpeg_bytes, what="remote picture")
        steps.append(("start, first picture served", begin, time.monotonic()))
        time.sleep(1)

        def popups():
            return [w for w in visible_windows(env, proc.pid) if w != wid]

        def menu(menu_keys, item_keys):
            xdo(env, "mousemove", "--window", wid, 40, 40)
            xdo(env, "click", 3)
            wait(lambda: len(popups()) == 1, what="the context menu")
            xdo(env, "key", "--delay", "40", *menu_keys)
            wait(lambda: len(popups()) == 2, what="the submenu")
            xdo(env, "key", "--delay", "40", *item_keys)
            wait(lambda: not popups(), what="the menus to close")

        def device_served():
            body = http_body(http_port, "/image1.jpg")
            return body and jpeg_size(body) == (320, 240)

        begin = time.monotonic()
        menu(["Down", "Right"], ["Return"])
        wait(device_served, what="the webcam's frames served")
        steps.append(("select a webcam", begin, time.monotonic()))
        time.sleep(1)

        begin = time.monotonic()
        menu(["Down", "Down", "Right"], ["Return"])
        wait(lambda: http_body(http_port, "/image1.jpg") == jpeg_bytes, what="remote again")
        steps.append(("switch to the remote camera", begin, time.monotonic()))
        time.sleep(1)

        begin = time.monotonic()
        menu(["Down", "Right"], ["Return"])
        wait(device_served, what="the webcam again")
        steps.append(("back to the webcam", begin, time.monotonic()))
        time.sleep(1)

        # The options dialog, then its broadcasting page: showing it the first
        # time applies the port again, a stop and a start of the server.
        clients = StreamClients(http_port, STREAM_CLIENTS)
        wait(clients.all_streaming, what="50 stream clients")
        xdo(env, "mousemove", "--window", wid, 40, 40)
        xdo(env, "click", 3)
        wait(lambda: len(popups()) == 1, what="the context menu")
        xdo(env, "key", "--delay", "40", *(["Down"] * 7), "Return")
        dialog = wait(lambda: [w for w in popups()], what="the options dialog")[0]
        xdo(env, "windowactivate", "--sync", dialog)
        time.sleep(0.5)
        begin = time.monotonic()
        xdo(env, "key", "ctrl+Tab")
        wait(clients.all_closed, what="the stream clients dropped by the restart")
        wait(lambda: http_body(http_port, "/image1.jpg") is not None, what="the server back")
        steps.append(("restart with 50 stream clients", begin, time.monotonic()))
        clients.close()
        time.sleep(1)

        clients = StreamClients(http_port, STREAM_CLIENTS)
        wait(clients.all_streaming, what="50 stream clients")
        begin = time.monotonic()
        # The Enable box, at the top left of the page under the tabs.
        xdo(env, "mousemove", "--window", dialog, 25, 41, "click", 1)
        wait(clients.all_closed, what="the stream clients dropped by the stop")
        wait(lambda: http_body(http_port, "/image1.jpg", 0.5) is None, what="the server off")
        steps.append(("server off with 50 stream clients", begin, time.monotonic()))
        clients.close()
        clients = None
        time.sleep(1)
        xdo(env, "key", "alt+F4")
        wait(lambda: not popups(), what="the dialog to close")
        time.sleep(0.5)

        xdo(env, "windowactivate", "--sync", wid)
        begin = time.monotonic()
        xdo(env, "key", "ctrl+x")
        proc.wait(30)
        steps.append(("close (Ctrl+X to exit)", begin, time.monotonic()))
    finally:
        if clients:
            clients.close()
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    stalls = []
    if os.path.exists(probe):
        with open(probe) as f:
            stalls = [tuple(float(v) for v in line.split()) for line in f if line.strip()]
    folder.remove()
    result = {}
    for name, b, e in steps:
        # A stall is logged when it ends: count the ones that end in the step
        # or within a second after it.
        worst = max([ms for t, ms in stalls if b <= t <= e + 1.0], default=0.0)
        result[name] = (worst, e - b)
    return result


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--orvika", required=True)
    parser.add_argument("--peer", required=True, help="the minimal Qt window")
    parser.add_argument("--watch", required=True, help="map_watch")
    parser.add_argument("--plugins", required=True, help="folder of the fake webcam plugin")
    parser.add_argument("--jpeg", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--sessions", type=int, default=3)
    args = parser.parse_args()
    with open(args.jpeg, "rb") as f:
        jpeg_bytes = f.read()
    picture_mb = (jpeg_size(jpeg_bytes)[0] * jpeg_size(jpeg_bytes)[1] * 4) / (1 << 20)

    xvfb, display = start_xvfb()
    root = tempfile.mkdtemp(prefix="orvika-startup-bench-")
    home = os.path.join(root, "home")
    cache = os.path.join(root, "cache")
    os.makedirs(home)
    server, served = serve(jpeg_bytes)
    port = server.server_address[1]
    env = base_env(display, home, cache)
    watch = MapWatch(args.watch, env)
    openbox = None
    try:
        folder = Folder(args.orvika,
                        "[Main]\nShowHtml=0\nIntervalInMs=200\nWindowWidth=640\n"
                        "WindowHeight=360\n",
                        f"[1]\nURL0=http://127.0.0.1:{port}/snap.jpg\nTXT0=Bench\n")

        def orvika_run(extra=None):
            e = dict(env, **(extra or {}))
            count = len(served)
            return start_and_measure([folder.exe], e, watch, cwd=folder.path,
                                     ready=lambda: len(served) > count)

        orvika_run()  # fills the user's registry cache
        start_and_measure([args.peer], env, watch)
        warm, fresh, peer = [], [], []
        for i in range(args.runs):
            warm.append(orvika_run())
            peer.append(start_and_measure([args.peer], env, watch))
            fresh.append(orvika_run({"GST_REGISTRY": os.path.join(root, f"fresh-{i}.bin")}))
            peer.append(start_and_measure([args.peer], env, watch))
            print(f"run {i + 1}: orvika warm {warm[-1][0] * 1000:6.1f} ms, "
                  f"fresh {fresh[-1][0] * 1000:6.1f} ms, minimal "
                  f"{peer[-2][0] * 1000:6.1f}/{peer[-1][0] * 1000:6.1f} ms; USS orvika "
                  f"{warm[-1][1]:5.1f} MB (peak {warm[-1][3]:5.1f}), minimal {peer[-1][1]:5.1f} MB",
                  flush=True)
        folder.remove()

        o_warm = median([r[0] for r in warm]) * 1000
        o_fresh = median([r[0] for r in fresh]) * 1000
        p_start = median([r[0] for r in peer]) * 1000
        o_uss, o_rss = median([r[1] for r in warm]), median([r[2] for r in warm])
        p_uss, p_rss = median([r[1] for r in peer]), median([r[2] for r in peer])
        goal = 1.3 * (p_uss + picture_mb)
        print(f"\nmedians of {args.runs} alternating runs:")
        print(f"  start to window mapped   orvika {o_warm:7.1f} ms   minimal {p_start:7.1f} ms"
              f"   ratio {o_warm / p_start:.2f} (goal <= 1.3)")
        print(f"  same, registry fresh     orvika {o_fresh:7.1f} ms"
              f"                      ratio {o_fresh / p_start:.2f} (goal <= 1.3)")
        print(f"  USS, 1080p camera at 5/s orvika {o_uss:7.1f} MB   minimal {p_uss:7.1f} MB"
              f"   ratio {o_uss / (p_uss + picture_mb):.2f} to minimal + picture "
              f"({picture_mb:.1f} MB); goal <= {goal:.1f} MB")
        print(f"  USS peak (a decode in progress) orvika {median([r[3] for r in warm]):7.1f} MB")
        print(f"  RSS                      orvika {o_rss:7.1f} MB   minimal {p_rss:7.1f} MB")

        if args.sessions > 0:
            watch.close()
            watch = None
            openbox = subprocess.Popen(["openbox", "--sm-disable"], env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(1.0)
            # Once, so the sessions find the registry with the fake webcams
            # cached, as a user's is.
            folder = Folder(args.orvika, "[Main]\nShowHtml=0\n", "")
            watch = MapWatch(args.watch, env)
            start_and_measure([folder.exe], session_env(args, display, home, cache), watch,
                              cwd=folder.path)
            watch.close()
            watch = None
            folder.remove()
            sessions = []
            for i in range(args.sessions):
                sessions.append(one_session(args, display, home, cache, jpeg_bytes, port))
                print(f"session {i + 1}: " + ", ".join(
                    f"{name} {ms:.0f} ms" for name, (ms, _) in sessions[-1].items()), flush=True)
            print(f"\nlongest UI-thread stall per step, median of {args.sessions} sessions "
                  "(goal <= 50 ms):")
            for name in sessions[0]:
                worst = median([s[name][0] for s in sessions])
                took = median([s[name][1] for s in sessions])
                print(f"  {name:36s} {worst:7.1f} ms   (step took {took * 1000:6.0f} ms)")
    finally:
        if watch:
            watch.close()
        if openbox:
            openbox.terminate()
            openbox.wait()
        server.shutdown()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
