#!/usr/bin/env python3
"""The unmodified program, end to end, as a user drives it.

Outside: checks the machine can do it (else exit 77, skipped) and re-runs itself in a private
mount and PID namespace with its own session bus. Every process it starts lives in that PID
namespace, so none can outlive the test, and the bind mount over /dev/ttyS0 is seen by no one
else. Inside: the Radex ONE simulator on a pty bind-mounted over /dev/ttyS0, Xvfb with trayer as
the tray host, an unlocked gnome-keyring as the Secret Service, and the stand-in for the Halvex
service as the HTTP proxy; then the program, driven with xdotool and read back through the
accessibility bus, the settings file, the simulator's frame log and the stand-in's log.
"""
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
from desktop import click, find_windows, screenshot, wait_for, window_geometry, xdotool  # noqa: E402
from standin import StandIn  # noqa: E402
from e2e_common import (AGENT, BUTTON_CREDENTIALS, BUTTON_PERIOD, CHECKBOX_UPLOAD, COMBO_PORT, CPM,  # noqa: E402,F401
                        CYCLE_FRAMES, EDIT_PASSWORD, EDIT_USER, PASSWORD, PASSWORD_ENCODED, TEXTS, TITLE,
                        USER, USER_ENCODED, Processes, config_text, desktop_program_args,
                        main_section_values)

SKIP = 77
KEYRING_PASSWORD = "e2e-keyring"

failures = []
passes = []


def check(ok, what, detail=""):
    print(("ok   " if ok else "FAIL ") + what + ("" if ok or not detail else f"\n       {detail}"), flush=True)
    (passes if ok else failures).append(what)
    return ok


def log(msg):
    print("---- " + msg, flush=True)


# ---- outside ---------------------------------------------------------------------------------

NAMESPACE = ["unshare", "--mount", "--propagation", "private", "--pid", "--fork", "--kill-child",
             "--mount-proc"]
NEEDED = ["trayer", "xdotool", "xwd", "convert", "xwininfo", "xdpyinfo", "gdbus", "dbus-run-session",
          "gnome-keyring-daemon", "mount"]


def private_lock_folder():
    """A /run/lock of this namespace's own: the port locks its programs leave stay in it."""
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/run/lock"], check=True)


def die_with_parent():
    # Should ctest kill this driver, unshare goes too, and with it (--kill-child) the namespace.
    import ctypes
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def outside(args, driver=__file__, prefix="halvex-e2e-"):
    """Runs driver again with --inside, in a private mount and PID namespace on a session bus
    of its own, with a fresh home and no display, proxy or bus of the caller's."""
    for tool in ("unshare", "Xvfb"):
        if not shutil.which(tool):
            print(f"SKIP: {tool} is not installed")
            return SKIP
    r = subprocess.run(NAMESPACE + ["true"], capture_output=True, text=True)
    if r.returncode != 0:
        print(f"SKIP: cannot make a private mount and PID namespace here: {r.stderr.strip()}")
        return SKIP
    missing = [t for t in NEEDED if not shutil.which(t)]
    if missing:
        print(f"FAIL: missing {' '.join(missing)} (scripts/setup installs them)")
        return 1
    for path in (args.exe, args.sim):
        if not os.access(path, os.X_OK):
            print(f"FAIL: {path} is not built")
            return 1

    work = tempfile.mkdtemp(prefix=prefix)
    try:
        home = os.path.join(work, "home")
        os.makedirs(os.path.join(home, "run"), mode=0o700)
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORM", "XAUTHORITY",
                            "WAYLAND_DISPLAY", "SESSION_MANAGER")
               and not k.lower().endswith("_proxy")}
        env.update(HOME=home, XDG_RUNTIME_DIR=os.path.join(home, "run"), LANG="C.UTF-8", LC_ALL="C.UTF-8")
        cmd = NAMESPACE + ["dbus-run-session", "--", sys.executable, os.path.abspath(driver), "--inside",
                           "--work", work] + args.passthrough
        return subprocess.run(cmd, env=env, timeout=args.timeout, preexec_fn=die_with_parent).returncode
    except subprocess.TimeoutExpired:
        print(f"FAIL: the run took longer than {args.timeout} s")
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


