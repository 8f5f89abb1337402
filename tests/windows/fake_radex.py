#!/usr/bin/env python3
"""A stand-in Radex ONE on a pseudo-terminal, used by scripts/test-windows only when the
sources of the project's simulator (tools/radexsim) are not there. Reports each 18-byte request
as radex-sim does ("request N: 7B FF ...") and answers the count request with a 34-byte answer
holding --cpm."""
import argparse, os, pty, select, signal, struct, sys, tty

COUNT_PAYLOAD = bytes.fromhex("00080C00F3F7")

def answer(frame, cpm):
    head = frame[:12]
    if frame[12:] == COUNT_PAYLOAD:
        # 34 bytes: header, data, the count, then two check bytes
        return head + bytes(16) + struct.pack("<I", cpm) + b"\x00\x00"
    return head + frame[12:16]

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--link")
    ap.add_argument("--cpm", type=int, default=42)
    args = ap.parse_args()
    master, slave = pty.openpty()
    tty.setraw(slave)
    path = os.ttyname(slave)
    if args.link:
        if os.path.lexists(args.link):
            os.unlink(args.link)
        os.symlink(path, args.link)
    print("Radex ONE simulator on %s (CPM %d)" % (path, args.cpm), flush=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    pending = b""
    count = 0
    while True:
        select.select([master], [], [])
        pending += os.read(master, 256)
        while len(pending) >= 18:
            frame, pending = pending[:18], pending[18:]
            count += 1
            print("request %d: %s" % (count, " ".join("%02X" % b for b in frame)), flush=True)
            os.write(master, answer(frame, args.cpm))

if __name__ == "__main__":
    main()
