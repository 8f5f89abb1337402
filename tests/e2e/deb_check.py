#!/usr/bin/env python3
"""The Debian package: cpack -G DEB, then what it holds, its maintainer data, lintian, and the
systemd unit's `verify` and `security` figures (printed, as CI shows them)."""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

EXPECTED = {
    "etc/halvex-radex/config.cfg",
    "usr/bin/halvex-radex",
    "usr/bin/halvex-radex-station",
    "usr/lib/systemd/system/halvex-radex.service",
    "usr/lib/udev/rules.d/60-radex-one.rules",
    "usr/share/applications/halvex-radex.desktop",
    "usr/share/doc/halvex-radex/README.md",
    "usr/share/doc/halvex-radex/changelog.gz",
    "usr/share/doc/halvex-radex/copyright",
    "usr/share/icons/hicolor/scalable/apps/halvex-radex.svg",
    "usr/share/man/man1/halvex-radex.1.gz",
    "usr/share/man/man1/halvex-radex-station.1.gz",
    "usr/share/metainfo/org.halvex.RadexOne.metainfo.xml",
}
NEEDED_TOOLS = ["dpkg-deb", "dpkg-shlibdeps", "lintian", "systemd-analyze", "readelf"]
failures = []


def check(ok, what, detail=""):
    print(("ok   " if ok else "FAIL ") + what + ("" if ok or not detail else f"\n       {detail}"), flush=True)
    if not ok:
        failures.append(what)
    return ok


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def show(title, text):
    print(f"---- {title}")
    for line in text.rstrip("\n").splitlines():
        print("     " + line)


def control_fields(deb):
    fields, key = {}, None
    for line in run(["dpkg-deb", "-f", deb]).stdout.splitlines():
        if line.startswith(" ") and key:
            fields[key] += "\n" + line
        elif ":" in line:
            key, value = line.split(":", 1)
            fields[key] = value.strip()
    return fields


