#!/usr/bin/env python3
"""The packed Windows program, end to end under wine, as a Windows user drives it.

The zip is unpacked into a fresh folder and the unmodified halvex-radex.exe started in a fresh
wine prefix on Xvfb, with trayer as the notification area. COM1 of the prefix is a link to the
Radex ONE simulator's pseudo-terminal, and the stand-in service is reached through the proxy of
the Internet Options, as Windows programs find it. The program is driven with xdotool at the
controls' places and read back through the settings file, the simulator's frame log, the
stand-in's log and the X window tree. Exit 77 (skipped) when a tool is missing.
"""
import argparse
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from desktop import click, find_windows, screenshot, tree_windows, wait_for, window_geometry, xdotool  # noqa: E402
from standin import StandIn  # noqa: E402
from e2e_common import (AGENT, BUTTON_CREDENTIALS, CHECKBOX_UPLOAD, CPM, CYCLE_FRAMES, EDIT_PASSWORD,  # noqa: E402
                        EDIT_USER, PASSWORD, PASSWORD_ENCODED, TITLE, USER, USER_ENCODED, Processes,
                        config_text, main_section_values)

SKIP = 77
CLIENT_SIZE = (294, 151)
# The tab page's corner in the client area, and the tabs' centres (Status, Settings, Log), as
# Fusion lays them out.
PAGE_OFFSET = (2, 24)
TAB_X = (27, 87, 140)
TAB_Y = 12

failures = []
passes = []


def check(ok, what, detail=""):
    print(("ok   " if ok else "FAIL ") + what + (f"\n       {detail}" if detail and not ok else ""), flush=True)
    (passes if ok else failures).append(what)
    return ok


def log(msg):
    print(f"     {msg}", flush=True)


def find_wine():
    for tool in ("wine64", "/usr/lib/wine/wine64"):
        path = shutil.which(tool) or (tool if os.access(tool, os.X_OK) else None)
        if path:
            return path
    return None


class Simulator:
    def __init__(self, exe, link, cpm):
        self.proc = subprocess.Popen([exe, "--link", link, "--cpm", str(cpm)], stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, bufsize=1)
        self.frames = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()
        wait_for("the simulator's link", lambda: os.path.islink(link), 10)

    def _read(self):
        for line in self.proc.stdout:
            m = re.match(r"request (\d+):((?: [0-9A-F]{2})*)$", line.rstrip("\n"))
            if m:
                with self.lock:
                    self.frames.append(m.group(2).strip())

    def frame_log(self):
        with self.lock:
            return list(self.frames)


def connection_settings(server):
    """Internet Options' binary proxy record, which wine's WinHTTP reads: version, counter,
    flags (1 direct + 2 proxy), then length-prefixed proxy, exceptions and script address."""
    blob = struct.pack("<III", 0x46, 1, 3)
    for text in (server.encode(), b"", b""):
        blob += struct.pack("<I", len(text)) + text
    return (blob + b"\0" * 32).hex()


