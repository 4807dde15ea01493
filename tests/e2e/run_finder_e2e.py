#!/usr/bin/env python3
"""End-to-end runs of the camera finder in the real orvika binary.

Run inside a network namespace whose loopback carries multicast
(tests/support/in_netns.sh), with the X session, window manager and helpers of
run_e2e.py: the fake ONVIF camera answers the finder's probe on loopback; its
stream comes from the fake RTSP camera and its snapshots from the fake
network camera. The program is driven with xdotool and looked at from
outside: its windows, screenshots, the snapshot server's replies, its log and
the files it writes.

    in_netns.sh run_finder_e2e.py --orvika ... --plugins ... --camera-server ... \
        --rtsp-server ... --onvif-server build/tests/e2e/fake_onvif_server
"""

import argparse
import os
import re
import select
import signal
import stat
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_e2e as e2e  # noqa: E402  (the shared X session and helpers)
from run_e2e import (DEADLINE, PROCESSES, SMPTE_BARS, QUADRANTS, Orvika, XCase, ini_fixture,  # noqa: E402
                     free_port, jpeg_size, shows, tail, wait_for, wait_served, wait_until)

# Context-menu keys: Edit camera list > Find cameras.
FINDER_KEYS = ["Down"] * 3 + ["Right"] + ["Down"] * 3 + ["Return"]
# Where the finder's controls are, in the window (the form's places; the
# English labels end before the edit boxes).
USER_EDIT = (200, 212)
PASSWORD_EDIT = (200, 236)
OFFER_LIST = (200, 300)
ADD_BUTTON = (486, 353)


