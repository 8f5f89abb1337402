#!/usr/bin/env python3
"""One copy per settings file, and one reader per port, on the unmodified executables.

Outside: re-runs itself in a private mount and PID namespace with its own session bus (root;
else exit 77, skipped), as e2e_test.py does, with a private /run/lock. Inside: the desktop of
e2e_test.py (Xvfb, trayer, the simulator over /dev/ttyS0, the stand-in service as the proxy) and
these runs:
- a second start of the same copy brings the hidden window out of the tray and ends with 0,
  opening neither config.cfg nor the port and asking the network nothing; another settings
  file is another copy;
- after kill -9 of the running copy the next start runs;
- the desktop program reading the port: the station says who holds it and submits nothing;
  the other way round, after the desktop program was killed and left its port lock behind.
"""
import ctypes
import os
import shutil
import signal
import struct
import subprocess
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_test  # noqa: E402
from e2e_test import Program, Session, private_lock_folder  # noqa: E402
from desktop import click, find_windows, wait_for  # noqa: E402
from station_test import Station  # noqa: E402
from e2e_common import desktop_program_args  # noqa: E402

SKIP = 77
TITLE = e2e_test.TITLE
PASSWORD = "s3cret pass"
LOCK = "/run/lock/LCK..ttyS0"

failures = []
passes = []


def check(ok, what, detail=""):
    print(("ok   " if ok else "FAIL ") + what + ("" if ok or not detail else f"\n       {detail}"), flush=True)
    (passes if ok else failures).append(what)
    return ok


class OpenWatch:
    """inotify on files and folders: which names were opened since the last look."""
    IN_OPEN = 0x20
    IN_CREATE = 0x100

    def __init__(self, paths):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        self.names = {}
        for path in paths:
            wd = self.libc.inotify_add_watch(self.fd, path.encode(), self.IN_OPEN | self.IN_CREATE)
            if wd < 0:
                raise OSError(ctypes.get_errno(), f"inotify_add_watch {path}")
            self.names[wd] = path

    def opened(self):
        seen = []
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return seen
            at = 0
            while at < len(data):
                wd, mask, _cookie, length = struct.unpack_from("iIII", data, at)
                name = data[at + 16:at + 16 + length].rstrip(b"\0").decode()
                seen.append(os.path.join(self.names.get(wd, "?"), name) if name else self.names.get(wd, "?"))
                at += 16 + length

    def close(self):
        os.close(self.fd)


def config_text(user=None, upload=False, interval=30):
    text = "[MAIN]\r\nPORT=ttyS0\r\n"
    if user:
        text += f"user={user}\r\npwd={PASSWORD}\r\n"
    return text + f"interval={interval}\r\nupload={1 if upload else 0}\r\n"


def prepare_copy(s, config):
    folder = os.path.join(s.work, "app")
    os.makedirs(folder, exist_ok=True)
    exe = os.path.join(folder, "halvex-radex")
    if not os.path.exists(exe):
        shutil.copy2(s.args.exe, exe)
    with open(os.path.join(folder, "config.cfg"), "w", encoding="utf-8") as f:
        f.write(config)
    return folder


def start_copy(s, name):
    prog = Program(s.procs, os.path.join(s.work, "app"), s.app_env, os.path.join(s.shots, f"{name}.txt"))
    wait_for("the main window", lambda: find_windows(f"^{TITLE}$"), 20)
    return prog


def submissions_of(s, user):
    return [r for r in s.standin.submissions() if f"user={user}&" in r.target]


