#!/usr/bin/env python3
"""fake_onvif_server as end-to-end runs start it: its flags reach the wire.

Starts the server with flags, reads its "device=" line, then asks it over
HTTP (with a UsernameToken digest computed here) and over WS-Discovery, and
has onvif-util (Debian's onvif-tools) log in to it. Also: bad flags give exit
status 2, and the server ends cleanly when stdin closes or SIGTERM comes.
Runs in a network namespace of its own (in_netns.sh).
"""
import base64
import datetime
import hashlib
import os
import re
import signal
import socket
import subprocess
import sys
import urllib.request
import uuid

SERVER = sys.argv[1]
FAILURES = []
# Straight to the camera, whatever proxy the environment names.
OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def check(condition, what, detail=""):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        FAILURES.append(what)
        if detail:
            print("     " + str(detail)[:2000])


def start(*flags):
    p = subprocess.Popen([SERVER, *flags], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    line = p.stdout.readline().strip()
    return p, line


def soap(body, header=""):
    return ('<?xml version="1.0"?><s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"'
            ' xmlns:tds="http://www.onvif.org/ver10/device/wsdl"'
            ' xmlns:trt="http://www.onvif.org/ver10/media/wsdl">'
            f'<s:Header>{header}</s:Header><s:Body>{body}</s:Body></s:Envelope>')


def token(user, password, created):
    nonce = os.urandom(16)
    digest = base64.b64encode(hashlib.sha1(nonce + created.encode() + password.encode()).digest())
    return ('<wsse:Security xmlns:wsse="http://docs.oasis-open.org/wss/2004/01/'
            'oasis-200401-wss-wssecurity-secext-1.0.xsd" xmlns:wsu="http://docs.oasis-open.org/'
            'wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd"><wsse:UsernameToken>'
            f'<wsse:Username>{user}</wsse:Username><wsse:Password Type="http://docs.oasis-open.org/'
            'wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest">'
            f'{digest.decode()}</wsse:Password><wsse:Nonce>{base64.b64encode(nonce).decode()}'
            f'</wsse:Nonce><wsu:Created>{created}</wsu:Created></wsse:UsernameToken>'
            '</wsse:Security>')


def post(url, body):
    request = urllib.request.Request(url, data=body.encode(), method="POST",
                                     headers={"Content-Type": "application/soap+xml"})
    try:
        with OPENER.open(request, timeout=10) as r:
            return r.status, r.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()


def utc(offset_seconds=0):
    now = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=offset_seconds)
    return now.strftime("%Y-%m-%dT%H:%M:%SZ")


def probe():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.settimeout(2)
    message_id = "urn:uuid:" + str(uuid.uuid4())
    s.sendto(('<e:Envelope xmlns:e="http://www.w3.org/2003/05/soap-envelope"'
              ' xmlns:a="http://schemas.xmlsoap.org/ws/2004/08/addressing"'
              ' xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery"'
              ' xmlns:dn="http://www.onvif.org/ver10/network/wsdl"><e:Header>'
              f'<a:MessageID>{message_id}</a:MessageID><a:Action>'
              'http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</a:Action></e:Header>'
              '<e:Body><d:Probe><d:Types>dn:NetworkVideoTransmitter</d:Types></d:Probe>'
              '</e:Body></e:Envelope>').encode(), ("239.255.255.250", 3702))
    try:
        return s.recv(65536).decode()
    except socket.timeout:
        return ""


# Flags to the wire.
p, line = start("--user", "viewer", "--password", "p@ss word", "--name", "Front door",
                "--hardware", "Cam-9", "--clock-offset", "-7200",
                "--profile", "main,Main stream,1920x1080,H264,rtsp://127.0.0.1:8554/main",
                "--profile", "sub,Sub,640x360,JPEG,rtsp://127.0.0.1:8554/sub,"
                             "http://127.0.0.1:8080/snap?a=1,b=2")
m = re.fullmatch(r"device=(http://127\.0\.0\.1:\d+/onvif/device_service)", line)
check(m is not None, "prints device=<device service URL> when ready", line)
device = m.group(1) if m else ""
media = device.replace("device_service", "media_service")

status, body = post(device, soap("<tds:GetSystemDateAndTime/>"))
hour = re.search(r"<tt:UTCDateTime><tt:Time><tt:Hour>(\d+)<", body)
check(status == 200 and hour and int(hour.group(1)) == int(utc(-7200)[11:13]),
      "--clock-offset -7200: its clock is two hours behind ours", body)

