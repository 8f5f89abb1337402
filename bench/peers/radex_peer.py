#!/usr/bin/env python3
"""What a station user runs instead of the program: a small script that reads a Radex ONE and
submits its count by HTTP GET, standard library only. Same exchange as the program: four
wake-up requests, close, reopen, start and count requests, 9600 8N1 raw; the count is the
little-endian 32-bit value four bytes from the end of the count answer's last six bytes. The
GET goes through http_proxy as urllib reads it from the environment.

    radex_peer.py --port /dev/ttyUSB0 --user NAME --password PW [--interval 30] [--host H]
"""
import argparse
import os
import struct
import sys
import termios
import time
import urllib.parse
import urllib.request

START, WAKE, COUNT = (0x0001, 0xFFF2), (0x0801, 0xF7F2), (0x0800, 0xF7F3)


def frame(kind, seq, check):
    word1, check_word = kind
    return struct.pack("<9H", 0xFF7B, 0x0020, 0x0006, seq & 0xFF, 0, check & 0xFF, word1, 0x000C, check_word)


def open_port(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    attrs = termios.tcgetattr(fd)
    attrs[0] = 0                                               # iflag: raw, no flow control
    attrs[1] = 0                                               # oflag
    attrs[2] = termios.CS8 | termios.CLOCAL | termios.CREAD    # 8N1
    attrs[3] = 0                                               # lflag
    attrs[4] = attrs[5] = termios.B9600
    attrs[6][termios.VMIN] = 0
    attrs[6][termios.VTIME] = 0
    termios.tcsetattr(fd, termios.TCSANOW, attrs)
    termios.tcflush(fd, termios.TCIOFLUSH)
    return fd


class Exchange:
    def __init__(self):
        self.seq, self.check = 1, 93

    def ask(self, fd, kind, pause):
        os.write(fd, frame(kind, self.seq, self.check))
        time.sleep(pause)
        try:
            answer = os.read(fd, 64)
        except BlockingIOError:
            answer = b""
        self.seq += 1
        self.check -= 1
        return answer


def read_count(path):
    ex = Exchange()
    fd = open_port(path)
    try:
        for kind in (START, START, WAKE, COUNT):
            ex.ask(fd, kind, 0.1)
    finally:
        os.close(fd)
    time.sleep(0.2)
    fd = open_port(path)
    try:
        ex.ask(fd, START, 0.25)
        answer = ex.ask(fd, COUNT, 0.25)
    finally:
        os.close(fd)
    if len(answer) < 4:
        raise IOError("no count in the answer")
    start = len(answer) - 6 if len(answer) >= 6 else 0
    return struct.unpack("<I", answer[start:start + 4])[0]


def submit(host, user, password, cpm):
    query = urllib.parse.urlencode({"function": "submit", "user": user, "password": password,
                                    "unit": "CPM", "value": cpm}, quote_via=urllib.parse.quote)
    req = urllib.request.Request(f"http://{host}/halvex.php?{query}",
                                 headers={"User-Agent": "radex-peer", "Accept": "*/*"})
    with urllib.request.urlopen(req, timeout=60) as answer:
        return b"ok<br>" in answer.read(1 << 20)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", required=True)
    ap.add_argument("--user", required=True)
    ap.add_argument("--password", required=True)
    ap.add_argument("--interval", type=float, default=30)
    ap.add_argument("--host", default="halvex.example")
    a = ap.parse_args()
    next_at = time.monotonic()
    while True:
        try:
            cpm = read_count(a.port)
            ok = submit(a.host, a.user, a.password, cpm)
            print(f"CPM {cpm}: {'uploaded' if ok else 'refused'}", flush=True)
        except Exception as e:  # keep going, as a station must
            print(f"error: {e}", flush=True)
        next_at += a.interval
        time.sleep(max(0.0, next_at - time.monotonic()))


if __name__ == "__main__":
    sys.exit(main())
