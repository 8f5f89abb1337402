#!/usr/bin/env python3
"""Idle cost of the Windows program under wine against the idle floor built with the same Qt
for Windows (a window, a tray icon with a menu, a 100 ms timer), both on Xvfb with trayer as the
notification area, in one wine prefix, one after the other, window shown. The program is the
unpacked zip with COM1 unset and its version check answered by the stand-in through the
Internet Options proxy, so it shows no box. Prints CPU and resident memory as ratios.
  idle_wine.py --zip Z --floor idle_floor.exe [--seconds 60]
The floor runs from the unpacked folder too, on the same stripped DLLs. The figures are of the Windows process only (wine runs it as one Linux process); wineserver
and wine's explorer are shared by both and left out."""
import argparse
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from desktop import find_windows, tree_windows, wait_for  # noqa: E402
from standin import StandIn  # noqa: E402

WINE = shutil.which("wine64") or "/usr/lib/wine/wine64"


def cpu_seconds(pid):
    """On-CPU time of the process's live threads (schedstat, nanoseconds): finer than ticks."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            total += int(open(f"/proc/{pid}/task/{task}/schedstat").read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return total / 1e9


def rss_kib(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def measure(env, exe, title, seconds, cwd):
    proc = subprocess.Popen([WINE, exe], env=env, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for(title, lambda: find_windows(f"^{title}$"), 60)
        time.sleep(5)  # past the start: the version check, the first drawing
        t0, c0 = time.monotonic(), cpu_seconds(proc.pid)
        samples = []
        while time.monotonic() - t0 < seconds:
            samples.append(rss_kib(proc.pid))
            time.sleep(0.5)
        cpu = (cpu_seconds(proc.pid) - c0) / (time.monotonic() - t0)
        return cpu, sum(samples) / len(samples)
    finally:
        proc.terminate()
        proc.wait(10)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zip", required=True)
    ap.add_argument("--floor", required=True)
    ap.add_argument("--seconds", type=float, default=60)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as work:
        env = dict(os.environ, WINEPREFIX=os.path.join(work, "prefix"), WINEDEBUG="-all",
                   WINEDLLOVERRIDES="mscoree,mshtml=", DISPLAY=":0")
        env.pop("QT_QPA_PLATFORM", None)
        taken = open("/proc/net/unix").read()
        for n in random.sample(range(300, 900), 600):
            if not os.path.exists(f"/tmp/.X{n}-lock") and f"/tmp/.X11-unix/X{n}" not in taken:
                env["DISPLAY"] = os.environ["DISPLAY"] = f":{n}"
                break
        procs = [subprocess.Popen(["Xvfb", env["DISPLAY"], "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
        standin = None
        try:
            wait_for("Xvfb", lambda: subprocess.run(["xdpyinfo"], capture_output=True).returncode == 0, 10)
            procs.append(subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                           "--height", "24", "--SetDockType", "false", "--transparent", "false"],
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            wait_for("trayer", lambda: any(w["name"] == "panel" for w in tree_windows()), 10)
            subprocess.run([WINE, "wineboot", "-i"], env=env, capture_output=True, timeout=240)
            standin = StandIn("halvex.example", "zeltor.example").start()
            server = f"127.0.0.1:{standin.port}"
            blob = struct.pack("<III", 0x46, 1, 3)
            for text in (server.encode(), b"", b""):
                blob += struct.pack("<I", len(text)) + text
            key = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections"
            subprocess.run([WINE, "reg", "add", key, "/v", "DefaultConnectionSettings", "/t", "REG_BINARY",
                            "/d", (blob + b"\0" * 32).hex(), "/f"], env=env, capture_output=True)
            folder = os.path.join(work, "app")
            with zipfile.ZipFile(args.zip) as z:
                z.extractall(folder)
            (top,) = os.listdir(folder)
            program = os.path.join(folder, top, "halvex-radex.exe")
            floor_exe = os.path.join(folder, top, "idle_floor.exe")
            shutil.copy(args.floor, floor_exe)
            floor = measure(env, floor_exe, "idle floor", args.seconds, work)
            prog = measure(env, program, "Halvex - Radex ONE", args.seconds, work)
        finally:
            if standin:
                standin.stop()
            subprocess.run([os.path.join(os.path.dirname(WINE), "wineserver"), "-k"], env=env, capture_output=True)
            for p in reversed(procs):
                p.terminate()
                p.wait(10)
    print(f"idle under wine, window shown, {args.seconds:.0f} s each (Windows process only)")
    print(f"  CPU    program {prog[0] * 100:.2f} %, floor {floor[0] * 100:.2f} % of a core: "
          f"{prog[0] / floor[0]:.2f}x" if floor[0] > 0 else f"  CPU    program {prog[0] * 100:.2f} %, floor 0")
    print(f"  memory program {prog[1] / 1024:.1f} MB, floor {floor[1] / 1024:.1f} MB: "
          f"{prog[1] / floor[1]:.2f}x (target <= 1.2)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
