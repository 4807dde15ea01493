#!/usr/bin/env python3
"""Takes the README's screenshots: the panel showing a camera, its menu and
the options dialog, on a private X server (Xvfb with openbox), with the
end-to-end suite's own session and fake camera. Run by scripts/screenshots.sh.
"""

import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import run_e2e as e2e  # noqa: E402


def union(windows):
    left = min(w["x"] for w in windows)
    top = min(w["y"] for w in windows)
    right = max(w["x"] + w["width"] for w in windows)
    bottom = max(w["y"] + w["height"] for w in windows)
    return left, top, right - left, bottom - top


def shoot(x, windows, path, margin=0):
    left, top, width, height = union(windows)
    left, top = max(0, left - margin), max(0, top - margin)
    x.run(["import", "-window", "root", "-crop",
           f"{width + 2 * margin}x{height + 2 * margin}+{left}+{top}", "+repage",
           "-strip", path])
    print(f"screenshots: {path}")


def port_free(port):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--orvika", required=True)
    parser.add_argument("--plugins", required=True)
    parser.add_argument("--camera-server", required=True)
    parser.add_argument("--out", required=True, help="folder for the PNG files")
    e2e.ARGS = args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    root = tempfile.mkdtemp(prefix="orvika-shots-")
    try:
        x = e2e.XSession(root)
        x.start()
        # A test card standing in for a camera's picture.
        picture = os.path.join(root, "camera.jpg")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                        "testsrc2=size=640x360", "-frames:v", "1", "-q:v", "3", picture],
                       check=True)
        camera = e2e.PROCESSES.start(
            [args.camera_server, "--path", "/snapshot.jpg", "--file", picture],
            os.path.join(root, "camera.log"), x.env,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        cam_port = int(camera.stdout.readline())
        # The default port reads best on the options page; any will do.
        http_port = 8084 if port_free(8084) else e2e.free_port()
        folder = os.path.join(root, "app")
        os.makedirs(folder)
        app = e2e.Orvika(
            x, folder,
            e2e.ini_fixture(["[Main]", "LANG=ENG", "WindowPosX=40", "WindowPosY=40",
                             "WindowWidth=480", "WindowHeight=270", "CURRENT_CAM=0",
                             "IntervalInMs=1000", "BroadcastingEnable=1", f"HttpPort={http_port}",
                             "ShowHtml=0"]),
            e2e.ini_fixture(["[1]", f"URL0=http://127.0.0.1:{cam_port}/snapshot.jpg",
                             "TXT0=Front door", "URL1=rtsp://192.0.2.10:554/stream1",
                             "TXT1=Garden", "URL2=http://192.0.2.11/cgi-bin/snapshot.cgi",
                             "TXT2=Garage"]))
        wid = app.start(devices=1)
        # What the server hands on is what the panel shows.
        e2e.wait_served("the camera's picture", http_port,
                        lambda b: e2e.jpeg_size(b) == (640, 360))
        time.sleep(0.5)
        panel = x.window(wid)
        shoot(x, [panel], os.path.join(args.out, "panel.png"))

        # The menu, with the camera list open.
        x.pointer_to(panel["x"] + 120, panel["y"] + 60)
        x.xdotool("click", "3")
        e2e.wait_until("the context menu", app.popups, lambda p: len(p) == 1)
        x.key("Down", "Down", "Right")
        popups = e2e.wait_until("the camera list", app.popups, lambda p: len(p) == 2)
        shoot(x, [panel] + [x.window(w) for w in popups], os.path.join(args.out, "menu.png"))
        x.key("Escape", "Escape")
        e2e.wait_until("the menus to close", app.popups, lambda p: not p)

        # Options, on the broadcasting page.
        x.xdotool("click", "3")
        e2e.wait_until("the context menu", app.popups, lambda p: len(p) == 1)
        x.key(*(["Down"] * 7), "Return")
        dialog = e2e.wait_until("the options dialog", app.popups, lambda p: len(p) == 1)[0]
        x.key("ctrl+Tab")
        time.sleep(0.5)
        # With the window manager's frame around it, as users see it.
        shoot(x, [x.window(x.parent(dialog))], os.path.join(args.out, "options.png"))
        x.key("Escape")
    finally:
        e2e.PROCESSES.stop_all()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