def hide_to_tray(s):
    icon = wait_for("the tray icon", s.tray_icons, 10)[0]
    click(icon["x"] + icon["w"] // 2, icon["y"] + icon["h"] // 2)
    wait_for("the window to hide", lambda: not find_windows(f"^{TITLE}$"), 5)


def second_start(s):
    folder = prepare_copy(s, config_text())
    first = start_copy(s, "first")
    wait_for("the first copy's version request", s.standin.version_requests, 10)
    hide_to_tray(s)
    check(not find_windows(f"^{TITLE}$"), "the first copy sits in the tray")

    requests = len(s.standin.requests)
    frames = len(s.sim.frame_log())
    watch = OpenWatch([folder, "/dev/ttyS0"])
    second = subprocess.run([os.path.join(folder, "halvex-radex")], cwd="/", env=s.app_env,
                            capture_output=True, text=True, timeout=30)
    check(second.returncode == 0, "a second start ends with status 0",
          f"rc {second.returncode}: {second.stdout}{second.stderr}")
    try:
        wait_for("the window out of the tray", lambda: find_windows(f"^{TITLE}$"), 10)
        check(True, "the second start brings the running copy's window out of the tray")
    except TimeoutError:
        check(False, "the second start brings the running copy's window out of the tray")
    # A second copy that went on would ask for the version a second after its start.
    time.sleep(2.0)
    opened = [p for p in watch.opened() if not p.endswith("/halvex-radex")]
    watch.close()
    check(not any(p.endswith("config.cfg") or "config.cfg." in p for p in opened),
          "the second start did not open config.cfg", f"{opened}")
    check("/dev/ttyS0" not in opened, "the second start did not open the serial port", f"{opened}")
    check(len(s.sim.frame_log()) == frames, "no frame reached the simulator")
    check(len(s.standin.requests) == requests, "the second start asked the network nothing",
          f"{s.standin.requests[requests:]}")
    check(first.proc.poll() is None and len(find_windows(f"^{TITLE}$")) == 1,
          "the first copy runs on, with its one window")

    # Another settings file: another copy, with a window of its own.
    other = os.path.join(s.work, "other", "config.cfg")
    os.makedirs(os.path.dirname(other))
    with open(other, "w") as f:
        f.write("[MAIN]\r\ninterval=30\r\n")
    third = s.procs.start("other copy", [os.path.join(folder, "halvex-radex"), "--config", other], cwd="/",
                          env=s.app_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for("a second window", lambda: len(find_windows(f"^{TITLE}$")) == 2, 20)
        check(third.poll() is None, "a copy on another settings file runs beside the first")
    except TimeoutError:
        check(False, "a copy on another settings file runs beside the first", f"rc {third.poll()}")
    third.terminate()
    third.wait(10)
    return first


def after_crash(s, first):
    first.proc.kill()
    first.proc.wait(5)
    wait_for("the window to go", lambda: not find_windows(f"^{TITLE}$"), 10)
    count = len(s.standin.version_requests())
    again = start_copy(s, "after-kill")
    try:
        wait_for("the version request", lambda: len(s.standin.version_requests()) > count, 10)
        check(again.proc.poll() is None, "after kill -9 of the running copy the next start runs in full")
    except TimeoutError:
        check(False, "after kill -9 of the running copy the next start runs in full", again.output())
    again.proc.kill()
    again.proc.wait(5)


def desktop_holds_port(s):
    prepare_copy(s, config_text(user="desk", upload=True))
    desk = start_copy(s, "desktop-holds")
    wait_for("the desktop program's submission", lambda: submissions_of(s, "desk"), 15)
    station_cfg = os.path.join(s.work, "station.cfg")
    with open(station_cfg, "w") as f:
        f.write(config_text(user="stat", interval=3))
    st = Station(s.args.exe, station_cfg, s.standin.port, os.path.join(s.work, "state"))
    holder = f"[ERROR] COM port in use by halvex-radex (PID {desk.proc.pid})"
    try:
        st.wait_line(holder, timeout=10)
        check(True, "the station names the desktop program holding the port")
    except TimeoutError:
        check(False, "the station names the desktop program holding the port", "\n".join(st.output()))
    time.sleep(1)
    check(not submissions_of(s, "stat") and not any("Info collected" in l for l in st.output()),
          "the station reads nothing while the desktop program holds the port")
    st.proc.terminate()
    st.wait_exit(5)
    return desk


def station_holds_port(s, desk):
    desk.proc.kill()
    desk.proc.wait(5)
    wait_for("the window to go", lambda: not find_windows(f"^{TITLE}$"), 10)
    check(os.path.exists(LOCK) and open(LOCK).read().strip() == str(desk.proc.pid),
          "the killed program left its port lock behind", f"{os.path.exists(LOCK)}")
    station_cfg = os.path.join(s.work, "station.cfg")
    before = len(submissions_of(s, "stat"))
    st = Station(s.args.exe, station_cfg, s.standin.port, os.path.join(s.work, "state"))
    try:
        wait_for("the station's submission", lambda: len(submissions_of(s, "stat")) > before, 15)
        check(True, "the station takes the port over a lock of a process that is gone")
    except TimeoutError:
        check(False, "the station takes the port over a lock of a process that is gone", "\n".join(st.output()))
    check(os.path.exists(LOCK) and open(LOCK).read().strip() == str(st.proc.pid),
          "the port lock holds the station's PID")

    desk_before = len(submissions_of(s, "desk"))
    s.program = start_copy(s, "station-holds")
    s.tab("Log")
    holder = f"[ERROR] COM port in use by halvex-radex-station (PID {st.proc.pid})"
    try:
        wait_for("the holder in the log", lambda: holder in s.log_text(), 15)
        check(True, "the desktop program names the station holding the port")
    except TimeoutError:
        check(False, "the desktop program names the station holding the port", s.log_text()[-1500:])
    check(len(submissions_of(s, "desk")) == desk_before,
          "the desktop program submits nothing while the station holds the port")
    s.program.proc.kill()
    st.proc.terminate()
    check(st.wait_exit(5) == 0, "the station ends on SIGTERM")
    check(not os.path.exists(LOCK), "the station's end removes its port lock")


def step(name, fn, *args):
    print(f"--- {name}", flush=True)
    try:
        return fn(*args)
    except Exception:
        traceback.print_exc()
        check(False, f"{name}: ran to its end")
        return None


def inside(args):
    signal.signal(signal.SIGTERM, lambda *a: sys.exit(1))
    # The port locks of this run are its own, whatever the machine's /run/lock holds.
    private_lock_folder()
    s = Session(args)
    try:
        s.start_desktop()
        first = step("second start", second_start, s)
        if first:
            step("after a crash", after_crash, s, first)
        desk = step("desktop program holds the port", desktop_holds_port, s)
        if desk:
            step("station holds the port", station_holds_port, s, desk)
    except Exception:
        traceback.print_exc()
        failures.append("the run did not finish")
    finally:
        s.stop()
    for f in failures:
        print(f"failed: {f}")
    print(f"{len(passes)} passed, {len(failures)} failed", flush=True)
    return 1 if failures or not passes else 0


def outside(args):
    return e2e_test.outside(args, driver=__file__, prefix="halvex-instance-")


def main():
    args = desktop_program_args()
    return inside(args) if args.inside else outside(args)


if __name__ == "__main__":
    sys.exit(main())
