#!/usr/bin/env python3
"""CPU and private memory of the real program showing an RTSP camera, beside
bare GStreamer pipelines on the same stream.

Starts a private Xvfb and one RTSP camera (H.264, WIDTHxHEIGHT at FPS), then
alternates, round by round: orvika showing the camera in a 640x360 panel
(and a baseline build of orvika, when given), `gst-launch-1.0 rtspsrc !
decodebin ! videoscale ! video/x-raw,width=640,height=360 ! videoconvert !
ximagesink sync=false`, which shows the same picture in a window of the same
size, the same ending in fakesink, which shows nothing (a second
reference), and mpv when installed. Each runs WARM seconds, then its CPU time
(user + system) over MEASURE seconds and its private memory (Private_Clean +
Private_Dirty of /proc/PID/smaps, anonymous and library pages apart, the
median of a reading each second) are taken.

A speed above 0 scrolls the camera's picture that many pixels a frame, so
every frame differs as a real scene's do and decoding costs what it does on a
real camera; at 0 the picture stands still and decoding costs next to nothing.

usage: rtsp_bench.py <built orvika> <fake rtsp server> [rounds] [WxH] [fps] [speed]
                    [baseline orvika]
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
from startup_bench import private_split, start_xvfb, stop  # noqa: E402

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
        began = time.monotonic()
        # A decoded 1080p frame is 3 MB: one reading sees one in flight or
        # not, so memory is the median of a reading each second.
        readings = []
        for i in range(int(MEASURE)):
            time.sleep(max(0.0, began + i + 1 - time.monotonic()))
            readings.append(private_split(proc.pid)[:2])
        cpu = (cpu_seconds(proc.pid) - start) / (time.monotonic() - began)
        return (cpu, statistics.median(a for a, _ in readings),
                statistics.median(b for _, b in readings))
    finally:
        stop(proc)


def main():
    orvika, server = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    size = sys.argv[4] if len(sys.argv) > 4 else "1920x1080"
    fps = sys.argv[5] if len(sys.argv) > 5 else "30"
    speed = sys.argv[6] if len(sys.argv) > 6 else "0"
    baseline = sys.argv[7] if len(sys.argv) > 7 else None
    xvfb, display = start_xvfb()
    camera = subprocess.Popen([server, "--size", size, "--fps", fps, "--speed", speed], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE)
    port = int(camera.stdout.readline())
    url = f"rtsp://127.0.0.1:{port}/cam"
    folder = tempfile.mkdtemp(prefix="orvika-rtsp-bench-")
    try:
        peers = {}

        def program(name, built):
            where = os.path.join(folder, name)
            os.makedirs(where)
            exe = os.path.join(where, "orvika")
            shutil.copy2(built, exe)
            with open(os.path.join(where, "orvika.ini"), "w") as f:
                f.write("[Main]\nShowHtml=0\nWindowWidth=640\nWindowHeight=360\nCURRENT_CAM=0\n"
                        "IntervalInMs=1000\n")
            with open(os.path.join(where, "orvika.lst"), "w") as f:
                f.write(f"[1]\nURL0={url}\nTXT0=RTSP\n")
            peers[name] = ([exe], where)

        program("orvika", orvika)
        if baseline:
            program("baseline", baseline)
        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb",
                   XDG_CONFIG_HOME=os.path.join(folder, "config"))
        source = ["gst-launch-1.0", "-q", "rtspsrc", f"location={url}", "latency=200", "!",
                  "decodebin", "!"]
        peers["gst-shown"] = (source + ["videoscale", "!", "video/x-raw,width=640,height=360", "!",
                                        "videoconvert", "!", "ximagesink", "sync=false"], None)
        peers["gst-unshown"] = (source + ["videoconvert", "!", "fakesink"], None)
        if shutil.which("mpv"):
            peers["mpv"] = (["mpv", "--no-audio", "--really-quiet", url], None)
        results = {name: [] for name in peers}
        for r in range(rounds):
            for name, (argv, cwd) in peers.items():
                results[name].append(measure(argv, env, cwd))
                cpu, anon, lib = results[name][-1]
                print(f"round {r + 1} {name:11s} cpu {cpu * 100:6.1f}%  anonymous {anon:6.1f} MB"
                      f"  library {lib:6.1f} MB", flush=True)
        med = {n: tuple(statistics.median(x[i] for x in v) for i in range(3))
               for n, v in results.items()}
        motion = f"scrolling {speed} px a frame" if speed != "0" else "standing still"
        print(f"\n{size} H.264 at {fps} fps, picture {motion}, {rounds} alternating rounds, "
              f"medians (load {os.getloadavg()[0]:.2f}):")
        for name, (cpu, anon, lib) in med.items():
            print(f"  {name:11s} cpu {cpu * 100:6.1f}% of a core   anonymous {anon:6.1f} MB   "
                  f"library {lib:6.1f} MB")
        base_cpu, base_anon, _ = med["gst-shown"]
        for name in ("orvika", "baseline"):
            if name in med:
                cpu, anon, _ = med[name]
                print(f"  {name} against the shown pipeline: cpu {cpu / base_cpu:.3f}x "
                      f"(goal <= 1.1), anonymous {anon - base_anon:+.1f} MB (goal <= +4)")
    finally:
        camera.stdin.close()
        camera.wait(10)
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
