#!/usr/bin/env python3
"""CPU and private memory of the real program showing an RTSP camera, beside a
bare GStreamer pipeline on the same stream.

Starts a private Xvfb and one RTSP camera (H.264, WIDTHxHEIGHT at FPS), then
alternates, round by round: orvika showing the camera, and
`gst-launch-1.0 rtspsrc ! decodebin ! videoconvert ! fakesink` on the same
URL (and mpv, when installed). Each runs WARM seconds, then its CPU time
(user + system) over MEASURE seconds and its USS (Private_Clean +
Private_Dirty of /proc/PID/smaps_rollup) are taken.

A speed above 0 scrolls the camera's picture that many pixels a frame, so
every frame differs as a real scene's do and decoding costs what it does on a
real camera; at 0 the picture stands still and decoding costs next to nothing.

usage: rtsp_bench.py <built orvika> <fake rtsp server> [rounds] [WxH] [fps] [speed]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

# One way of starting a private X server, stopping a process and reading its
# memory for every bench.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "startup"))
from startup_bench import start_xvfb, stop, uss_rss_mb  # noqa: E402

WARM = 5.0
MEASURE = 10.0
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def measure(argv, env, cwd=None):
    proc = subprocess.Popen(argv, env=env, cwd=cwd, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        time.sleep(WARM)
        if proc.poll() is not None:
            raise RuntimeError(f"{argv[0]} ended early with {proc.returncode}")
        start = cpu_seconds(proc.pid)
        time.sleep(MEASURE)
        cpu = (cpu_seconds(proc.pid) - start) / MEASURE
        return cpu, uss_rss_mb(proc.pid)[0]
    finally:
        stop(proc)


def main():
    orvika, server = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    size = sys.argv[4] if len(sys.argv) > 4 else "1920x1080"
    fps = sys.argv[5] if len(sys.argv) > 5 else "30"
    speed = sys.argv[6] if len(sys.argv) > 6 else "0"
    xvfb, display = start_xvfb()
    camera = subprocess.Popen([server, "--size", size, "--fps", fps, "--speed", speed], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE)
    port = int(camera.stdout.readline())
    url = f"rtsp://127.0.0.1:{port}/cam"
    folder = tempfile.mkdtemp(prefix="orvika-rtsp-bench-")
    try:
        exe = os.path.join(folder, "orvika")
        shutil.copy2(orvika, exe)
        with open(os.path.join(folder, "orvika.ini"), "w") as f:
            f.write("[Main]\nShowHtml=0\nWindowWidth=640\nWindowHeight=360\nCURRENT_CAM=0\n"
                    "IntervalInMs=1000\n")
        with open(os.path.join(folder, "orvika.lst"), "w") as f:
            f.write(f"[1]\nURL0={url}\nTXT0=RTSP\n")
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb",
                   XDG_CONFIG_HOME=os.path.join(folder, "config"))
        peers = {
            "orvika": ([exe], folder),
            "gst-launch": (["gst-launch-1.0", "-q", "rtspsrc", f"location={url}", "latency=200",
                            "!", "decodebin", "!", "videoconvert", "!", "fakesink"], None),
        }
        if shutil.which("mpv"):
            peers["mpv"] = (["mpv", "--no-audio", "--really-quiet", url], None)
        results = {name: [] for name in peers}
        for r in range(rounds):
            for name, (argv, cwd) in peers.items():
                results[name].append(measure(argv, env, cwd))
                cpu, uss = results[name][-1]
                print(f"round {r + 1} {name:10s} cpu {cpu * 100:6.1f}%  uss {uss:6.1f} MB",
                      flush=True)
        med = {n: (statistics.median(c for c, _ in v), statistics.median(u for _, u in v))
               for n, v in results.items()}
        motion = f"scrolling {speed} px a frame" if speed != "0" else "standing still"
        print(f"\n{size} H.264 at {fps} fps, picture {motion}, {rounds} alternating rounds, "
              "medians:")
        for name, (cpu, uss) in med.items():
            print(f"  {name:10s} cpu {cpu * 100:6.1f}% of a core   uss {uss:6.1f} MB")
        base_cpu, base_uss = med["gst-launch"]
        cpu, uss = med["orvika"]
        print(f"  orvika / gst-launch cpu {cpu / base_cpu:.3f}   uss {uss - base_uss:+.1f} MB")
    finally:
        camera.stdin.close()
        camera.wait(10)
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
