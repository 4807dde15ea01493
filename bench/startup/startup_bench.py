#!/usr/bin/env python3
"""Start-up time and memory of the real program showing a 1080p camera.

Starts a private Xvfb, serves a ~400 KB 1920x1080 JPEG on loopback, starts
orvika on it and reports, over several runs: time until the window is mapped,
time until the first snapshot was served, time until the picture shows on
screen, and the resident memory after the picture has been shown for a while.

usage: startup_bench.py <built orvika> <jpeg> [runs]
"""
import http.server
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time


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


def wait(predicate, timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.005)
    raise TimeoutError("condition not reached")


def pixel(env, window, x, y):
    out = subprocess.run(["import", "-silent", "-window", window, "-crop", f"1x1+{x}+{y}",
                          "txt:-"], env=env, capture_output=True, text=True).stdout
    return out.splitlines()[-1] if out else ""


def one_run(exe, jpeg_bytes, display, cache):
    work = tempfile.mkdtemp(prefix="orvika-bench-")
    try:
        shutil.copy(exe, work)
        lng = os.path.join(os.path.dirname(exe), "orvika.lng")
        if os.path.exists(lng):
            shutil.copy(lng, work)
        server, served = serve(jpeg_bytes)
        port = server.server_address[1]
        with open(os.path.join(work, "orvika.ini"), "w") as f:
            f.write("[Main]\nShowHtml=0\nIntervalInMs=200\nWindowWidth=640\nWindowHeight=360\n")
        with open(os.path.join(work, "orvika.lst"), "w") as f:
            f.write(f"[1]\nURL0=http://127.0.0.1:{port}/snap.jpg\nTXT0=Bench\n")
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=work,
                   XDG_CONFIG_HOME=work, XDG_RUNTIME_DIR=work,
                   # A user's GStreamer registry is cached between runs.
                   XDG_CACHE_HOME=cache)
        t0 = time.monotonic()
        proc = subprocess.Popen([os.path.join(work, "orvika")], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            window = wait(lambda: subprocess.run(
                ["xdotool", "search", "--onlyvisible", "--pid", str(proc.pid)], env=env,
                capture_output=True, text=True).stdout.split())[0]
            mapped = time.monotonic() - t0
            wait(lambda: served)
            first_served = served[0] - t0
            # The picture is a 1080p pattern: the window's centre is not the
            # grey background once it is painted.
            background = pixel(env, window, 320, 180)
            wait(lambda: pixel(env, window, 320, 180) != background or len(served) > 1)
            painted = time.monotonic() - t0
            time.sleep(3)  # a few refreshes at 5 per second
            with open(f"/proc/{proc.pid}/status") as status:
                rss_kb = next(int(l.split()[1]) for l in status if l.startswith("VmRSS:"))
            return mapped, first_served, painted, rss_kb / 1024
        finally:
            proc.kill()
            proc.wait()
            server.shutdown()
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    exe, jpeg = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    with open(jpeg, "rb") as f:
        jpeg_bytes = f.read()
    xvfb, display = start_xvfb()
    cache = tempfile.mkdtemp(prefix="orvika-bench-cache-")
    try:
        one_run(exe, jpeg_bytes, display, cache)  # warms the registry cache
        results = [one_run(exe, jpeg_bytes, display, cache) for _ in range(runs)]
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(cache, ignore_errors=True)
    print(f"picture: {len(jpeg_bytes)} bytes; {runs} runs (median, max)")
    for i, name in enumerate(["window mapped (s)", "first snapshot served (s)",
                              "picture on screen (s)", "resident memory (MB)"]):
        values = [r[i] for r in results]
        print(f"  {name:28} {statistics.median(values):8.3f} {max(values):8.3f}")


if __name__ == "__main__":
    main()
