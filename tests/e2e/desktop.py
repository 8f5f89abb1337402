"""What the end-to-end driver needs of the X desktop: the accessibility tree (AT-SPI over
gdbus), a window manager's close request (a raw X11 client message), xdotool and screenshots."""
import concurrent.futures
import os
import re
import socket
import struct
import subprocess
import time


# ---- GVariant text, as gdbus prints it -------------------------------------------------------

_TOKEN = re.compile(r"""\s*(?:
    (?P<str>'(?:[^'\\]|\\.)*'|"(?:[^"\\]|\\.)*")
  | (?P<num>-?\d+(?:\.\d+)?)
  | (?P<word>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<typed>@[a-z(){}]+)
  | (?P<punct>[()\[\]{}<>,:])
)""", re.X)


def _unquote(s):
    body = s[1:-1]
    return re.sub(r"\\(u[0-9a-fA-F]{4}|U[0-9a-fA-F]{8}|.)",
                  lambda m: chr(int(m.group(1)[1:], 16)) if m.group(1)[0] in "uU" and len(m.group(1)) > 1
                  else {"n": "\n", "t": "\t", "r": "\r"}.get(m.group(1), m.group(1)), body)


def parse_gvariant(text):
    tokens = []
    pos = 0
    while pos < len(text):
        m = _TOKEN.match(text, pos)
        if not m or m.end() == pos:
            if text[pos:].strip() == "":
                break
            raise ValueError(f"cannot read gdbus output at: {text[pos:pos + 40]!r}")
        pos = m.end()
        kind = m.lastgroup
        tokens.append((kind, m.group(kind)))
    it = iter(tokens + [("end", None)])
    cur = [next(it)]

    def take():
        t = cur[0]
        cur[0] = next(it)
        return t

    def value():
        kind, tok = take()
        if kind == "typed":  # a type annotation such as @a(so) before an empty container
            return value()
        if kind == "word":
            if tok in ("true", "false"):
                return tok == "true"
            if tok in ("objectpath", "uint32", "int32", "uint16", "int16", "byte", "uint64", "int64",
                       "double", "signature", "handle"):
                return value()
            return tok
        if kind == "str":
            return _unquote(tok)
        if kind == "num":
            return float(tok) if "." in tok else int(tok)
        if tok in "([":
            close = ")" if tok == "(" else "]"
            items = []
            while cur[0][1] != close:
                items.append(value())
                if cur[0][1] == ",":
                    take()
            take()
            return tuple(items) if close == ")" else items
        if tok == "<":
            v = value()
            take()  # '>'
            return v
        if tok == "{":
            d = {}
            while cur[0][1] != "}":
                k = value()
                take()  # ':'
                d[k] = value()
                if cur[0][1] == ",":
                    take()
            take()
            return d
        raise ValueError(f"unexpected {tok!r} in gdbus output")

    return value()


# ---- AT-SPI -----------------------------------------------------------------------------------

ROOT = ("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")