def verify_unit(root):
    # verify loads the unit with its dependencies from the package's root: give it the host's
    # targets and slices, and the package's manual pages for its Documentation= line.
    units = os.path.join(root, "usr/lib/systemd/system")
    for pattern in ("*.target", "*.slice", "*.socket"):
        for path in glob.glob(os.path.join("/usr/lib/systemd/system", pattern)):
            dest = os.path.join(units, os.path.basename(path))
            if not os.path.lexists(dest):
                shutil.copy(path, dest, follow_symlinks=False)
    env = dict(os.environ, MANPATH=os.path.join(root, "usr/share/man"))
    return run(["systemd-analyze", "verify", f"--root={root}",
                "/usr/lib/systemd/system/halvex-radex.service"], env=env)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--cpack", required=True)
    ap.add_argument("--version", required=True)
    a = ap.parse_args()
    missing = [t for t in NEEDED_TOOLS if not shutil.which(t)]
    if missing:
        print(f"FAIL: missing {' '.join(missing)} (scripts/setup installs them)")
        return 1

    with tempfile.TemporaryDirectory(prefix="halvex-deb-") as tmp:
        out = os.path.join(tmp, "pkg")
        r = run([a.cpack, "-G", "DEB", "--config", os.path.join(a.build, "CPackConfig.cmake"), "-B", out])
        debs = glob.glob(os.path.join(out, "*.deb"))
        name = f"halvex-radex_{a.version}_amd64.deb"
        if not check(r.returncode == 0 and [os.path.basename(d) for d in debs] == [name], f"cpack -G DEB writes {name}",
                     r.stdout + r.stderr):
            return 1
        deb = debs[0]

        root = os.path.join(tmp, "root")
        run(["dpkg-deb", "-x", deb, root])
        found = set()
        for dirpath, _, files in os.walk(root):
            found |= {os.path.relpath(os.path.join(dirpath, f), root) for f in files}
        check(found == EXPECTED, "the package holds exactly the system install's files",
              f"extra {sorted(found - EXPECTED)}, missing {sorted(EXPECTED - found)}")
        listing = run(["dpkg-deb", "-c", deb]).stdout
        check(all(" root/root " in l for l in listing.splitlines()), "every file belongs to root")

        f = control_fields(deb)
        check(f.get("Package") == "halvex-radex" and f.get("Version") == a.version
              and f.get("Architecture") == "amd64", "Package, Version and Architecture",
              f"{f.get('Package')} {f.get('Version')} {f.get('Architecture')}")
        depends = {d.split("(")[0].strip() for d in f.get("Depends", "").split(",")}
        want = {"adduser", "libsecret-1-0", "libc6", "libqt6core6", "libqt6serialport6", "libqt6widgets6",
                "libsodium23"}
        check(want <= depends, "Depends holds what dpkg-shlibdeps found and the service user's adduser",
              f"missing {sorted(want - depends)} in {f.get('Depends')}")
        check(re.fullmatch(r".+ <[^@ ]+@[^@ ]+>", f.get("Maintainer", "")) is not None, "a Maintainer with an address",
              f.get("Maintainer"))
        check("\n ." in f.get("Description", "") and len(f.get("Description", "").splitlines()) > 3,
              "a summary line and a long description")

        control = os.path.join(tmp, "control")
        run(["dpkg-deb", "-e", deb, control])
        conffiles = open(os.path.join(control, "conffiles")).read().split() \
            if os.path.exists(os.path.join(control, "conffiles")) else []
        check(conffiles == ["/etc/halvex-radex/config.cfg"], "the settings file is a conffile", str(conffiles))
        for script in ("postinst", "prerm", "postrm"):
            path = os.path.join(control, script)
            ok = os.path.exists(path) and os.access(path, os.X_OK) and run(["sh", "-n", path]).returncode == 0
            check(ok, f"{script} is an executable shell script that parses")
        postinst = open(os.path.join(control, "postinst")).read()
        check("adduser --system" in postinst and "chmod 0640 /etc/halvex-radex/config.cfg" in postinst,
              "postinst makes the service's user and closes the settings file to others")

        station = os.path.join(root, "usr/bin/halvex-radex-station")
        needed = re.findall(r"\(NEEDED\).*\[(.+)\]", run(["readelf", "-d", station]).stdout)
        bad = [n for n in needed if re.match(r"libQt6(Gui|Widgets)|libxcb|libX11|libGL", n)]
        check(needed and not bad, "the packaged station needs no GUI, widget or X library", " ".join(needed))

        unit = open(os.path.join(root, "usr/lib/systemd/system/halvex-radex.service")).read()
        for line in ("ExecStart=/usr/bin/halvex-radex-station --config /etc/halvex-radex/config.cfg",
                     "User=halvex-radex", "SupplementaryGroups=dialout", "StateDirectory=halvex-radex"):
            check(line in unit.splitlines(), f"the unit has {line}")

        lint = run(["lintian", "--tag-display-limit", "0", "-I", deb])
        show("lintian", lint.stdout + lint.stderr)
        tags = [l for l in lint.stdout.splitlines() if re.match(r"[EW]: ", l)]
        check(not tags, "lintian reports no errors and no warnings", "\n       ".join(tags))

        v = verify_unit(root)
        show("systemd-analyze verify", (v.stdout + v.stderr) or "(nothing)")
        check(v.returncode == 0 and not (v.stdout + v.stderr).strip(), "systemd-analyze verify is clean")
        s = run(["systemd-analyze", "security", "--offline=yes", f"--root={root}", "halvex-radex.service"])
        show("systemd-analyze security --offline=yes", s.stdout + s.stderr)
        m = re.search(r"Overall exposure level for halvex-radex\.service: (\d+\.\d+) (\w+)", s.stdout)
        check(m is not None and float(m.group(1)) <= 2.0 and m.group(2) == "OK",
              "systemd-analyze security rates the unit at most 2.0, OK", m.group(0) if m else s.stdout[-300:])
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
