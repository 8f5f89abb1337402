#!/usr/bin/env python3
"""The station, end to end, on the unmodified executable: `halvex-radex --station`.

With --qemu-prefix, --exe is another architecture's, run by qemu-user with that system's libraries.
Outside: re-runs itself in a private mount and PID namespace (root; else exit 77, skipped).
Inside: the Radex ONE simulator on a pty bind-mounted over /dev/ttyS0, the stand-in for the
service reached through http_proxy, and the station with its log on standard output.
"""
import argparse
import csv
import glob
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import AGENT, CPM, CYCLE_FRAMES, PASSWORD, PASSWORD_ENCODED, TEXTS, USER, USER_ENCODED, Processes  # noqa: E402
from e2e_test import NAMESPACE, Simulator, die_with_parent, private_lock_folder  # noqa: E402
from standin import StandIn  # noqa: E402

SKIP = 77
LINE = re.compile(r"^[^|]+ \| \[(INFO|ERROR)\] .+$")
FORBIDDEN_LIBS = ("libQt6Widgets", "libQt6Gui", "libxcb", "libX11", "libQt6XcbQpa", "libdbusmenu",
                  "libqt6keychain", "libQt6DBus", "libsecret")

failures = []
SIM_IDENTITY = "[INFO] Radex ONE 210415-0915-000042, firmware 1.9"


def check(ok, what, detail=""):
    print(("ok   " if ok else "FAIL ") + what + ("" if ok or not detail else f"\n       {detail}"), flush=True)
    if not ok:
        failures.append(what)
    return ok