class Session:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.procs = Processes(grace_s=5)
        self.wine = find_wine()
        self.env = dict(os.environ)
        # The host's fonts stay out of the prefix (see fonts.conf): captions measure alike everywhere.
        self.env.update(WINEPREFIX=os.path.join(work, "prefix"), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=",
                        FONTCONFIG_FILE=os.path.join(os.path.dirname(os.path.abspath(__file__)), "fonts.conf"))
        for name in ("QT_QPA_PLATFORM", "http_proxy", "WAYLAND_DISPLAY", "WINEPATH", "QT_PLUGIN_PATH"):
            self.env.pop(name, None)
        self.program = None
        self.page_offset = PAGE_OFFSET

    def start(self, name, cmd, **kw):
        return self.procs.start(name, cmd, **kw)

    def stop_all(self):
        self.procs.stop_all()
        subprocess.run([os.path.join(os.path.dirname(self.wine), "wineserver"), "-k"], env=self.env,
                       capture_output=True)

    def wine_run(self, *args, timeout=60):
        return subprocess.run([self.wine, *args], env=self.env, capture_output=True, text=True, timeout=timeout)

    def setup(self):
        # Other tests may hold displays in namespaces of their own: skip any socket in use too.
        taken = open("/proc/net/unix").read()
        for n in random.sample(range(300, 900), 600):
            if not os.path.exists(f"/tmp/.X{n}-lock") and f"/tmp/.X11-unix/X{n}" not in taken:
                self.display = n
                break
        self.env["DISPLAY"] = os.environ["DISPLAY"] = f":{self.display}"
        self.start("Xvfb", ["Xvfb", f":{self.display}", "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                            "-noreset"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("Xvfb", lambda: subprocess.run(["xdpyinfo"], capture_output=True).returncode == 0, 10)
        self.start("trayer", ["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                              "--height", "24", "--SetDockType", "false", "--transparent", "false"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("trayer", lambda: any(w["name"] == "panel" for w in tree_windows()), 10)

        folder = os.path.join(self.work, "unpacked")
        with zipfile.ZipFile(self.args.zip) as z:
            z.extractall(folder)
        (top,) = os.listdir(folder)
        self.folder = os.path.join(folder, top)
        # zipfile drops the mode bits; wine runs what it is given either way.
        started = time.monotonic()
        self.wine_run("wineboot", "-i", timeout=240)
        log(f"fresh wine prefix in {time.monotonic() - started:.0f} s")

        self.standin = StandIn(self.args.service_host, self.args.maker_host).start()
        key = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings"
        server = f"127.0.0.1:{self.standin.port}"
        for cmd in (["/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "1"],
                    ["/v", "ProxyServer", "/t", "REG_SZ", "/d", server]):
            self.wine_run("reg", "add", key, *cmd, "/f")
        self.wine_run("reg", "add", key + r"\Connections", "/v", "DefaultConnectionSettings", "/t", "REG_BINARY",
                      "/d", connection_settings(server), "/f")
        # COM1 as a Windows user's own setting names it (Wine's Ports key), so wine's device
        # manager links COM1 to the simulator at every start instead of to /dev/ttyS0.
        link = os.path.join(self.work, "radex-one")
        self.sim = Simulator(self.args.sim, link, CPM)
        self.procs.items.append(("radex-sim", self.sim.proc))
        self.wine_run("reg", "add", r"HKLM\Software\Wine\Ports", "/v", "COM1", "/t", "REG_SZ", "/d", link, "/f")
        com1 = os.path.join(self.env["WINEPREFIX"], "dosdevices", "com1")
        if os.path.lexists(com1):
            os.remove(com1)
        os.symlink(link, com1)
        subprocess.run([os.path.join(os.path.dirname(self.wine), "wineserver"), "-w"], env=self.env,
                       capture_output=True, timeout=60)

    def config(self):
        return config_text(self.folder)

    def config_values(self):
        return main_section_values(self.config())

    def launch(self, config_text):
        with open(os.path.join(self.folder, "config.cfg"), "w", encoding="utf-8", newline="") as f:
            f.write(config_text)
        self.output = open(os.path.join(self.args.screenshots, "program-output.txt"), "ab")
        # Started from another folder, as from a shortcut: config.cfg is found beside the program.
        self.program = self.start("halvex-radex", [self.wine, os.path.join(self.folder, "halvex-radex.exe")],
                                  cwd=self.work, env=self.env, stdout=self.output, stderr=subprocess.STDOUT)
        self.window = wait_for("the main window", lambda: find_windows(f"^{re.escape(TITLE)}$"), 60)[0]

    def tray_icons(self):
        rows = tree_windows()
        for i, w in enumerate(rows):
            if w["name"] == "panel":
                icons = []
                for sub in rows[i + 1:]:
                    if sub["depth"] <= w["depth"]:
                        break
                    if 16 <= sub["w"] <= 32 and sub["h"] >= 16:
                        icons.append(sub)
                deepest = max((x["depth"] for x in icons), default=0)
                return [ic for ic in icons if ic["depth"] == deepest]
        return []

    def client_origin(self):
        """Screen position of the window's client area: wine draws no frame of its own into the
        X window when there is no window manager, so the X window is the client area."""
        x, y, w, h = window_geometry(self.window)
        return x, y, w, h

    def page_click(self, rect):
        x, y, _, _ = self.client_origin()
        px, py = self.page_offset
        click(x + px + rect[0] + rect[2] // 2, y + py + rect[1] + rect[3] // 2)

    def tab(self, index):
        x, y, _, _ = self.client_origin()
        click(x + TAB_X[index], y + TAB_Y)
        time.sleep(0.4)

    def shot(self, name):
        screenshot(os.path.join(self.args.screenshots, name))


def start(s):
    s.launch(f"[MAIN]\r\nPORT=COM1\r\ninterval=30\r\nuser={USER}\r\n")
    check(s.program.poll() is None, "halvex-radex.exe starts under wine and keeps running")
    x, y, w, h = s.client_origin()
    check((w, h) == CLIENT_SIZE, f"the window \"{TITLE}\" is {CLIENT_SIZE[0]}x{CLIENT_SIZE[1]}", f"{w}x{h}")
    icons = wait_for("the tray icon", s.tray_icons, 20)
    check(len(icons) == 1, "the notification area holds one icon", f"{icons}")
    vreqs = wait_for("the version request", s.standin.version_requests, 15)
    check(vreqs[0].target == f"http://{s.args.maker_host}/info/ver.php?id=8",
          "the version check reaches the stand-in through the Internet Options proxy", f"{vreqs}")
    s.shot("start.png")


def tray_click(s):
    icon = s.tray_icons()[0]
    ix, iy = icon["x"] + icon["w"] // 2, icon["y"] + icon["h"] // 2
    click(ix, iy)
    try:
        wait_for("the window to hide", lambda: not find_windows(f"^{re.escape(TITLE)}$"), 10)
        check(True, "a left click on the tray icon hides the window")
    except TimeoutError:
        check(False, "a left click on the tray icon hides the window")
    click(ix, iy)
    try:
        s.window = wait_for("the window to come back", lambda: find_windows(f"^{re.escape(TITLE)}$"), 10)[0]
        check(True, "a second click brings it back")
    except TimeoutError:
        check(False, "a second click brings it back")
    time.sleep(0.5)


def second_start(s):
    """A second start brings the running copy out of the tray and ends, asking nothing of anyone."""
    icon = s.tray_icons()[0]
    click(icon["x"] + icon["w"] // 2, icon["y"] + icon["h"] // 2)
    wait_for("the window to hide", lambda: not find_windows(f"^{re.escape(TITLE)}$"), 10)
    requests, frames = len(s.standin.requests), len(s.sim.frame_log())
    r = s.wine_run(os.path.join(s.folder, "halvex-radex.exe"), timeout=60)
    check(r.returncode == 0, "a second start of halvex-radex.exe ends with status 0", f"rc {r.returncode}")
    try:
        s.window = wait_for("the window out of the tray", lambda: find_windows(f"^{re.escape(TITLE)}$"), 10)[0]
        check(True, "the second start brings the running copy's window out of the tray")
    except TimeoutError:
        check(False, "the second start brings the running copy's window out of the tray")
    time.sleep(2.0)  # a second copy that went on would ask for the version after a second
    check(len(s.standin.requests) == requests and len(s.sim.frame_log()) == frames,
          "the second start asked neither the network nor the port anything",
          f"{s.standin.requests[requests:]}")
    check(s.program.poll() is None and len(find_windows(f"^{re.escape(TITLE)}$")) == 1,
          "the first copy runs on, with its one window")
    time.sleep(0.5)


def password(s):
    s.tab(1)
    s.page_click(EDIT_PASSWORD)
    xdotool("key", "--clearmodifiers", "ctrl+a", "BackSpace")
    xdotool("type", "--delay", "40", PASSWORD)
    try:
        wait_for("pwd in config.cfg", lambda: s.config_values().get("pwd", "").startswith("HXW1:"), 10)
    except TimeoutError:
        pass
    vals = s.config_values()
    pwd = vals.get("pwd", "")
    check(pwd.startswith("HXW1:") and PASSWORD not in s.config() and PASSWORD_ENCODED not in s.config(),
          "config.cfg beside the program holds the password protected (HXW1:), not in the clear", f"pwd={pwd!r}")
    check(vals.get("user") == USER and vals.get("port") == "COM1", "the other settings are kept", f"{vals}")
    s.shot("settings.png")


def upload(s):
    s.tab(0)
    before = len(s.sim.frame_log())
    s.page_click(CHECKBOX_UPLOAD)
    subs = s.standin.wait_submissions(1, 20)
    check(before == 0, "nothing goes to the device before uploading is switched on", f"{before} frames")
    frames = s.sim.frame_log()[before:]
    check(frames[:6] == CYCLE_FRAMES, "COM1 carried the six frames of a reading cycle, byte for byte",
          "\n       ".join(frames))
    want = (f"http://{s.args.service_host}/halvex.php?function=submit&user={USER_ENCODED}"
            f"&password={PASSWORD_ENCODED}&unit=CPM&value={CPM}")
    sub = subs[0]
    check(sub.target == want, "Enable upload sends the exact submission", f"got  {sub.target}\n       want {want}")
    check(sub.version == "HTTP/1.0" and sub.method == "GET" and sub.headers.get("user-agent") == AGENT,
          "an HTTP/1.0 GET with the program's User-Agent", f"{sub.request_line} {sub.headers}")
    s.shot("upload.png")
    s.page_click(CHECKBOX_UPLOAD)  # off again: the credentials check must be the only request
    time.sleep(0.5)


def refusal(s):
    s.standin.submission_answer = b"Login incorrect"
    count = len(s.standin.submissions())
    s.tab(1)
    s.page_click(BUTTON_CREDENTIALS)
    try:
        box = wait_for("the refusal box", lambda: find_windows("^Error$"), 20)[0]
    except TimeoutError:
        box = None
    subs = s.standin.submissions()
    check(len(subs) > count and subs[count].target.endswith(f"&value={CPM}"),
          "the credentials check sends a reading made for it", f"{[r.target for r in subs]}")
    check(box is not None, "a refused check shows the Error box")
    if box is not None:
        s.shot("refusal.png")
        xdotool("windowactivate", box, check=False)
        xdotool("key", "Return")
        try:
            wait_for("the box to close", lambda: not find_windows("^Error$"), 10)
            check(True, "Return closes the box")
        except TimeoutError:
            check(False, "Return closes the box")


def quit_from_tray(s):
    icon = s.tray_icons()[0]
    before = set(find_windows(".*"))
    # Wine's tray icon wants the pointer to rest on it before the press.
    xdotool("mousemove", "--sync", icon["x"] + icon["w"] // 2, icon["y"] + icon["h"] // 2)
    time.sleep(0.3)
    xdotool("mousedown", 3)
    time.sleep(0.1)
    xdotool("mouseup", 3)
    try:
        wait_for("the tray menu", lambda: set(find_windows(".*")) - before, 10)
        check(True, "a right click on the tray icon opens its menu")
    except TimeoutError:
        check(False, "a right click on the tray icon opens its menu")
    time.sleep(0.5)
    s.shot("tray-menu.png")
    # The menu holds the keyboard: Up from no choice goes to its last item, Quit.
    xdotool("key", "Up")
    time.sleep(0.2)
    xdotool("key", "Return")
    try:
        code = s.program.wait(20)
    except subprocess.TimeoutExpired:
        code = None
    check(code == 0, "Quit from the tray menu ends the program", f"exit code {code}")
    try:
        wait_for("the icon to go", lambda: not s.tray_icons(), 10)
        check(True, "the tray icon is removed")
    except TimeoutError:
        check(False, "the tray icon is removed")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zip", required=True)
    ap.add_argument("--sim", required=True)
    ap.add_argument("--service-host", required=True)
    ap.add_argument("--maker-host", required=True)
    ap.add_argument("--screenshots", required=True)
    args = ap.parse_args()
    missing = [t for t in ("Xvfb", "trayer", "xdotool", "xwininfo", "xdpyinfo", "xwd", "convert")
               if not shutil.which(t)]
    if missing or not find_wine():
        print(f"skipped: needs {' '.join(missing) or 'wine64'}")
        return SKIP
    if not os.path.exists(args.zip):
        check(False, "the zip exists", args.zip)
        return 1
    os.makedirs(args.screenshots, exist_ok=True)
    for old in os.listdir(args.screenshots):
        os.remove(os.path.join(args.screenshots, old))
    with tempfile.TemporaryDirectory() as work:
        s = Session(args, work)
        try:
            s.setup()
            for step in (start, tray_click, second_start, password, upload, refusal, quit_from_tray):
                try:
                    step(s)
                except Exception as e:  # a step that cannot go on fails; the next ones still run
                    check(False, f"{step.__name__} ran to its end", f"{type(e).__name__}: {e}")
                    s.shot(f"failed-{step.__name__}.png")
        finally:
            s.stop_all()
    print(f"{len(passes)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