# ---- inside ----------------------------------------------------------------------------------

class Simulator:
    def __init__(self, procs, exe, cpm, varied=False, options=()):
        # Varied: counts drawn around cpm with a seed of their own, as the pictures should show
        # them; the checks then compare with the counts it says it answered.
        count = ["--mean", str(cpm), "--drift", "3", "--seed", "2026"] if varied else ["--cpm", str(cpm)]
        self.proc = procs.start("radex-sim", [exe] + count + list(options), stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, bufsize=1)
        self.lines = []
        self.frames = []
        self.counts = []
        self.lock = threading.Lock()
        self.pty = None
        first = self.proc.stdout.readline()
        m = re.search(r" on (/dev/pts/\d+)", first)
        if not m:
            raise RuntimeError(f"radex-sim did not name its port: {first!r}")
        self.pty = m.group(1)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            m = re.match(r"request (\d+):((?: [0-9A-F]{2})*)$", line.rstrip("\n"))
            with self.lock:
                self.lines.append(line)
                if m:
                    self.frames.append(m.group(2).strip())
                c = re.match(r"count \d+: CPM (\d+),", line)
                if c:
                    self.counts.append(int(c.group(1)))

    def answered(self, value, within=2.0):
        """Whether value is the count of one of the last two cycles' count answers (a cycle's
        wake-up asks for one too, and on a loaded machine the next cycle may have begun before
        the program shows what the last one read); waits for the simulator's line about it."""
        end = time.monotonic() + within
        while True:
            with self.lock:
                recent = self.counts[-4:]
            if str(value).isdigit() and int(value) in recent:
                return True
            if time.monotonic() > end:
                return False
            time.sleep(0.05)

    def last_count(self):
        with self.lock:
            return self.counts[-1] if self.counts else None

    def frame_log(self):
        with self.lock:
            return list(self.frames)


def free_display():
    taken = open("/proc/net/unix").read()
    for _ in range(200):
        n = random.randint(300, 899)
        if not os.path.exists(f"/tmp/.X{n}-lock") and f"/tmp/.X11-unix/X{n}" not in taken:
            return n
    raise RuntimeError("no free X display number")


class Program:
    """One run of the copied executable in its own folder."""

    def __init__(self, procs, folder, env, log_path):
        self.folder = folder
        self.log_path = log_path
        self.log = open(log_path, "ab")
        self.proc = procs.start("halvex-radex", [os.path.join(folder, "halvex-radex")], cwd="/", env=env,
                                stdout=self.log, stderr=subprocess.STDOUT)
        self.window = None
        self.origin = None

    def config(self):
        return config_text(self.folder)

    def config_values(self):
        return main_section_values(self.config())

    def output(self):
        self.log.flush()
        return open(self.log_path, encoding="utf-8", errors="replace").read()


