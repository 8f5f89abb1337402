#!/usr/bin/env python3
"""Installs the build into a fresh prefix, packs it with CPack and checks what a user gets."""
import argparse
import os
import re
import shutil
import stat
import subprocess
import sys
import tarfile
import tempfile

EXPECTED = {
    "halvex-radex",
    "halvex-radex-station",  # what `halvex-radex --station` hands over to
    "README.md",
    "LICENSE",
    "share/applications/halvex-radex.desktop",
    "share/metainfo/org.halvex.RadexOne.metainfo.xml",
    "share/icons/hicolor/scalable/apps/halvex-radex.svg",
    "lib/udev/rules.d/60-radex-one.rules",
}

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)
    return ok


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def files_under(root):
    found = set()
    for dirpath, _, names in os.walk(root):
        for n in names:
            found.add(os.path.relpath(os.path.join(dirpath, n), root))
    return found


def desktop_entry(path):
    values = {}
    for line in open(path, encoding="utf-8"):
        if "=" in line and not line.startswith("#"):
            k, v = line.rstrip("\n").split("=", 1)
            values[k] = v
    return values


# Keys udev matches on (compared with == or !=) and keys it assigns (=, +=, -=, :=). Mixing
# them up is the classic silent mistake: ATTR{idVendor}="abba" writes instead of matching.
UDEV_MATCH = re.compile(r"^(ACTION|SUBSYSTEMS?|KERNELS?|DRIVERS?|DEVPATH|ENV\{\w+\}|ATTRS?\{\w+\})$")
UDEV_ASSIGN = re.compile(r"^(RUN|TAG|SYMLINK|MODE|GROUP|OWNER|ENV\{\w+\})$")
UDEV_PAIR = re.compile(r'\s*([A-Z]+(?:\{[^}]*\})?)\s*(==|!=|\+=|-=|:=|=)\s*"((?:[^"\\]|\\.)*)"\s*(?:,|$)')