class Finder(XCase):
    """The finder against the fake ONVIF camera, in the namespace."""

    def start_onvif(self, *args):
        log = os.path.join(self.folder, "onvif.log")
        proc = PROCESSES.start([ARGS.onvif_server, *args], log, self.x.env,
                               stdin=e2e.subprocess.PIPE, stdout=e2e.subprocess.PIPE)
        ready, _, _ = select.select([proc.stdout], [], [], DEADLINE)
        line = proc.stdout.readline().decode() if ready else ""
        if not line.startswith("device="):
            raise AssertionError("the fake ONVIF camera did not start: " + tail(log))
        return line.strip().split("=", 1)[1]

    def cameras(self, *profile_tail, user="admin", password="s:cret", clock_offset=0):
        """The fake RTSP camera, the fake snapshot camera and the ONVIF camera
        whose one profile they serve; returns the snapshot's bytes."""
        rtsp_port = self.start_camera("--size", "320x240", "--user", user, "--password",
                                      password, program=ARGS.rtsp_server)
        snap_port = self.start_camera("--path", "/snap.jpg", "--pattern", "160x120",
                                      "--auth", "digest", "--user", user,
                                      "--password", password)
        self.start_onvif("--user", user, "--password", password, "--name", "Office",
                         "--hardware", "FakeCam", "--clock-offset", str(clock_offset),
                         "--profile", f"main,Main stream,320x240,H264,"
                         f"rtsp://127.0.0.1:{rtsp_port}/cam,http://127.0.0.1:{snap_port}/snap.jpg")
        return rtsp_port, snap_port

    def app(self, http_port):
        return Orvika(
            self.x, self.folder,
            ini_fixture(["[Main]", "WindowPosX=40", "WindowPosY=40", "WindowWidth=320",
                         "WindowHeight=240", "CURRENT_CAM=-1", "IntervalInMs=500",
                         "BroadcastingEnable=1", f"HttpPort={http_port}", "ShowHtml=0"]),
            ini_fixture(["[1]", "URL0=http://127.0.0.1:9/none", "TXT0=None"]),
        )

    def log_has(self, app, text):
        def probe():
            with open(app.log, encoding="utf-8", errors="replace") as f:
                log = f.read()
            return text in log, tail(app.log, 6)
        return probe

    def log_has_any(self, app, texts):
        def probe():
            with open(app.log, encoding="utf-8", errors="replace") as f:
                log = f.read()
            return any(text in log for text in texts), tail(app.log, 6)
        return probe

    def above(self, w):
        return "_NET_WM_STATE_ABOVE" in self.x.prop(w, "_NET_WM_STATE")

    def open_finder(self, app, wid):
        """Opens the finder from the menu; returns its window and when the
        menu command was given. It is transient for the panel and above it,
        and the panel is not topmost while it is open."""
        opened = time.monotonic()
        dialog = self.open_dialog(app, wid, FINDER_KEYS)
        wait_until("the finder mapped", lambda: self.x.window(dialog), lambda w: w and w["mapped"])
        self.assertIn(f"window id # {wid:#x}", self.x.prop(dialog, "WM_TRANSIENT_FOR"))

        def finder_over_panel():
            order = self.stacking()
            return (not self.above(wid) and dialog in order and wid in order
                    and order.index(dialog) > order.index(wid)), \
                (self.x.prop(wid, "_NET_WM_STATE"), order)

        wait_for("the finder above the panel, the panel not topmost", finder_over_panel)
        return dialog, opened

    def panel_topmost_again(self, wid):
        wait_until("the panel topmost again", lambda: self.above(wid), lambda on: on)

    def click(self, dialog, place):
        g = self.x.window(dialog)
        self.x.pointer_to(g["x"] + place[0], g["y"] + place[1])
        self.x.xdotool("click", "1")

    def type_into(self, dialog, place, text):
        self.click(dialog, place)
        self.x.key("ctrl+a", "BackSpace")
        if text:
            self.x.xdotool("type", "--delay", "20", text)

    def log_in(self, dialog, password):
        self.type_into(dialog, USER_EDIT, "admin")
        self.type_into(dialog, PASSWORD_EDIT, password)
        self.x.key("Return")  # Enter in the password reads the camera

    def listed(self, app, opened):
        """Waits for the camera listed; prints how long after the menu command
        it was seen from outside, and how long after the finder opened the
        program listed it."""
        wait_for("the camera listed", self.log_has(app, "listed Office (FakeCam) at 127.0.0.1:"))
        seen = time.monotonic() - opened
        with open(app.log, encoding="utf-8", errors="replace") as f:
            inside = re.search(r"listed Office \(FakeCam\) at \S+, (\d+) ms after the finder opened",
                               f.read())
        print(f"  finder: first camera listed {int(inside.group(1))} ms after the finder opened "
              f"(the program's clock); seen from outside {seen:.2f} s after the menu command",
              file=sys.stderr, flush=True)

    def add_and_check(self, row_keys, check):
        """Runs the program, finds the camera, logs in, adds the offer chosen
        with row_keys in the offer list and runs check(app, wid, http_port);
        then closes it and returns the list file it wrote."""
        http_port = free_port()
        app = self.app(http_port)
        wid = app.start(devices=1, extra_env={"ORVIKA_LOG": "info"})
        self.x.activate(wid)
        dialog, opened = self.open_finder(app, wid)
        self.listed(app, opened)
        self.log_in(dialog, "s:cret")
        wait_for("the camera read", self.log_has(app, "read Office: 2 offers"))
        self.click(dialog, OFFER_LIST)
        self.x.key("Home", *row_keys)
        self.click(dialog, ADD_BUTTON)
        wait_until("the finder to close", app.popups, lambda p: not p)
        self.panel_topmost_again(wid)
        check(app, wid, http_port)
        self.x.activate(wid)
        self.x.key("alt+F4")
        self.assertEqual(app.wait_exit(), 0, tail(app.log))
        mode = stat.S_IMODE(os.stat(app.lst_path).st_mode)
        self.assertEqual(mode, 0o600, "the list holds a password")
        return app.read_ini(app.lst_path)

    # Found by its probe answer, read with the credentials typed, its live
    # stream added: shown in the window and handed on through the server.
    def test_live_stream_added_shown_and_served(self):
        rtsp_port, _ = self.cameras()

        def check(app, wid, http_port):
            wait_served("a 320x240 JPEG of the camera's stream", http_port,
                        lambda b: jpeg_size(b) == (320, 240))
            wait_for("the stream's bars over the window", shows(self.x, wid, SMPTE_BARS))
            self.step("the live stream found, shown and handed on")

        lst = self.add_and_check([], check)
        self.assertEqual(lst["1"]["URL1"], f"rtsp://admin:s%3Acret@127.0.0.1:{rtsp_port}/cam")
        self.assertEqual(lst["1"]["TXT1"], "Office — 320×240 H.264")

    # The same camera's snapshots: polled with the credentials, shown and served.
    def test_snapshots_added_shown_and_served(self):
        _, snap_port = self.cameras()

        def check(app, wid, http_port):
            wait_served("the camera's 160x120 snapshot", http_port,
                        lambda b: jpeg_size(b) == (160, 120))
            wait_for("the snapshot's quadrants", shows(self.x, wid, QUADRANTS))
            self.step("the snapshots found, shown and handed on")

        lst = self.add_and_check(["Down"], check)
        self.assertEqual(lst["1"]["URL1"], f"http://admin:s%3Acret@127.0.0.1:{snap_port}/snap.jpg")
        self.assertEqual(lst["1"]["TXT1"], "Office — 320×240 H.264")

    # A wrong password, and one refused by a camera whose clock is an hour
    # ahead, each give their text; nothing is added.
    def test_wrong_password_and_clock_off_are_said(self):
        clock_text = ("The camera refused the login, and its clock is {} (h:mm:ss) off this "
                      "computer's: too far for its security check. Set the camera's clock")
        # The offset is read to the second from the camera's clock: a second
        # either way is the measure, not a fault.
        for clock, texts in (
                (0, ["The camera refused the user name or the password"]),
                (3600, [clock_text.format(v) for v in ("0:59:59", "1:00:00", "1:00:01")])):
            with self.subTest(clock=clock):
                self.cameras(clock_offset=clock)
                http_port = free_port()
                app = self.app(http_port)
                wid = app.start(devices=1, extra_env={"ORVIKA_LOG": "info"})
                self.x.activate(wid)
                dialog, opened = self.open_finder(app, wid)
                self.listed(app, opened)
                self.log_in(dialog, "wrong")
                wait_for(f"one of the texts {texts!r}", self.log_has_any(app, texts))
                self.assertEqual(app.popups(), [dialog], "the finder stays open")
                self.x.activate(dialog)
                self.x.key("Escape")
                wait_until("the finder to close", app.popups, lambda p: not p)
                self.panel_topmost_again(wid)
                self.x.activate(wid)
                self.x.key("alt+F4")
                self.assertEqual(app.wait_exit(), 0, tail(app.log))
                lst = app.read_ini(app.lst_path)
                self.assertNotIn("URL1", lst["1"], "nothing was added")
                PROCESSES.stop_all(keep=self.session.procs)


ARGS = None


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--orvika", required=True, help="the built program")
    parser.add_argument("--plugins", required=True, help="folder of the fake camera plugin")
    parser.add_argument("--camera-server", required=True, help="the fake network camera program")
    parser.add_argument("--rtsp-server", required=True, help="the fake RTSP camera program")
    parser.add_argument("--onvif-server", required=True, help="the fake ONVIF camera program")
    ARGS, rest = parser.parse_known_args()
    e2e.ARGS = ARGS
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