class Atspi:
    """The accessibility bus of the session, read through gdbus."""

    def __init__(self):
        self.address = None

    def enable(self):
        # The desktop's accessibility switch: Qt looks at it when it starts and then exposes
        # its widgets on the accessibility bus.
        gdbus(["--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
               "--method", "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "IsEnabled", "<true>"])
        self.address = parse_gvariant(gdbus(["--session", "--dest", "org.a11y.Bus", "--object-path",
                                             "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"]))[0]

    def call(self, node, method, *args):
        dest, path = node
        # "--" keeps a negative number from reading as an option
        return parse_gvariant(gdbus(["--address", self.address, "--dest", dest, "--object-path", path,
                                     "--method", method, "--", *args]))

    def prop(self, node, iface, name):
        return self.call(node, "org.freedesktop.DBus.Properties.Get", iface, name)[0]

    def children(self, node):
        return [tuple(c) for c in self.call(node, "org.a11y.atspi.Accessible.GetChildren")[0]]

    def info(self, node):
        name = self.prop(node, "org.a11y.atspi.Accessible", "Name")
        role = self.call(node, "org.a11y.atspi.Accessible.GetRoleName")[0]
        try:
            ext = self.call(node, "org.a11y.atspi.Component.GetExtents", "0")[0]
        except RuntimeError:
            ext = (0, 0, 0, 0)
        return {"node": node, "name": name, "role": role, "extents": tuple(ext)}

    def text(self, node):
        return self.call(node, "org.a11y.atspi.Text.GetText", "0", "-1")[0]

    def applications(self):
        return self.children(ROOT)

    def tree(self, node, depth=0, max_depth=12):
        """Every node under node, depth first, each as info() plus its depth. Each question is a
        gdbus process of its own, so a level's questions go out together: asked one by one, a
        window's tree took over ten seconds on a loaded machine."""
        found = {}  # node -> (info, children)

        def look(n):
            try:
                me = self.info(n)
            except RuntimeError:
                return n, None  # gone while we looked
            try:
                kids = self.children(n)
            except RuntimeError:
                kids = []
            return n, (me, kids)

        level, d = [node], depth
        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            while level:
                found.update(pool.map(look, level))
                level = [k for n in level if found[n] and d < max_depth for k in found[n][1]
                         if k not in found]
                d += 1

        out = []

        def walk(n, d):
            if not found.get(n):
                return
            me, kids = found[n]
            out.append(dict(me, depth=d))
            if d < max_depth:
                for k in kids:
                    walk(k, d + 1)
        walk(node, depth)
        return out


def gdbus(args, timeout=10):
    r = subprocess.run(["gdbus", "call", *args], capture_output=True, text=True, timeout=timeout)
    if r.returncode != 0:
        raise RuntimeError(f"gdbus {' '.join(args)}: {r.stderr.strip()}")
    return r.stdout.strip()


# ---- X11 ---------------------------------------------------------------------------------------

def _pad(n):
    return (4 - n % 4) % 4


class X11:
    """A bare X11 connection: just enough to ask a window to close, as a window manager's close
    button does (WM_DELETE_WINDOW). There is no window manager on the test display."""

    def __init__(self, display_number):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(f"/tmp/.X11-unix/X{display_number}")
        self.sock.sendall(struct.pack("<BxHHHHxx", 0x6C, 11, 0, 0, 0))
        head = self._read(8)
        if head[0] != 1:
            raise RuntimeError("the X server refused the connection")
        extra = struct.unpack_from("<H", head, 6)[0] * 4
        self._read(extra)

    def _read(self, n):
        buf = b""
        while len(buf) < n:
            chunk = self.sock.recv(n - len(buf))
            if not chunk:
                raise RuntimeError("X connection closed")
            buf += chunk
        return buf

    def _reply(self):
        while True:
            pkt = self._read(32)
            if pkt[0] == 0:
                raise RuntimeError(f"X error {pkt[1]}")
            if pkt[0] == 1:
                more = struct.unpack_from("<I", pkt, 4)[0] * 4
                return pkt + self._read(more)
            # an event: not ours to handle

    def intern_atom(self, name):
        data = name.encode()
        req = struct.pack("<BBHHxx", 16, 0, 2 + (len(data) + _pad(len(data))) // 4, len(data))
        self.sock.sendall(req + data + b"\0" * _pad(len(data)))
        return struct.unpack_from("<I", self._reply(), 8)[0]

    def request_close(self, window):
        protocols = self.intern_atom("WM_PROTOCOLS")
        delete = self.intern_atom("WM_DELETE_WINDOW")
        event = struct.pack("<BBHII5I", 33, 32, 0, window, protocols, delete, 0, 0, 0, 0)
        self.sock.sendall(struct.pack("<BBHII", 25, 0, 11, window, 0) + event)
        self.sock.sendall(struct.pack("<BxH", 43, 1))  # GetInputFocus: a round trip
        self._reply()

    def close(self):
        self.sock.close()


def xdotool(*args, check=True):
    r = subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True, timeout=30)
    if check and r.returncode != 0:
        raise RuntimeError(f"xdotool {' '.join(map(str, args))}: {r.stderr.strip()}")
    return r.stdout.strip()


def find_windows(name_regex, visible_only=True):
    args = ["search"] + (["--onlyvisible"] if visible_only else []) + ["--name", name_regex]
    out = xdotool(*args, check=False)
    return [int(w) for w in out.split()] if out else []


def window_geometry(window):
    out = xdotool("getwindowgeometry", "--shell", window)
    vals = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return int(vals["X"]), int(vals["Y"]), int(vals["WIDTH"]), int(vals["HEIGHT"])


# Qt (400 ms) and Windows (500 ms) take a press within this long of the one before, at that place,
# as the second half of a double click, which the tray icon ignores: clicks at one place keep
# that far apart, so each one counts as a click of its own.
DOUBLE_CLICK_S = 0.55
_last_click = {"at": None, "when": 0.0}


def click(x, y, button=1):
    at = (x, y, button)
    wait = _last_click["when"] + DOUBLE_CLICK_S - time.monotonic()
    if _last_click["at"] == at and wait > 0:
        time.sleep(wait)
    xdotool("mousemove", "--sync", x, y)
    time.sleep(0.05)
    xdotool("click", button)
    _last_click.update(at=at, when=time.monotonic())


def wait_for(what, predicate, timeout=10.0, interval=0.1):
    end = time.monotonic() + timeout
    while True:
        v = predicate()
        if v:
            return v
        if time.monotonic() > end:
            raise TimeoutError(f"timed out waiting for {what}")
        time.sleep(interval)


def screenshot(path, crop=None):
    """The whole screen as PNG, or the part crop = (x, y, w, h)."""
    xwd = subprocess.run(["xwd", "-root", "-silent"], capture_output=True, timeout=30, check=True).stdout
    cmd = ["convert", "xwd:-"]
    if crop:
        x, y, w, h = crop
        cmd += ["-crop", f"{w}x{h}+{x}+{y}", "+repage"]
    cmd += ["-strip", "png:" + path]
    subprocess.run(cmd, input=xwd, capture_output=True, timeout=30, check=True)
    return path


def colours(region):
    """How many distinct colours the screen shows in region = (x, y, w, h): 1 for a blank area."""
    x, y, w, h = region
    xwd = subprocess.run(["xwd", "-root", "-silent"], capture_output=True, timeout=30, check=True).stdout
    r = subprocess.run(["convert", "xwd:-", "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-format", "%k", "info:"],
                       input=xwd, capture_output=True, timeout=30, check=True)
    return int(r.stdout.strip() or 0)


# Xvfb's root image leaves a Qt window that was mapped over another one black, though the
# window holds its pixels (a bare QDialog over a QWidget shows it); a window is read by its id.
def window_image(win):
    return subprocess.run(["xwd", "-id", str(win), "-silent"], capture_output=True, timeout=30,
                          check=True).stdout


def window_colours(win):
    """How many distinct colours the window itself holds: 1 for a blank window."""
    r = subprocess.run(["convert", "xwd:-", "-format", "%k", "info:"], input=window_image(win),
                       capture_output=True, timeout=30, check=True)
    return int(r.stdout.strip() or 0)


def window_screenshot(win, path):
    subprocess.run(["convert", "xwd:-", "-strip", "png:" + path], input=window_image(win),
                   capture_output=True, timeout=30, check=True)
    return path


def tree_windows():
    """(id, name, x, y, w, h) of every window, from xwininfo -root -tree, in tree order with depth."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, timeout=10).stdout
    rows = []
    for line in out.splitlines():
        m = re.match(r'^(\s*)(0x[0-9a-f]+) (\(has no name\)|"(.*)"):.*?\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)', line)
        if m:
            rows.append({"depth": len(m.group(1)), "id": int(m.group(2), 16), "name": m.group(4),
                         "w": int(m.group(5)), "h": int(m.group(6)), "x": int(m.group(9)), "y": int(m.group(10))})
    return rows
