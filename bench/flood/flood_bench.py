#!/usr/bin/env python3
"""The window under a flood of MJPEG parts: the real program shows a loopback
camera that sends one tiny JPEG part after another as fast as loopback takes
them (a multipart/x-mixed-replace reply that never pauses), on a private
Xvfb, with the program's stall probe (ORVIKA_STALL_PROBE) on.

After WARM seconds it measures for SECONDS seconds:
- the UI thread's longest stall: the probe's 10 ms timer logs every tick
  that came 5 ms or more late; the largest lateness is the longest the UI
  thread was kept from its events (goal <= 50 ms); a UI thread still stuck
  at the end counts with the time it has been stuck;
- private memory (USS: Private_Clean + Private_Dirty of
  /proc/PID/smaps_rollup), read every SAMPLE seconds: it should stay flat;
- the parts the camera got onto the socket per second, and the program's CPU.
The load average of the machine at the start and the end is printed too:
other work on the machine lengthens stalls.

usage: flood_bench.py --orvika EXE --jpeg TINY.jpg [--seconds N] [--warm N]
"""
import argparse
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

# One way of starting a private X server, stopping a process and reading its
# memory for every bench.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "startup"))
from startup_bench import Folder, base_env, start_xvfb, stop, uss_rss_mb, wait  # noqa: E402

SAMPLE = 5.0
HEARTBEAT = 1.0  # the probe writes a line at least this often while the UI runs
# Memory growing without bound is the fault this bench looks for; past this
# the run stops rather than push the machine into swap.
USS_LIMIT_MB = 1500
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


class FloodCamera:
    """Answers every request with a stream of the same small part, sent in
    batches of BATCH parts with nothing in between."""

    BATCH = 1000

    def __init__(self, jpeg):
        part = (b"--frame\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n"
                % len(jpeg)) + jpeg + b"\r\n"
        self.part_size = len(part)
        self.batch = part * self.BATCH
        self.bytes_sent = 0
        self.connections = 0
        self.lock = threading.Lock()
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def parts_sent(self):
        with self.lock:
            return self.bytes_sent // self.part_size

    def _accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                self.connections += 1
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        try:
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                head += chunk
            conn.sendall(b"HTTP/1.1 200 OK\r\n"
                         b"Content-Type: multipart/x-mixed-replace; boundary=frame\r\n"
                         b"Cache-Control: no-cache\r\nConnection: close\r\n\r\n")
            while True:
                conn.sendall(self.batch)
                with self.lock:
                    self.bytes_sent += len(self.batch)
        except OSError:
            pass
        finally:
            conn.close()

    def close(self):
        self.listener.close()


def read_stalls(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [tuple(float(v) for v in line.split()) for line in f if line.strip()]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--orvika", required=True)
    parser.add_argument("--jpeg", required=True, help="the small JPEG every part carries")
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--warm", type=float, default=5.0)
    args = parser.parse_args()
    with open(args.jpeg, "rb") as f:
        jpeg = f.read()

    xvfb, display = start_xvfb()
    root = tempfile.mkdtemp(prefix="orvika-flood-bench-")
    home = os.path.join(root, "home")
    os.makedirs(home)
    camera = FloodCamera(jpeg)
    folder = Folder(args.orvika,
                    "[Main]\nShowHtml=0\nIntervalInMs=200\nWindowWidth=640\nWindowHeight=360\n"
                    "WindowPosX=0\nWindowPosY=0\nCURRENT_CAM=0\n",
                    f"[1]\nURL0=http://127.0.0.1:{camera.port}/video.mjpg\nTXT0=Flood\n")
    probe = os.path.join(folder.path, "stalls.txt")
    env = base_env(display, home, os.path.join(root, "cache"))
    env["ORVIKA_STALL_PROBE"] = probe
    load_begin = os.getloadavg()
    proc = subprocess.Popen([folder.exe], env=env, cwd=folder.path, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    stopped_early = None
    try:
        wait(lambda: camera.parts_sent() > 0 or proc.poll() is not None, what="the stream")
        time.sleep(args.warm)
        if proc.poll() is not None:
            raise RuntimeError(f"orvika ended with {proc.returncode}")
        begin = time.monotonic()
        cpu_begin = cpu_seconds(proc.pid)
        parts_begin = camera.parts_sent()
        memory = []  # (seconds from the start, USS MB)
        while True:
            memory.append((time.monotonic() - begin, uss_rss_mb(proc.pid)[0]))
            print(f"  {memory[-1][0]:5.1f} s  USS {memory[-1][1]:7.1f} MB", flush=True)
            if memory[-1][1] > USS_LIMIT_MB:
                stopped_early = f"USS passed {USS_LIMIT_MB} MB"
                break
            if memory[-1][0] >= args.seconds - 0.01:
                break
            time.sleep(max(0.0, min(SAMPLE, args.seconds - memory[-1][0])))
            if proc.poll() is not None:
                stopped_early = f"orvika ended with {proc.returncode}"
                break
        end = time.monotonic()
        cpu = cpu_seconds(proc.pid) - cpu_begin if proc.poll() is None else float("nan")
        parts = camera.parts_sent() - parts_begin
    finally:
        stop(proc)
        camera.close()
        xvfb.terminate()
        xvfb.wait()
    load_end = os.getloadavg()
    lines = read_stalls(probe)
    # A stall is logged when it ends: the ones that end in the window, or
    # within a second after it. The probe also writes a line at least once a
    # second, so a UI thread still stuck when the run ends shows as silence:
    # it has been stuck for at least the silence less that second.
    stalls = [ms for t, ms in lines if begin <= t <= end + 1.0 and ms >= 5.0]
    last = max([t for t, _ in lines if t <= end], default=begin)
    open_stall = max(0.0, (end - last - HEARTBEAT) * 1000)
    folder.remove()
    subprocess.run(["rm", "-rf", root], check=False)

    took = end - begin
    worst = max(stalls + [open_stall])
    over = sum(1 for ms in stalls if ms > 50) + (1 if open_stall > 50 else 0)
    uss = [m for _, m in memory]
    print(f"\nflood: {len(jpeg)}-byte JPEG parts ({camera.part_size} bytes each on the wire), "
          f"{took:.0f} s measured after {args.warm:.0f} s, {os.cpu_count()} cores")
    if stopped_early:
        print(f"  stopped early: {stopped_early}")
    print(f"  load average at start {load_begin[0]:.2f} {load_begin[1]:.2f} {load_begin[2]:.2f}, "
          f"at end {load_end[0]:.2f} {load_end[1]:.2f} {load_end[2]:.2f}")
    print(f"  parts sent by the camera: {parts / took:,.0f} per second "
          f"({camera.connections} connection(s))")
    print(f"  orvika CPU: {100 * cpu / took:.0f}% of one core")
    print(f"  UI-thread stalls >= 5 ms: {len(stalls)}; over 50 ms: {over}; "
          f"longest {worst:.1f} ms (goal <= 50 ms)")
    if open_stall > 0:
        print(f"  the UI thread was still stuck when the run ended, for {open_stall:.0f} ms "
              "at least")
    print(f"  USS: first {uss[0]:.1f} MB, last {uss[-1]:.1f} MB, "
          f"lowest {min(uss):.1f} MB, highest {max(uss):.1f} MB; "
          f"last - first {uss[-1] - uss[0]:+.1f} MB")


if __name__ == "__main__":
    main()