def udev_rules(path):
    """Logical lines of a rules file as lists of (key, op, value); raises on a malformed pair."""
    text = open(path, encoding="utf-8").read().replace("\\\n", "")
    rules = []
    for lineno, line in enumerate(text.splitlines(), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        pairs, pos = [], 0
        while pos < len(line):
            m = UDEV_PAIR.match(line, pos)
            if not m:
                raise ValueError(f"rule {lineno}: cannot read from: {line[pos:]!r}")
            key, op, value = m.groups()
            if op in ("==", "!="):
                if not UDEV_MATCH.match(key):
                    raise ValueError(f"rule {lineno}: {key} is not a match key")
            elif not UDEV_ASSIGN.match(key):
                raise ValueError(f"rule {lineno}: {key}{op} assigns to a match-only key")
            pairs.append((key, op, value))
            pos = m.end()
        rules.append(pairs)
    return rules


def check_udev(path):
    try:
        rules = udev_rules(path)
    except ValueError as e:
        check(False, f"udev rule is well formed ({e})")
        return
    check(True, "udev rule is well formed")

    def matches(rule, key, value):
        return (key, "==", value) in rule

    usb = [r for r in rules if matches(r, "ATTR{idVendor}", "abba") and matches(r, "ATTR{idProduct}", "a011")]
    check(len(usb) == 1 and matches(usb[0], "ACTION", "add") and matches(usb[0], "SUBSYSTEM", "usb"),
          "one rule matches the added USB device abba:a011")
    runs = [v for k, op, v in (usb[0] if usb else []) if k == "RUN"]
    check(any(re.search(r"modprobe cp210x$", v) for v in runs), "it loads cp210x")
    check(any("echo abba a011 > /sys/bus/usb-serial/drivers/cp210x/new_id" in v for v in runs),
          "it hands the ID to cp210x's new_id")
    tty = [r for r in rules if matches(r, "SUBSYSTEM", "tty") and matches(r, "ATTRS{idVendor}", "abba")
           and matches(r, "ATTRS{idProduct}", "a011")]
    check(len(tty) == 1 and ("TAG", "+=", "uaccess") in tty[0], "the device's tty gets the uaccess tag")


def check_tree(root, where):
    found = files_under(root)
    check(found == EXPECTED, f"{where} holds exactly the shipped files"
          + ("" if found == EXPECTED else f" (extra {sorted(found - EXPECTED)}, missing {sorted(EXPECTED - found)})"))
    exe = os.path.join(root, "halvex-radex")
    if not os.path.exists(exe):
        return
    for name in ("halvex-radex", "halvex-radex-station"):
        exe = os.path.join(root, name)
        mode = os.stat(exe).st_mode if os.path.exists(exe) else 0
        check(bool(mode & stat.S_IXUSR) and open(exe, "rb").read(4) == b"\x7fELF",
              f"{where}: {name} is an ELF program")
    lic = open(os.path.join(root, "LICENSE"), encoding="utf-8").read()
    check(lic.startswith("MIT License") and "Copyright (c) 2026 Halvex - Radex ONE developers" in lic,
          f"{where}: LICENSE is the MIT licence of the project")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--cmake", required=True)
    ap.add_argument("--cpack", required=True)
    ap.add_argument("--version", required=True)
    a = ap.parse_args()

    with tempfile.TemporaryDirectory(prefix="halvex-pkg-") as tmp:
        prefix = os.path.join(tmp, "prefix")
        r = run([a.cmake, "--install", a.build, "--prefix", prefix])
        if not check(r.returncode == 0, "cmake --install succeeds"):
            print(r.stdout, r.stderr)
            return 1
        check_tree(prefix, "the install prefix")

        out = os.path.join(tmp, "pkg")
        r = run([a.cpack, "--config", os.path.join(a.build, "CPackConfig.cmake"), "-B", out])
        name = f"halvex-radex-{a.version}-Linux"
        archive = os.path.join(out, name + ".tar.gz")
        if not check(r.returncode == 0 and os.path.isfile(archive), f"cpack writes {name}.tar.gz"):
            print(r.stdout, r.stderr)
            return 1
        with tarfile.open(archive) as tar:
            members = tar.getmembers()
            check(all(m.name == name or m.name.startswith(name + "/") for m in members),
                  f"everything unpacks into the folder {name}/")
            check(all(not m.issym() and not m.islnk() and ".." not in m.name.split("/") for m in members),
                  "the archive has no links and no paths leaving its folder")
            tar.extractall(os.path.join(tmp, "unpacked"))
        root = os.path.join(tmp, "unpacked", name)
        check_tree(root, "the archive")
        if failures:
            return 1

        exe = os.path.join(root, "halvex-radex")
        r = run(["ldd", exe])
        check(r.returncode == 0 and "not found" not in r.stdout, "every library the executable needs is found")

        desktop = os.path.join(root, "share/applications/halvex-radex.desktop")
        r = run(["desktop-file-validate", desktop])
        check(r.returncode == 0 and "error" not in (r.stdout + r.stderr), "desktop-file-validate accepts the desktop entry"
              + ("" if r.returncode == 0 else ": " + r.stdout + r.stderr))
        entry = desktop_entry(desktop)
        check(entry.get("Name") == "Halvex - Radex ONE", "the desktop entry carries the program's title")
        check(entry.get("Exec", "").split()[0:1] == ["halvex-radex"], "the desktop entry starts the shipped executable")
        check(os.path.isfile(os.path.join(root, "share/icons/hicolor/scalable/apps", entry.get("Icon", "") + ".svg")),
              "the desktop entry's icon is shipped")
        svg = open(os.path.join(root, "share/icons/hicolor/scalable/apps/halvex-radex.svg"), encoding="utf-8").read()
        check("<svg" in svg, "the icon is an SVG picture")

        metainfo = os.path.join(root, "share/metainfo/org.halvex.RadexOne.metainfo.xml")
        r = run(["appstreamcli", "validate", "--no-net", metainfo])
        check(r.returncode == 0, "appstreamcli validates the metainfo" + ("" if r.returncode == 0 else ": " + r.stdout + r.stderr))
        check('<launchable type="desktop-id">halvex-radex.desktop</launchable>' in open(metainfo, encoding="utf-8").read(),
              "the metainfo launches the shipped desktop entry")

        check_udev(os.path.join(root, "lib/udev/rules.d/60-radex-one.rules"))

    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