created = utc(-7200)
status, body = post(device, soap("<tds:GetDeviceInformation/>", token("viewer", "p@ss word", created)))
check(status == 200 and "<tds:Model>Cam-9</tds:Model>" in body,
      "--user, --password, --hardware: a login dated by its clock gets its model", body)
status, body = post(device, soap("<tds:GetDeviceInformation/>", token("viewer", "p@ss word", utc())))
check(status == 400 and "ter:NotAuthorized" in body,
      "a login dated by our clock, two hours off its own, is refused", body)

status, body = post(media, soap("<trt:GetSnapshotUri><trt:ProfileToken>sub</trt:ProfileToken>"
                                "</trt:GetSnapshotUri>", token("viewer", "p@ss word", created)))
check(status == 200 and "<tt:Uri>http://127.0.0.1:8080/snap?a=1,b=2</tt:Uri>" in body,
      "--profile: the snapshot address keeps its commas", body)
status, body = post(media, soap("<trt:GetProfiles/>", token("viewer", "p@ss word", created)))
check(status == 200 and "<tt:Encoding>JPEG</tt:Encoding>" in body
      and "<tt:Width>640</tt:Width><tt:Height>360</tt:Height>" in body
      and 'token="main"' in body and "<tt:Name>Main stream</tt:Name>" in body,
      "--profile: token, name, size and encoding", body)

answer = probe()
check("onvif://www.onvif.org/name/Front%20door" in answer and device in answer,
      "--name: a probe's answer carries the name, percent-encoded, and the address", answer)

# A real client logs in to it.
util = subprocess.run(["onvif-util", "-u", "viewer", "-p", "p@ss word", "127.0.0.1"],
                      input="get rtsp 1\nquit\n", capture_output=True, text=True, timeout=60)
check(util.returncode == 0 and "rtsp://127.0.0.1:8554/sub" in util.stdout,
      "onvif-util logs in and reads the second profile's stream address", util.stdout)

p.stdin.close()
try:
    code = p.wait(timeout=10)
except subprocess.TimeoutExpired:
    p.kill()
    code = None
check(code == 0, "ends with status 0 when stdin closes", code)

p, line = start("--no-discovery")
check(line.startswith("device=http://127.0.0.1:"), "--no-discovery: still serves", line)
check(probe() == "", "--no-discovery: answers no probe")
p.send_signal(signal.SIGTERM)
try:
    code = p.wait(timeout=10)
except subprocess.TimeoutExpired:
    p.kill()
    code = None
check(code == 0, "ends with status 0 on SIGTERM", code)

# --http-digest: a login by HTTP Digest alone (Python's own client) gets in.
p, line = start("--http-digest", "--no-discovery")
device = line[len("device="):]
passwords = urllib.request.HTTPPasswordMgrWithDefaultRealm()
passwords.add_password(None, device, "admin", "secret")
digest_opener = urllib.request.build_opener(urllib.request.ProxyHandler({}),
                                            urllib.request.HTTPDigestAuthHandler(passwords))
try:
    with digest_opener.open(urllib.request.Request(
            device, data=soap("<tds:GetDeviceInformation/>").encode(), method="POST",
            headers={"Content-Type": "application/soap+xml"}), timeout=10) as r:
        status, body = r.status, r.read().decode()
except urllib.error.HTTPError as e:
    status, body = e.code, e.read().decode()
check(status == 200 and "<tds:Model>FakeCam</tds:Model>" in body,
      "--http-digest: HTTP Digest alone logs in", body)
status, body = post(device, soap("<tds:GetDeviceInformation/>"))
check(status == 401, "--http-digest: no login at all is challenged", status)
p.stdin.close()
p.wait(timeout=10)

for flags in (["--clock-offset", "soon"], ["--profile", "main,Main,1920x,H264,rtsp://x"],
              ["--profile", "main,Main"], ["--colour", "red"], ["--user"]):
    r = subprocess.run([SERVER, *flags], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                       timeout=10)
    check(r.returncode == 2 and r.stderr.startswith("fake_onvif_server: "),
          "refuses " + " ".join(flags) + " with status 2 and a reason", r.stderr)

sys.exit(1 if FAILURES else 0)