def wait_for(what, fn, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        v = fn()
        if v:
            return v
        time.sleep(0.02)
    raise TimeoutError(f"waited {timeout} s for {what}")


class Station:
    """The station's process with its standard output read line by line."""

    def __init__(self, exe, config, proxy_port, state, **extra_env):
        env = dict(os.environ, http_proxy=f"http://127.0.0.1:{proxy_port}", STATE_DIRECTORY=state,
                   **extra_env)
        self.proc = subprocess.Popen([exe, "--station", "--config", config], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, bufsize=1, env=env)
        self.lines = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def output(self):
        with self.lock:
            return list(self.lines)

    def wait_line(self, text, count=1, timeout=10):
        return wait_for(f"{count}x {text!r} on standard output",
                        lambda: sum(text in l for l in self.output()) >= count, timeout)

    def wait_exit(self, timeout):
        rc = self.proc.wait(timeout)
        time.sleep(0.1)  # the reader takes the last lines
        return rc


def write_config(folder, port="ttyS0", user=USER, interval=3, name="config.cfg"):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write("[MAIN]\r\n")
        if port is not None:
            f.write(f"PORT={port}\r\n")
        if user is not None:
            f.write(f"user={user}\r\n")
        f.write(f"pwd={PASSWORD}\r\ninterval={interval}\r\n")
    return path


def bind_port(pty):
    subprocess.run(["umount", "/dev/ttyS0"], capture_output=True)
    subprocess.run(["mount", "--bind", pty, "/dev/ttyS0"], check=True)


def program_of(pid):
    """The executable a process runs; under qemu-user (binfmt) that is the guest's, which the
    interpreter was given after its own name."""
    exe = os.readlink(f"/proc/{pid}/exe")
    if "qemu" in os.path.basename(exe) or "binfmt" in os.path.basename(exe):
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            exe = f.read().split(b"\0")[1].decode()
    return os.path.basename(exe)


def mapped_libraries(pid):
    with open(f"/proc/{pid}/maps") as f:
        return {os.path.basename(l.split()[5]) for l in f if len(l.split()) >= 6}


def uploads(args, work, procs, standin):
    sim = Simulator(procs, args.sim, CPM)
    bind_port(sim.pty)
    config = write_config(work)
    st = Station(args.exe, config, standin.port, os.path.join(work, "state"))
    subs = standin.wait_submissions(1, 10)
    t_first = subs[0].at
    check(sim.frame_log()[:6] == CYCLE_FRAMES, "the simulator received the six frames of a reading cycle",
          "\n       ".join(sim.frame_log()))
    want = (f"http://{args.service_host}/halvex.php?function=submit&user={USER_ENCODED}"
            f"&password={PASSWORD_ENCODED}&unit=CPM&value={CPM}")
    check(subs[0].target == want, "the exact GET", f"got  {subs[0].target}\n       want {want}")
    check(subs[0].version == "HTTP/1.0" and subs[0].headers.get("user-agent") == AGENT,
          "HTTP/1.0 with the program's agent", subs[0].request_line)

    exe = program_of(st.proc.pid)
    check(exe == "halvex-radex-station", "halvex-radex --station hands over to the station program", exe)
    libs = mapped_libraries(st.proc.pid)
    bad = sorted(l for l in libs if l.startswith(FORBIDDEN_LIBS))
    check(not bad and any(l.startswith("libQt6Core") for l in libs),
          "the station maps Qt Core but no widget, GUI, X, tray or keyring library", " ".join(bad))

    subs = standin.wait_submissions(2, 10)
    gap = subs[1].at - t_first
    check(2.5 <= gap <= 5.0, "the next upload follows `interval` (3 s) later", f"{gap:.2f} s")
    st.wait_line(TEXTS["ok"], 2)
    out = st.output()
    for text in (TEXTS["reading"], TEXTS["collected"] + str(CPM),
                 TEXTS["started"], TEXTS["ok"]):
        check(any(l.endswith(text) for l in out), f"standard output has {text!r}", "\n       ".join(out))
    check(sum(l.endswith(SIM_IDENTITY) for l in out) == 1,
          "the dosimeter's identity logged once, at the first cycle", "\n       ".join(out))
    bad_lines = [l for l in out if not LINE.match(l)]
    check(not bad_lines, "every output line is '<date> <time> | [INFO|ERROR] message'", "\n       ".join(bad_lines))
    check(not any(PASSWORD in l or PASSWORD_ENCODED in l for l in out), "the password is not in the log")

    # Unplugged: the pty goes away; the station logs it and goes on; a new one is read again.
    procs.items.remove(("radex-sim", sim.proc))
    sim.proc.terminate()
    sim.proc.wait(3)
    st.wait_line("[ERROR] COM port not available", 1, 10)
    check(st.proc.poll() is None, "the station survives the device going away")
    sim2 = Simulator(procs, args.sim, 777)
    bind_port(sim2.pty)
    st.wait_line(TEXTS["collected"] + "777", 1, 10)
    check(sim2.frame_log()[:6] == CYCLE_FRAMES, "the device back: a full cycle again")
    check(sum(l.endswith(SIM_IDENTITY) for l in st.output()) == 2, "and its identity logged again",
          "\n       ".join(st.output()))
    standin.wait_submissions(len(standin.submissions()) + 1, 5)
    check(standin.submissions()[-1].target.endswith("&value=777"), "and its count is submitted")

    # The service failing: logged, survived.
    standin.submission_answer = b"incorrect"
    st.wait_line("[ERROR] " + TEXTS["refused"], 1, 10)
    standin.submission_answer = b"ok<br>"
    check(st.proc.poll() is None, "a refusal is a log line, and the station goes on")

    st.proc.send_signal(signal.SIGTERM)
    rc = st.wait_exit(5)
    check(rc == 0, "SIGTERM: exit status 0", str(rc))
    check(st.output()[-1].endswith("[INFO] Station stopped."), "the last line says it stopped", st.output()[-1])
    procs.items.remove(("radex-sim", sim2.proc))
    sim2.proc.terminate()
    sim2.proc.wait(3)


def two_dosimeters(args, work, procs, standin):
    """Two stations at once, laid out as halvex-radex@one and @two run them: each its own settings
    file (/etc/halvex-radex/<name>.cfg), state folder (/var/lib/halvex-radex/<name>) and dosimeter
    behind a link named as the udev rule names it, each submitting its own count as its own user."""
    etc = os.path.join(work, "etc", "halvex-radex")
    dev = os.path.join(work, "dev")
    os.makedirs(etc)
    os.makedirs(dev)
    pairs = {}
    for name, cpm, usb in (("one", 31, "1-1.2"), ("two", 57, "1-1.3")):
        # Each under a name of its own in the port list, and behind the udev rule's kind of link.
        link = os.path.join(dev, f"radex-one-{usb}")
        sim = Simulator(procs, args.sim, cpm, options=("--name", f"radex-one-{usb}", "--link", link))
        config = write_config(etc, port=link, user=f"station-{name}", name=f"{name}.cfg")
        state = os.path.join(work, "lib", "halvex-radex", name)
        pairs[name] = (cpm, sim, state, Station(args.exe, config, standin.port, state))

    def users():
        seen = {}
        for sub in standin.submissions():
            q = urllib.parse.parse_qs(sub.raw_query)
            seen.setdefault(q["user"][0], []).append((sub.at, q["value"][0]))
        return seen

    wait_for("three submissions from each station",
             lambda: all(len(users().get(f"station-{n}", [])) >= 3 for n in pairs), 20)
    seen = users()
    for name, (cpm, sim, state, st) in pairs.items():
        mine = seen[f"station-{name}"]
        check({v for _, v in mine} == {str(cpm)}, f"station {name} submits its own dosimeter's count ({cpm})",
              str(mine))
        check(sim.frame_log()[:6] == CYCLE_FRAMES, f"dosimeter {name} received whole reading cycles",
              "\n       ".join(sim.frame_log()[:6]))
        lock = f"/run/lock/LCK..pts_{os.path.basename(sim.pty)}"
        held = open(lock).read() if os.path.exists(lock) else ""
        check(held.strip() == str(st.proc.pid), f"station {name} holds its own port's lock ({lock})",
              f"{held!r}, pid {st.proc.pid}")
    one, two = (seen[f"station-{n}"] for n in pairs)
    check(one[0][0] < two[-1][0] and two[0][0] < one[-1][0], "the two submit side by side, not one after the other")

    # Each history is its own station's: every reading in it is its own dosimeter's count.
    for name, (cpm, sim, state, st) in pairs.items():
        files = glob.glob(os.path.join(state, "history-*.csv"))
        rows = [r for f in files for r in csv.DictReader(open(f, newline="")) if r["CPM"]]
        check(len(rows) >= 3 and {r["CPM"] for r in rows} == {str(cpm)},
              f"station {name}'s history in its own state folder holds its own readings only",
              f"{files}: {[r['CPM'] for r in rows]}")

    for name, (cpm, sim, state, st) in pairs.items():
        st.proc.send_signal(signal.SIGTERM)
    for name, (cpm, sim, state, st) in pairs.items():
        check(st.wait_exit(5) == 0, f"station {name} ends with 0 on SIGTERM")
        check(not os.path.exists(f"/run/lock/LCK..pts_{os.path.basename(sim.pty)}"),
              f"station {name} leaves no lock behind")
        procs.items.remove(("radex-sim", sim.proc))
        sim.proc.terminate()
        sim.proc.wait(3)


def stop_mid_cycle(args, work, procs, standin, sig):
    sim = Simulator(procs, args.sim, CPM)
    bind_port(sim.pty)
    config = write_config(work, interval=3)
    start = len(standin.submissions())
    st = Station(args.exe, config, standin.port, os.path.join(work, "state"))
    standin.wait_submissions(start + 1, 10)
    before = len(standin.submissions())
    # Three frames into the next cycle: the wake-up is done, the reading not.
    wait_for("the middle of the second cycle", lambda: len(sim.frame_log()) >= 9, 10)
    started = sum(l.endswith(TEXTS["started"]) for l in st.output())
    t0 = time.monotonic()
    st.proc.send_signal(sig)
    rc = st.wait_exit(5)
    took = time.monotonic() - t0
    name = signal.Signals(sig).name
    check(rc == 0, f"{name} mid-cycle: exit status 0", str(rc))
    check(took < 1.0, f"{name} mid-cycle ends it within one second", f"{took:.3f} s")
    time.sleep(0.5)
    subs = standin.submissions()
    after = sum(l.endswith(TEXTS["started"]) for l in st.output())
    check(len(subs) == before and after == started, f"{name}: the cut-short reading is not submitted",
          f"{before} submissions before, {len(subs)} after; {started} uploads started before, {after} after")
    check(st.output()[-1].endswith("[INFO] Station stopped."), f"{name}: it closed down in order",
          st.output()[-1])
    left = [f for f in os.listdir("/run/lock") if f.startswith("LCK..")]
    check(not left, f"{name}: the port's lock went with it", ", ".join(left))
    # The port was closed, not just dropped: it opens again at once, exclusively.
    fd = os.open("/dev/ttyS0", os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    os.close(fd)
    procs.items.remove(("radex-sim", sim.proc))
    sim.proc.terminate()
    sim.proc.wait(3)


def stop_mid_fetch(args, work, procs, standin):
    """SIGTERM while a submission waits for its answer: the station does not wait for it."""
    sim = Simulator(procs, args.sim, CPM)
    bind_port(sim.pty)
    config = write_config(work, interval=30)
    standin.submission_delay = 20
    try:
        st = Station(args.exe, config, standin.port, os.path.join(work, "state"))
        st.wait_line(TEXTS["started"], 1, 10)
        time.sleep(0.3)  # the request is out and waiting
        t0 = time.monotonic()
        st.proc.send_signal(signal.SIGTERM)
        rc = st.wait_exit(5)
        took = time.monotonic() - t0
        check(rc == 0 and took < 1.0, "SIGTERM during a fetch: status 0 within one second",
              f"status {rc} after {took:.3f} s")
        check(not any("CPM upload OK." in l for l in st.output()), "the unanswered submission is not reported done")
    finally:
        standin.submission_delay = 0
    procs.items.remove(("radex-sim", sim.proc))
    sim.proc.terminate()
    sim.proc.wait(3)


def failing_test(args, work, procs, standin, port, user, text):
    sim = Simulator(procs, args.sim, CPM)
    bind_port(sim.pty)
    config = write_config(work, port=port, user=user)
    before = len(standin.submissions())
    st = Station(args.exe, config, standin.port, os.path.join(work, "state"))
    rc = st.wait_exit(10)
    out = st.output()
    check(rc != 0, f"a failing switch test ({text[:24]}...) ends the station with a non-zero status", str(rc))
    check(any(l.endswith("[INFO] " + text) for l in out), "and its box is a log line", "\n       ".join(out))
    check(not sim.frame_log() and len(standin.submissions()) == before, "nothing was read or submitted")
    procs.items.remove(("radex-sim", sim.proc))
    sim.proc.terminate()
    sim.proc.wait(3)


def port_later(args, work, procs, standin):
    """A dosimeter plugged in after the start, unplugged, and plugged in again as a new device
    node behind the same path (a udev link): the station waits, reads, and reads again."""
    link = os.path.join(work, "radex-one")
    config = write_config(work, port=link)
    before = len(standin.submissions())
    st = Station(args.exe, config, standin.port, os.path.join(work, "state"))
    st.wait_line(f"[ERROR] The port {link} (PORT in {config}) is not present; looking for it "
                 "again every 3 s.", 1, 10)
    time.sleep(4)
    check(st.proc.poll() is None, "a port that is not there: the station waits for it")
    check(len(standin.submissions()) == before, "and submits nothing meanwhile")

    sim = Simulator(procs, args.sim, 555)
    os.symlink(sim.pty, link)
    st.wait_line(f"[INFO] The port {link} is present; reading starts.", 1, 10)
    st.wait_line(TEXTS["collected"] + "555", 1, 10)
    check(sim.frame_log()[:6] == CYCLE_FRAMES, "the port come: a full cycle")
    standin.wait_submissions(before + 1, 10)
    check(standin.submissions()[-1].target.endswith("&value=555"), "and its count is submitted")

    os.unlink(link)
    procs.items.remove(("radex-sim", sim.proc))
    sim.proc.terminate()
    sim.proc.wait(3)
    st.wait_line("[ERROR] COM port not available", 1, 10)
    check(st.proc.poll() is None, "unplugged: the station goes on")
    sim2 = Simulator(procs, args.sim, 556)
    os.symlink(sim2.pty, link)
    st.wait_line(TEXTS["collected"] + "556", 1, 10)
    check(sim2.frame_log()[:6] == CYCLE_FRAMES, "plugged in again as a new node: a full cycle")
    st.proc.send_signal(signal.SIGTERM)
    check(st.wait_exit(5) == 0, "and SIGTERM ends it")
    os.unlink(link)
    procs.items.remove(("radex-sim", sim2.proc))
    sim2.proc.terminate()
    sim2.proc.wait(3)


class Manager:
    """A datagram socket standing in for systemd's notification socket."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(path)
        self.messages = []  # (monotonic time, text)

    def receive(self, timeout):
        end = time.monotonic() + timeout
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(4096)
            except socket.timeout:
                return
            self.messages.append((time.monotonic(), data.decode("utf-8", "replace")))

    def wait(self, prefix, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            for _, m in self.messages:
                if m.startswith(prefix):
                    return m
            self.receive(min(0.2, end - time.monotonic()))
        return None


def service_manager(args, work, procs, standin):
    """READY=1, STATUS= with the reading, WATCHDOG=1 at half the watchdog time, a station stopped
    past it seen as hung, and an alarm in STATUS=."""
    sim = Simulator(procs, args.sim, CPM)
    bind_port(sim.pty)
    config = write_config(work, interval=1)
    with open(config, "a") as f:
        f.write("[ALARMS]\r\nthreshold=0.01\r\nthreshold_readings=1\r\n")
    manager = Manager(os.path.join(work, "notify"))
    st = Station(args.exe, config, standin.port, os.path.join(work, "state"),
                 NOTIFY_SOCKET=manager.sock.getsockname(), WATCHDOG_USEC="2000000")
    check(manager.wait("READY=1", 10) is not None, "READY=1 once the station runs")
    status = manager.wait(f"STATUS={CPM} CPM, ", 10)
    check(status is not None and "µSv/h at " in status, "STATUS= carries the last reading",
          "\n       ".join(m for _, m in manager.messages if m.startswith("STATUS=")))
    check(status is not None and status.endswith("; " + SIM_IDENTITY[len("[INFO] "):]),
          "and the dosimeter's identity", status or "")
    st.wait_line("[ERROR] Alarm: Dose rate at or above the alarm level", 1, 10)
    check(any("alarm: threshold" in m for _, m in manager.messages), "and the alarm raised",
          "\n       ".join(m for _, m in manager.messages if m.startswith("STATUS=")))
    # Reading cycles hold the loop for over a second each, one a second: the pings go on.
    manager.messages.clear()
    start = time.monotonic()
    manager.receive(4)
    pings = [start] + [t for t, m in manager.messages if m == "WATCHDOG=1"]
    gap = max(b - a for a, b in zip(pings, pings[1:] + [time.monotonic()]))
    check(len(pings) >= 5 and gap < 1.5, "WATCHDOG=1 well within a 2 s watchdog time",
          f"{len(pings) - 1} pings, longest gap {gap:.2f} s")
    os.kill(st.proc.pid, signal.SIGSTOP)
    manager.messages.clear()
    manager.receive(3)
    silent = not any(m == "WATCHDOG=1" for _, m in manager.messages)
    check(silent, "a station stopped past its watchdog time goes silent: the manager sees it hung")
    os.kill(st.proc.pid, signal.SIGCONT)
    check(manager.wait("WATCHDOG=1", 3) is not None, "and pings again once it runs")
    st.proc.send_signal(signal.SIGTERM)
    check(st.wait_exit(5) == 0, "SIGTERM ends it")
    manager.receive(0.5)
    check(any(m == "STOPPING=1" for _, m in manager.messages), "STOPPING=1 on the way out")
    procs.items.remove(("radex-sim", sim.proc))
    sim.proc.terminate()
    sim.proc.wait(3)


def device_requests(args, work, procs, standin):
    """--device-info, --set-alarm and --reset-dose: once on the port of config.cfg, then exit; the
    simulator's own account of what it holds; refused while the station reads the port."""
    sim = Simulator(procs, args.sim, CPM)
    bind_port(sim.pty)
    config = write_config(work)
    env = dict(os.environ, STATE_DIRECTORY=os.path.join(work, "state"))

    def run(*options):
        return subprocess.run([args.exe, *options, "--config", config], capture_output=True,
                              text=True, env=env, timeout=30)

    def sim_said(text):
        try:
            wait_for(repr(text), lambda: any(l.startswith(text) for l in sim.lines), 3)
            return True
        except TimeoutError:
            return False

    r = run("--device-info")
    check(r.returncode == 0 and r.stdout == "Radex ONE 210415-0915-000042, firmware 1.9\n"
          "Alarm: vibration on, sound on, threshold 0.30 µSv/h\n",
          "--device-info prints the identity and the alarm, status 0", f"{r.returncode}: {r.stdout}{r.stderr}")
    r = run("--set-alarm", "sound,0.45")
    check(r.returncode == 0 and r.stdout == "Alarm: vibration off, sound on, threshold 0.45 µSv/h\n",
          "--set-alarm sound,0.45 writes and reads it back", f"{r.returncode}: {r.stdout}{r.stderr}")
    check(sim_said("settings: flags 2, threshold 45"), "the simulator holds the new alarm",
          "".join(sim.lines[-5:]))
    r = run("--device-info")
    check(r.returncode == 0 and "Alarm: vibration off, sound on, threshold 0.45 µSv/h" in r.stdout,
          "a later --device-info reads it", r.stdout + r.stderr)
    r = run("--reset-dose")
    check(r.returncode == 0 and r.stdout == "Accumulated dose reset.\n" and sim_said("dose reset 1"),
          "--reset-dose resets the simulator's dose", f"{r.returncode}: {r.stdout}{r.stderr}")
    for bad in (["--set-alarm", "loud,0.3"], ["--set-alarm", "sound,10.01"], ["--set-alarm", "sound"],
                ["--device-info", "--reset-dose"]):
        r = run(*bad)
        check(r.returncode == 2 and "Usage:" in r.stderr, f"{' '.join(bad)}: usage, status 2",
              f"{r.returncode}: {r.stderr}")

    # The station holds the port: refused, naming it, and the station reads on.
    st = Station(args.exe, config, standin.port, os.path.join(work, "state"))
    st.wait_line("[INFO] Info collected.", 1, 10)
    r = run("--device-info")
    # The lock names its holder by the process's name, which the kernel cuts to 15 characters
    # where it cannot read the program's own (under qemu-user /proc's exe is qemu's).
    check(r.returncode == 3 and re.search(r"in use by halvex-radex-st(ation)? \(PID %d\)" % st.proc.pid, r.stderr)
          and not r.stdout, "refused while the station holds the port, which it names, status 3",
          f"{r.returncode}: {r.stdout}{r.stderr}")
    r = run("--reset-dose")
    check(r.returncode == 3 and not sim_said("dose reset 2"), "and no reset reaches the device",
          f"{r.returncode}: {r.stdout}{r.stderr}")
    st.wait_line("[INFO] Info collected.", 2, 10)
    st.proc.send_signal(signal.SIGTERM)
    check(st.wait_exit(5) == 0, "the station goes on and ends as usual")
    procs.items.remove(("radex-sim", sim.proc))
    sim.proc.terminate()
    sim.proc.wait(3)


def settings_location(args, work):
    """An installed copy (a read-only program folder) keeps config.cfg in XDG_CONFIG_HOME; a
    portable folder, writable or holding config.cfg, keeps it beside the program."""
    station = os.path.join(os.path.dirname(args.exe), "halvex-radex-station")
    xdg = os.path.join(work, "xdg")
    for name, read_only, holds in (("installed", True, False), ("portable-ro", True, True),
                                   ("portable", False, False)):
        folder = os.path.join(work, name)
        os.makedirs(folder)
        for exe in (args.exe, station):
            shutil.copy2(exe, folder)
        if holds:
            with open(os.path.join(folder, "config.cfg"), "w") as f:
                f.write("[MAIN]\r\nPORT=COM9\r\n")
        if read_only:
            subprocess.run(["mount", "--bind", folder, folder], check=True)
            subprocess.run(["mount", "-o", "remount,bind,ro", folder], check=True)
        env = dict(os.environ, XDG_CONFIG_HOME=xdg, STATE_DIRECTORY=os.path.join(work, "state"))
        # Its port is not there, so it waits for it: its first line is all this needs.
        p = subprocess.Popen([os.path.join(folder, "halvex-radex"), "--station"], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             preexec_fn=die_with_parent)
        try:
            first = p.stdout.readline().rstrip("\n")
        finally:
            p.terminate()
            rest, err = p.communicate(timeout=10)
        want = (os.path.join(xdg, "halvex-radex", "config.cfg") if read_only and not holds
                else os.path.join(folder, "config.cfg"))
        check(first.endswith(f"[INFO] Station v1.02, settings {want}"),
              f"settings of the {name} copy: {want.replace(work, '<work>')}", first + rest + err)
        if read_only and not holds:
            check(os.path.isdir(os.path.dirname(want)), "its folder under XDG_CONFIG_HOME is made")
        if read_only:
            subprocess.run(["umount", folder], check=True)


def inside(args):
    private_lock_folder()
    work = args.work
    procs = Processes()
    standin = StandIn(args.service_host, args.maker_host).start()
    try:
        uploads(args, work, procs, standin)
        two_dosimeters(args, work, procs, standin)
        device_requests(args, work, procs, standin)
        settings_location(args, work)
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            stop_mid_cycle(args, work, procs, standin, sig)
        stop_mid_fetch(args, work, procs, standin)
        port_later(args, work, procs, standin)
        service_manager(args, work, procs, standin)
        failing_test(args, work, procs, standin, "ttyS0", None,
                     'User name or password was not set, please correct it in "settings" tab.')
    except Exception:
        traceback.print_exc()
        failures.append("the run broke off")
    finally:
        procs.stop_all()
        standin.stop()
    print(f"{len(failures)} failed" + (": " + "; ".join(failures) if failures else ""))
    return 1 if failures else 0


def outside(args):
    if not shutil.which("unshare"):
        print("SKIP: unshare is not installed")
        return SKIP
    r = subprocess.run(NAMESPACE + ["true"], capture_output=True, text=True)
    if r.returncode != 0:
        print(f"SKIP: cannot make a private mount and PID namespace here: {r.stderr.strip()}")
        return SKIP
    work = tempfile.mkdtemp(prefix="halvex-station-")
    try:
        env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")
               and k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        # Port locks live in the runtime folder; without one of its own the test would share
        # /tmp's with every other test running beside it.
        run = os.path.join(work, "run")
        os.mkdir(run, 0o700)
        env.update(HOME=work, XDG_RUNTIME_DIR=run, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        if args.qemu_prefix:
            # Another architecture's programs under qemu-user, their libraries from its root.
            env["QEMU_LD_PREFIX"] = args.qemu_prefix
        cmd = NAMESPACE + [sys.executable, os.path.abspath(__file__), "--inside", "--work", work,
                           "--exe", args.exe, "--sim", args.sim, "--service-host", args.service_host,
                           "--maker-host", args.maker_host]
        return subprocess.run(cmd, env=env, timeout=240, preexec_fn=die_with_parent).returncode
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--exe", required=True)
    p.add_argument("--sim", required=True)
    p.add_argument("--service-host", required=True)
    p.add_argument("--maker-host", required=True)
    p.add_argument("--qemu-prefix", help="the root of another architecture's system, for --exe under qemu-user")
    p.add_argument("--inside", action="store_true")
    p.add_argument("--work")
    args = p.parse_args()
    return inside(args) if args.inside else outside(args)


if __name__ == "__main__":
    sys.exit(main())
