#!/usr/bin/env python3
"""Start-up time, private memory and UI-thread stalls of the real program,
beside a minimal Qt 6 window (frameless, on top, one paint) on the same Xvfb.

Three parts, each a few runs, Orvika and the minimal window taking turns:

1. warm start: time from exec to the window being mapped (stamped by
   map_watch, which blocks on the X connection and so costs nothing), with
   the user's GStreamer registry already cached. Orvika shows a ~400 KB
   1920x1080 JPEG served on loopback at 5 per second in a panel of the size
   asked for (--panel); after SETTLE seconds the private memory of both is
   taken (Private_Clean + Private_Dirty of /proc/PID/smaps), split into
   anonymous pages (heap, anonymous mappings, stacks: what the program itself
   holds) and library pages (file mappings, private only because no other
   process maps them), and the peak while pictures decode: the kernel's
   high-water mark of resident memory, reset when the readings start (write
   5 to clear_refs), over the median resident memory of those readings.
   With --baseline a second build of Orvika takes its turn after the first.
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
                        [--panel WxH] [--baseline EXE] [--breakdown]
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
# (a second picture for its length) always or never. The peak comes from the
# kernel's high-water mark over the same two seconds, ten fetch cycles.
MEMORY_SAMPLES = 10
MEMORY_SPACING = 0.2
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


def is_anonymous(name):
    """Whether a mapping (its smaps path) is memory the program holds rather
    than a file: unnamed, [heap], [stack], [anon:...], shared memory."""
    return (not name or name.startswith("[") or name.startswith("/memfd:")
            or name.startswith("/SYSV") or name.startswith("/dev/shm/"))


def private_split(pid):
    """Private pages of pid in MB: (anonymous, library, mappings), mappings
    being (private kB, size kB, perms, name) for every mapping with any."""
    mappings = []
    current = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            fields = line.split(None, 5)
            if not fields[0].endswith(":"):
                # A mapping's head: range, perms, offset, device, inode, path.
                current = [0, 0, fields[1], fields[5].strip() if len(fields) > 5 else ""]
                mappings.append(current)
            elif fields[0] in ("Private_Clean:", "Private_Dirty:"):
                current[0] += int(fields[1])
            elif fields[0] == "Size:":
                current[1] = int(fields[1])
    anon = sum(m[0] for m in mappings if is_anonymous(m[3]))
    lib = sum(m[0] for m in mappings if not is_anonymous(m[3]))
    return anon / 1024, lib / 1024, [tuple(m) for m in mappings if m[0] > 0]


def status_kb(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise KeyError(key)


def read_memory(pid):
    """MEMORY_SAMPLES readings MEMORY_SPACING apart: medians of anonymous,
    library, USS and RSS (MB), the peak of resident memory over its median
    meanwhile (MB), and the mappings of the reading nearest the median."""
    try:
        with open(f"/proc/{pid}/clear_refs", "w") as f:
            f.write("5")  # resets VmHWM to the current RSS
        resettable = True
    except OSError:
        resettable = False
    readings = []
    for _ in range(MEMORY_SAMPLES):
        anon, lib, mappings = private_split(pid)
        readings.append((anon, lib, status_kb(pid, "VmRSS") / 1024, mappings))
        time.sleep(MEMORY_SPACING)
    rss = median([r[2] for r in readings])
    peak = status_kb(pid, "VmHWM") / 1024 - rss if resettable else float("nan")
    middle = sorted(readings, key=lambda r: r[0])[len(readings) // 2]
    return {"anon": median([r[0] for r in readings]), "lib": median([r[1] for r in readings]),
            "uss": median([r[0] + r[1] for r in readings]), "rss": rss, "peak": peak,
            "mappings": middle[3]}


def print_breakdown(title, mappings, count=25):
    """The largest private mappings: anonymous ones one by one, files summed
    per file."""
    rows = {}
    for private, size, perms, name in mappings:
        if is_anonymous(name):
            key = f"{name or 'anonymous'} ({size} kB {perms})"
            while key in rows:
                key += "'"
        else:
            key = os.path.basename(name)
        rows[key] = rows.get(key, 0) + private
    print(f"\n{title}: private pages per mapping (kB), largest {count}:")
    for key, kb in sorted(rows.items(), key=lambda kv: -kv[1])[:count]:
        print(f"  {kb:8d}  {key}")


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
    """Starts argv, returns the seconds to map and its memory from SETTLE
    seconds on (read_memory's figures, under "map" and the others), then
    ends it."""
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
        return dict(read_memory(proc.pid), map=mapped[0] - t0)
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
    parser.add_argument("--panel", default="320x240", help="the panel's size, WIDTHxHEIGHT")
    parser.add_argument("--baseline", help="another build of orvika, measured in turn")
    parser.add_argument("--breakdown", action="store_true",
                        help="print orvika's private pages per mapping")
    args = parser.parse_args()
    panel_w, panel_h = (int(v) for v in args.panel.split("x"))
    with open(args.jpeg, "rb") as f:
        jpeg_bytes = f.read()
    picture = "x".join(str(v) for v in jpeg_size(jpeg_bytes))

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
        settings = (f"[Main]\nShowHtml=0\nIntervalInMs=200\nWindowWidth={panel_w}\n"
                    f"WindowHeight={panel_h}\n")
        cams = f"[1]\nURL0=http://127.0.0.1:{port}/snap.jpg\nTXT0=Bench\n"
        folder = Folder(args.orvika, settings, cams)
        baseline = Folder(args.baseline, settings, cams) if args.baseline else None
        peer_argv = [args.peer, args.panel]

        def orvika_run(where, extra=None):
            e = dict(env, **(extra or {}))
            count = len(served)
            return start_and_measure([where.exe], e, watch, cwd=where.path,
                                     ready=lambda: len(served) > count)

        orvika_run(folder)  # fills the user's registry cache
        start_and_measure(peer_argv, env, watch)
        warm, before, fresh, peer = [], [], [], []
        for i in range(args.runs):
            warm.append(orvika_run(folder))
            if baseline:
                before.append(orvika_run(baseline))
            peer.append(start_and_measure(peer_argv, env, watch))
            fresh.append(orvika_run(folder, {"GST_REGISTRY": os.path.join(root, f"fresh-{i}.bin")}))
            peer.append(start_and_measure(peer_argv, env, watch))
            line = (f"run {i + 1}: map orvika {warm[-1]['map'] * 1000:6.1f} ms, "
                    + (f"before {before[-1]['map'] * 1000:6.1f} ms, " if baseline else "")
                    + f"fresh "
                    f"{fresh[-1]['map'] * 1000:6.1f} ms, minimal {peer[-2]['map'] * 1000:6.1f}/"
                    f"{peer[-1]['map'] * 1000:6.1f} ms; anonymous orvika {warm[-1]['anon']:5.1f} MB"
                    f" (peak +{warm[-1]['peak']:4.1f})")
            if baseline:
                line += f", before {before[-1]['anon']:5.1f} MB (peak +{before[-1]['peak']:4.1f})"
            print(line + f", minimal {peer[-1]['anon']:5.1f} MB", flush=True)
        folder.remove()
        if baseline:
            baseline.remove()

        def med(runs, key):
            return median([r[key] for r in runs])

        p_start = med(peer, "map") * 1000
        print(f"\nmedians of {args.runs} alternating runs; a {picture} camera at 5/s in a "
              f"{args.panel} panel:")
        print(f"  start to window mapped   orvika {med(warm, 'map') * 1000:7.1f} ms   minimal "
              f"{p_start:7.1f} ms   ratio {med(warm, 'map') * 1000 / p_start:.2f} (goal <= 1.15)")
        if baseline:
            print(f"  same, baseline           orvika {med(before, 'map') * 1000:7.1f} ms"
                  f"                      ratio {med(before, 'map') * 1000 / p_start:.2f}")
        print(f"  same, registry fresh     orvika {med(fresh, 'map') * 1000:7.1f} ms"
              f"                      ratio {med(fresh, 'map') * 1000 / p_start:.2f}")
        print("  private memory (MB)   anonymous   library   total (USS)       RSS"
              "   peak over steady")
        rows = [("orvika", warm)] + ([("orvika, baseline", before)] if baseline else [])
        rows.append(("minimal window", peer))
        for name, runs in rows:
            print(f"  {name:20s} {med(runs, 'anon'):9.2f} {med(runs, 'lib'):9.2f} "
                  f"{med(runs, 'uss'):13.2f} {med(runs, 'rss'):9.1f} {med(runs, 'peak'):+12.2f}")
        print("  goals: orvika's anonymous <= 5 MB, its peak <= +1 MB over steady")
        if args.breakdown:
            middle = sorted(warm, key=lambda r: r["anon"])[len(warm) // 2]
            print_breakdown("orvika", middle["mappings"])
            if baseline:
                middle = sorted(before, key=lambda r: r["anon"])[len(before) // 2]
                print_breakdown("orvika, baseline", middle["mappings"])
            middle = sorted(peer, key=lambda r: r["anon"])[len(peer) // 2]
            print_breakdown("minimal window", middle["mappings"])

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