class Session:
    def __init__(self, args):
        self.args = args
        self.work = args.work
        self.shots = args.screenshots
        os.makedirs(self.shots, exist_ok=True)
        for old in os.listdir(self.shots):  # nothing from an earlier run may pass for this one's
            os.remove(os.path.join(self.shots, old))
        self.procs = Processes()
        self.atspi = desktop.Atspi()
        self.display = None
        self.x11 = None
        self.app_env = None
        self.standin = None
        self.sim = None
        self.program = None
        self.log_stamps = []
        self.switched_on = time.monotonic()

    # -- the desktop ---------------------------------------------------------------------------

    def start_desktop(self):
        self.standin = StandIn(self.args.service_host, self.args.maker_host).start()
        log(f"stand-in service on 127.0.0.1:{self.standin.port}")

        self.sim = Simulator(self.procs, self.args.sim, CPM, varied=True)
        log(f"simulator on {self.sim.pty}")
        if not os.path.exists("/dev/ttyS0"):
            raise RuntimeError("/dev/ttyS0 does not exist to stand in for")
        subprocess.run(["mount", "--bind", self.sim.pty, "/dev/ttyS0"], check=True)

        self.display = free_display()
        os.environ["DISPLAY"] = f":{self.display}"
        self.procs.start("Xvfb", ["Xvfb", f":{self.display}", "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                                  "-noreset"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("Xvfb", lambda: subprocess.run(["xdpyinfo"], capture_output=True).returncode == 0, 10)
        self.x11 = desktop.X11(self.display)
        log(f"Xvfb on :{self.display}")

        keyring = self.procs.start("gnome-keyring", ["gnome-keyring-daemon", "--foreground", "--unlock",
                                                     "--components=secrets"],
                                   stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        keyring.stdin.write(KEYRING_PASSWORD.encode())
        keyring.stdin.close()
        wait_for("the Secret Service", lambda: "true" in desktop.gdbus(
            ["--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
             "--method", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.secrets"]), 10)

        self.atspi.enable()
        self.procs.start("trayer", ["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                    "--height", "24", "--SetDockType", "false", "--transparent", "false"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("trayer", lambda: self.tray_host() is not None, 10)
        log("tray host up")

        self.app_env = dict(os.environ)
        self.app_env["http_proxy"] = f"http://127.0.0.1:{self.standin.port}"
        self.app_env.pop("QT_QPA_PLATFORM", None)

    def secret_items(self):
        """The attributes of every item the keyring holds."""
        unlocked, locked = desktop.parse_gvariant(desktop.gdbus(
            ["--session", "--dest", "org.freedesktop.secrets", "--object-path", "/org/freedesktop/secrets",
             "--method", "org.freedesktop.Secret.Service.SearchItems", "{}"]))
        out = []
        for path in unlocked + locked:
            attrs = desktop.parse_gvariant(desktop.gdbus(
                ["--session", "--dest", "org.freedesktop.secrets", "--object-path", path, "--method",
                 "org.freedesktop.DBus.Properties.Get", "org.freedesktop.Secret.Item", "Attributes"]))[0]
            out.append(attrs)
        return out

    def tray_host(self):
        for w in desktop.tree_windows():
            if w["name"] == "panel" and w["w"] > 0:
                return w
        return None

    def tray_icons(self):
        """Windows embedded in trayer's panel: the icons it hosts."""
        rows = desktop.tree_windows()
        for i, w in enumerate(rows):
            if w["name"] == "panel":
                icons = []
                for sub in rows[i + 1:]:
                    if sub["depth"] <= w["depth"]:
                        break
                    if sub["w"] >= 16 and sub["h"] >= 16 and sub["w"] <= 32:
                        icons.append(sub)
                # The innermost windows are the icons; keep those with no child of icon size.
                return [ic for ic in icons if ic["depth"] == max((x["depth"] for x in icons), default=0)]
        return []

    # -- the program ---------------------------------------------------------------------------

    def launch(self, config_text=None):
        folder = os.path.join(self.work, "app")
        if not os.path.isdir(folder):
            os.makedirs(folder)
            shutil.copy2(self.args.exe, os.path.join(folder, "halvex-radex"))
        if config_text is not None:
            with open(os.path.join(folder, "config.cfg"), "w", encoding="utf-8") as f:
                f.write(config_text)
        self.program = Program(self.procs, folder, self.app_env, os.path.join(self.shots, "program-output.txt"))
        wins = wait_for("the main window", lambda: find_windows(f"^{TITLE}$"), 20)
        self.program.window = wins[0]
        self.program.origin = window_geometry(wins[0])
        log(f"main window 0x{wins[0]:x} at {self.program.origin}")
        return self.program

    def app_node(self):
        def find():
            for app in self.atspi.applications():
                try:
                    info = self.atspi.info(app)
                except RuntimeError:
                    continue
                try:
                    kids = [self.atspi.info(k)["name"] for k in self.atspi.children(app)]
                except RuntimeError:
                    continue
                if TITLE in kids:
                    return app
            return None
        return wait_for("the program on the accessibility bus", find, 15)

    def widgets(self):
        return self.atspi.tree(self.app_node())

    def find(self, role=None, name=None, showing=True):
        out = []
        for n in self.widgets():
            if role and n["role"] != role:
                continue
            if name is not None and not (name.match(n["name"]) if hasattr(name, "match") else n["name"] == name):
                continue
            if showing and n["extents"][2] <= 0:
                continue
            out.append(n)
        return out

    def tab(self, name):
        tabs = self.find("page tab", name)
        if not tabs:
            raise RuntimeError(f"no tab {name!r}: {[(n['role'], n['name']) for n in self.widgets()]}")
        x, y, w, h = tabs[0]["extents"]
        click(x + w // 2, y + h // 2)
        time.sleep(0.3)

    def page_origin(self):
        """Screen position of the shown tab page, the origin of the controls' client positions."""
        pages = [n for n in self.find("layered pane") if n["extents"][2:] == (286, 112)]
        if not pages:
            raise RuntimeError(f"no 286x112 tab page: {[n['extents'] for n in self.find('layered pane')]}")
        return pages[0]["extents"][0], pages[0]["extents"][1]

    def click_control(self, rect, button=1):
        ox, oy = self.page_origin()
        x, y, w, h = rect
        click(ox + x + w // 2, oy + y + h // 2, button)

    def control_at(self, rect, role):
        """The widget of the given role whose extents are the rectangle on the current page."""
        ox, oy = self.page_origin()
        want = (ox + rect[0], oy + rect[1], rect[2], rect[3])
        for n in self.find(role):
            x, y, w, h = n["extents"]
            # A check box reports its clickable part (box and caption), within its rectangle.
            if (want[0] - 1 <= x and want[1] - 1 <= y and x + w <= want[0] + want[2] + 1
                    and y + h <= want[1] + want[3] + 1 and w >= want[2] * 3 // 4):
                return n
        return None

    def log_text(self):
        memo = [n for n in self.find("text") if n["extents"][2] > 200]
        if not memo:
            raise RuntimeError("no log view on screen")
        return self.atspi.text(memo[0]["node"])

    def shot(self, name, crop_window=True):
        crop = None
        if crop_window and self.program and self.program.origin:
            x, y, w, h = self.program.origin
            crop = (x, y, w, h)
        return screenshot(os.path.join(self.shots, name), crop)

    def shot_region(self, name, region):
        return screenshot(os.path.join(self.shots, name), region)

    def dump(self, name):
        """The screen and the widget tree at a failure, for whoever reads the log."""
        base = re.sub(r"\W+", "-", name)
        try:
            self.shot(f"failed-{base}.png", crop_window=False)
            with open(os.path.join(self.shots, f"failed-{base}-widgets.txt"), "w") as f:
                for n in self.widgets():
                    f.write(f"{'  ' * n['depth']}{n['role']} {n['name']!r} {n['extents']}\n")
            log(f"screen and widgets at the failure: {self.shots}/failed-{base}*")
        except Exception as e:
            log(f"no dump: {e}")

    def stop(self):
        self.procs.stop_all()
        if self.standin:
            self.standin.stop()


# ---- the run ---------------------------------------------------------------------------------

def label_texts(s):
    return [n["name"] for n in s.find("label")]


def first_match(texts, regex):
    for t in texts:
        m = re.fullmatch(regex, t)
        if m:
            return m
    return None


def step(s, name, fn, *args):
    """One part of the run; a part that breaks off is a failure, and the run goes on."""
    log(name)
    try:
        return fn(s, *args)
    except Exception as e:
        traceback.print_exc()
        check(False, f"{name} ran to its end", f"{type(e).__name__}: {e}")
        s.dump(name)
        return None


def start_first(s):
    prog = s.launch("[MAIN]\r\ninterval=30\r\n[Other]\r\nkeep=this\r\n")
    check(prog.proc.poll() is None, "the program starts and keeps running")
    # The version check one second after start, answered with the program's own version.
    vreqs = wait_for("the version request", s.standin.version_requests, 10)
    time.sleep(1.0)
    check(len(vreqs) == 1 and vreqs[0].target == f"http://{s.args.maker_host}/info/ver.php?id=8"
          and vreqs[0].headers.get("user-agent") == AGENT,
          "one version request goes to the maker's /info/ver.php?id=8 with the program's User-Agent", f"{vreqs}")
    check(not find_windows("^(Information|Error)$"), "an equal version text shows no box")
    icons = wait_for("the tray icon", s.tray_icons, 10)
    check(len(icons) == 1, "the tray host holds one icon", f"{icons}")

    s.tab("Status")
    texts = label_texts(s)
    check("N/A" in texts and "CPM" in texts and "Last update : N/A" in texts,
          "the Status tab starts with N/A, CPM and \"Last update : N/A\"", f"{texts}")
    check(s.control_at(CHECKBOX_UPLOAD, "check box") is not None,
          "\"Enable upload\" sits at 174,48 96x19 on the Status page")
    s.shot("status-start.png")


def settings(s):
    prog = s.program
    s.tab("Settings")
    check(s.control_at(COMBO_PORT, "combo box") is not None, "the port list sits at 123,11 121x21 on the Settings page")
    check(s.control_at(EDIT_USER, "text") is not None and s.control_at(EDIT_PASSWORD, "text") is not None,
          "the user name and password fields sit at 6,75 and 115,75, 102x21")
    s.click_control(COMBO_PORT)
    items = wait_for("the port list's entries", lambda: s.find("list item", "ttyS0"), 5)
    x, y, w, h = items[0]["extents"]
    click(x + w // 2, y + h // 2)
    wait_for("PORT in config.cfg", lambda: prog.config_values().get("port") == "ttyS0", 5)
    check(True, "picking ttyS0 in the port list writes PORT=ttyS0")

    for rect, text in ((EDIT_USER, USER), (EDIT_PASSWORD, PASSWORD)):
        s.click_control(rect)
        xdotool("key", "--clearmodifiers", "ctrl+a", "BackSpace")
        xdotool("type", "--delay", "30", text)
        time.sleep(0.3)
    try:
        wait_for("user in config.cfg", lambda: prog.config_values().get("user") == USER, 5)
    except TimeoutError:
        pass
    vals = prog.config_values()
    check(vals.get("user") == USER, "the user name is stored as typed", f"{vals}")
    pwd = vals.get("pwd", "")
    check(pwd != "" and PASSWORD not in pwd and PASSWORD_ENCODED not in pwd and pwd != "password",
          "the password is stored protected, not in the clear", f"pwd={pwd!r}")
    check("[Other]" in prog.config() and "keep=this" in prog.config(), "another section of config.cfg is kept")
    items = s.secret_items()
    check(any("halvex-radex" in " ".join(attrs.values()) for attrs in items),
          "the key behind the protected password lives in the Secret Service", f"{items}")
    s.shot("settings-tab.png")


def upload(s):
    s.tab("Status")
    frames_before = len(s.sim.frame_log())
    s.click_control(CHECKBOX_UPLOAD)
    subs = s.standin.wait_submissions(1, 15)
    confirmed_at = time.monotonic()
    s.switched_on = subs[0].at
    check(frames_before == 0, "nothing goes to the device before uploading is switched on", f"{frames_before} frames")
    frames = s.sim.frame_log()[frames_before:]
    check(frames[:6] == CYCLE_FRAMES, "the simulator received the six frames of a reading cycle, byte for byte",
          "\n       ".join(frames))
    sub = subs[0]
    value = sub.target.rsplit("&value=", 1)[-1]
    want = (f"http://{s.args.service_host}/halvex.php?function=submit&user={USER_ENCODED}"
            f"&password={PASSWORD_ENCODED}&unit=CPM&value={value}")
    check(sub.target == want and s.sim.answered(value),
          "the submission carries the percent-encoded user and password and the count the device answered",
          f"got  {sub.target}\n       want {want}, a count of {s.sim.counts}")
    s.count = value
    check(sub.headers.get("user-agent") == AGENT, "the submission's User-Agent is the program's",
          f"{sub.headers.get('user-agent')!r}")
    check(sub.version == "HTTP/1.0" and sub.method == "GET", "it is an HTTP/1.0 GET", sub.request_line)

    line_re = r"Last update (\d+) seconds ago"
    wait_for("the last-update line", lambda: first_match(label_texts(s), line_re), 5)
    texts = label_texts(s)
    check(s.count in texts, f"the count panel shows {s.count}", f"{texts}")
    # From here on read just that one label, so the times of the reads are known to a few ms.
    line = [n for n in s.find("label") if re.fullmatch(line_re, n["name"])][0]["node"]

    def read_line():
        text = s.atspi.prop(line, "org.a11y.atspi.Accessible", "Name")
        return re.fullmatch(line_re, text), time.monotonic(), text
    m1, t1, text1 = read_line()
    check(m1 is not None and int(m1.group(1)) <= t1 - confirmed_at + 1,
          "the last-update line counts from the confirmation", text1)
    time.sleep(3.0)
    m2, t2, text2 = read_line()
    gone = t2 - t1
    grown = int(m2.group(1)) - int(m1.group(1)) if m1 and m2 else None
    check(grown is not None and gone - 1 <= grown <= gone + 1,
          "3 s later it has counted on by the seconds gone", f"{text1!r} then, {gone:.1f} s later, {text2!r}")
    s.shot("status-tab.png")


def tray_hint(s):
    icon = wait_for("the tray icon", s.tray_icons, 5)[0]
    desktop.xdotool("mousemove", "--sync", icon["x"] + icon["w"] // 2, icon["y"] + icon["h"] // 2)
    tips = wait_for("the tray hint", lambda: s.find("tool tip"), 5)
    hint = tips[0]["name"]
    m = re.fullmatch(r"Halvex \(Radex ONE @ ttyS0\)\r?\nCPM:(\d+)\r?\nLast update: (.+)", hint)
    stamps = s.log_stamps
    shape = lambda t: re.sub(r"\d", "9", t)  # noqa: E731
    check(m is not None and s.sim.answered(m.group(1)) and any(shape(m.group(2)) == shape(t) for t in stamps),
          "resting on the tray icon shows the hint: port, count and a time stamp like the log's",
          f"{hint!r}; log stamps {stamps[:2]}")
    s.shot_region("tray-hint.png", tips[0]["extents"])
    desktop.xdotool("mousemove", "--sync", 500, 700)


def log_tab(s):
    s.tab("Log")
    text = s.log_text()
    s.log_stamps = re.findall(r"^(.+?) \| \[", text, re.M)
    check(TEXTS["started"] in text and TEXTS["ok"] in text,
          "the log shows the upload and its confirmation", text[-400:])
    s.shot("log-tab.png")


def period_dialog(s):
    prog = s.program
    s.tab("Settings")
    s.click_control(BUTTON_PERIOD)
    dlg = wait_for("the period dialog", lambda: find_windows("^Set submission period$"), 5)[0]
    time.sleep(0.5)
    check("30 sec." in label_texts(s), "the period dialog opens at the stored 30 s", f"{label_texts(s)}")
    try:
        wait_for("the dialog to be drawn", lambda: desktop.window_colours(dlg) > 8, 5, 0.5)
        check(True, "the period dialog is drawn")
    except TimeoutError:
        check(False, "the period dialog is drawn", f"{desktop.window_colours(dlg)} colours in its window")
    desktop.window_screenshot(dlg, os.path.join(s.shots, "period-dialog.png"))
    s.x11.request_close(dlg)
    wait_for("the dialog to close", lambda: not find_windows("^Set submission period$"), 5)
    check(prog.config_values().get("interval") == "30", "closing the dialog stores interval=30",
          f"{prog.config_values()}")


def next_period(s):
    subs = s.standin.wait_submissions(2, max(5.0, s.switched_on + 35 - time.monotonic()))
    gap = subs[1].at - subs[0].at
    check(29.0 <= gap <= 31.5, "the next reading and submission follow one period (30 s) later", f"{gap:.1f} s")
    frames = s.sim.frame_log()
    check(frames[6:12] == CYCLE_FRAMES, "the second cycle sends the same six frames", "\n       ".join(frames[6:]))
    value = subs[1].target.rsplit("&value=", 1)[-1]
    check(subs[1].target.rsplit("&value=", 1)[0] == subs[0].target.rsplit("&value=", 1)[0]
          and s.sim.answered(value), "and submits that cycle's count the same way", subs[1].target)


def tray_click(s):
    icon = wait_for("the tray icon", s.tray_icons, 5)[0]
    ix, iy = icon["x"] + icon["w"] // 2, icon["y"] + icon["h"] // 2
    click(ix, iy)
    try:
        wait_for("the window to hide", lambda: not find_windows(f"^{TITLE}$"), 5)
        check(True, "a click on the tray icon hides the window")
    except TimeoutError:
        check(False, "a click on the tray icon hides the window")
    click(ix, iy)
    try:
        wait_for("the window to come back", lambda: find_windows(f"^{TITLE}$"), 5)
        check(True, "a second click brings it back")
    except TimeoutError:
        check(False, "a second click brings it back")


def popup_windows(s):
    """Visible windows of the program other than its main window and its tray icon."""
    out = xdotool("search", "--onlyvisible", "--pid", s.program.proc.pid, check=False)
    wins = []
    for w in (int(x) for x in out.split()):
        if w == s.program.window:
            continue
        try:
            g = window_geometry(w)
        except RuntimeError:
            continue
        if g[2] > 32 and g[3] > 32:
            wins.append((w, g))
    return wins


def quit_from_tray(s, shot_name=None):
    prog = s.program
    icon = wait_for("the tray icon", s.tray_icons, 5)[0]
    time.sleep(0.3)
    before = {w for w, _ in popup_windows(s)}
    click(icon["x"] + icon["w"] // 2, icon["y"] + icon["h"] // 2, 3)
    menu = wait_for("the tray menu", lambda: [(w, g) for w, g in popup_windows(s) if w not in before], 5)
    time.sleep(0.3)
    if shot_name:  # the menu with the icon it belongs to
        mx, my, mw, mh = menu[0][1]
        left, top = max(min(mx, icon["x"]) - 8, 0), max(min(my, icon["y"]) - 4, 0)
        right = min(max(mx + mw, icon["x"] + icon["w"]) + 4, 1024)
        bottom = max(my + mh, icon["y"] + icon["h"]) + 8
        s.shot_region(shot_name, (left, top, right - left, bottom - top))
    # The menu holds the keyboard: Up from no choice goes to its last item, Quit.
    xdotool("key", "Up")
    time.sleep(0.2)
    xdotool("key", "Return")
    try:
        code = prog.proc.wait(10)
    except subprocess.TimeoutExpired:
        code = None
    check(code == 0, "Quit from the tray menu ends the program", f"exit code {code}")
    if code is not None:
        try:
            wait_for("the icon to go", lambda: not s.tray_icons(), 5)
            check(True, "the tray icon is removed")
        except TimeoutError:
            check(False, "the tray icon is removed")


def press_button(s, caption):
    b = wait_for(f"the {caption} button", lambda: s.find("push button", caption), 5)[0]
    x, y, w, h = b["extents"]
    click(x + w // 2, y + h // 2)


def start_second(s):
    count = len(s.standin.submissions())
    prog = s.launch()
    check(prog.config_values().get("user") == USER, "config.cfg kept the settings over Quit and a new start")
    # Uploading was on at Quit: the new start turns it on again, by the switch's own run.
    check(prog.config_values().get("upload") == "1", "config.cfg remembers that uploading was on")
    subs = s.standin.wait_submissions(count + 1, 15)
    check(s.sim.answered(subs[count].target.rsplit("&value=", 1)[-1]),
          "the new start turns uploading on again: a reading and its submission at once", subs[count].target)
    # The rest of this run is about the credentials check: the user switches uploading off.
    s.tab("Status")
    s.click_control(CHECKBOX_UPLOAD)
    try:
        wait_for("upload=0 in config.cfg", lambda: prog.config_values().get("upload") == "0", 5)
        check(True, "switching off is remembered at once")
    except TimeoutError:
        check(False, "switching off is remembered at once", prog.config())
    s.tab("Settings")
    combo = s.control_at(COMBO_PORT, "combo box")
    check(combo is not None and combo["name"] == "ttyS0", "a later start selects the stored port again", f"{combo}")


def refused_credentials(s):
    s.standin.submission_answer = b"Login incorrect"
    count = len(s.standin.submissions())
    s.tab("Settings")
    s.click_control(BUTTON_CREDENTIALS)
    box = wait_for("the refusal box", lambda: find_windows("^Error$"), 10)[0]
    subs = s.standin.submissions()
    sub = subs[count] if len(subs) > count else None
    check(sub is not None and f"user={USER_ENCODED}&password={PASSWORD_ENCODED}&" in sub.target
          and s.sim.answered(sub.target.rsplit("&value=", 1)[-1]),
          "after a restart the check sends the password read back from its protected form, with a reading made for it",
          sub.target if sub else "no submission")
    time.sleep(0.3)
    check(TEXTS["refused"] in label_texts(s), "the refusal box says so", f"{label_texts(s)}")
    s.shot_region("refusal-box.png", window_geometry(box))
    press_button(s, "OK")
    wait_for("the box to close", lambda: not find_windows("^Error$"), 5)

    # The check stays pending over the refusal: the next confirmation reports it.
    s.standin.submission_answer = b"ok<br>"
    s.click_control(BUTTON_CREDENTIALS)
    box = wait_for("the confirmation box", lambda: find_windows("^Information$"), 10)[0]
    time.sleep(0.3)
    check(TEXTS["configured"] in label_texts(s),
          "a confirmed check says the connection is correctly configured", f"{label_texts(s)}")
    press_button(s, "OK")
    wait_for("the box to close", lambda: not find_windows("^Information$"), 5)
    s.tab("Log")
    text = s.log_text()
    check(text.count(TEXTS["started"]) == 3 and text.count(TEXTS["ok"]) == 2,
          "the log of this run holds three submissions (the restored upload's and two checks) and two "
          "confirmations", text)


def quit_during_dialog(s):
    prog = s.program
    s.tab("Settings")
    s.click_control(BUTTON_PERIOD)
    dlg = wait_for("the period dialog", lambda: find_windows("^Set submission period$"), 5)[0]
    dx, dy, _, _ = window_geometry(dlg)
    click(dx + 29 + 177 - 8, dy + 74 + 8)  # the slider's right arrow
    wait_for("the slider to move", lambda: "31 sec." in label_texts(s), 5)
    check(True, "the slider's arrow moves the period by 1")
    quit_from_tray(s, "tray-menu-over-dialog.png")
    check(prog.config_values().get("interval") == "30",
          "Quit with the period dialog open does not store the slider's value", f"{prog.config_values()}")


def run(s):
    s.start_desktop()
    if step(s, "first start", start_first) is None and s.program is None:
        return
    step(s, "settings tab", settings)
    step(s, "upload switch", upload)
    step(s, "log tab", log_tab)
    step(s, "tray hint", tray_hint)
    step(s, "period dialog", period_dialog)
    step(s, "next period", next_period)
    step(s, "tray click", tray_click)
    step(s, "quit from the tray menu", quit_from_tray, "tray-menu.png")
    if s.program.proc.poll() is None:
        s.program.proc.kill()
    if step(s, "second start", start_second) is None and s.program.proc.poll() is not None:
        return
    step(s, "refused credentials", refused_credentials)
    step(s, "quit with the period dialog open", quit_during_dialog)


def inside(args):
    signal.signal(signal.SIGTERM, lambda *a: sys.exit(1))
    private_lock_folder()
    s = Session(args)
    try:
        run(s)
    except Exception:
        traceback.print_exc()
        failures.append("the run did not finish")
        try:
            s.dump("failure")
        except Exception:
            pass
    finally:
        s.stop()
        if s.program:
            out = s.program.output().strip()
            if out:
                log("program output:\n" + out[-3000:])
    for f in failures:
        print(f"failed: {f}")
    print(f"{len(passes)} passed, {len(failures)} failed", flush=True)
    return 1 if failures or not passes else 0


def main():
    args = desktop_program_args()
    return inside(args) if args.inside else outside(args)


if __name__ == "__main__":
    sys.exit(main())
