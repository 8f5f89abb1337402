#!/usr/bin/env python3
"""The Debian packages, the station's and the desktop program's: cpack -G DEB (or packages made
by a cross build), then what each holds, their control data and maintainer data, lintian, and
the systemd unit's `verify` and `security` figures (printed, as CI shows them)."""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

STATION = "halvex-radex-station"
DESKTOP = "halvex-radex"
EXPECTED = {
    STATION: {
        "etc/halvex-radex/config.cfg",
        "usr/bin/halvex-radex-station",
        "usr/lib/systemd/system/halvex-radex.service",
        "usr/lib/systemd/system/halvex-radex@.service",
        "usr/lib/udev/rules.d/60-radex-one.rules",
        "usr/share/doc/halvex-radex-station/README.md",
        "usr/share/doc/halvex-radex-station/changelog.gz",
        "usr/share/doc/halvex-radex-station/copyright",
        "usr/share/man/man1/halvex-radex-station.1.gz",
    },
    DESKTOP: {
        "usr/bin/halvex-radex",
        "usr/share/applications/halvex-radex.desktop",
        "usr/share/doc/halvex-radex/changelog.gz",
        "usr/share/doc/halvex-radex/copyright",
        "usr/share/icons/hicolor/scalable/apps/halvex-radex.svg",
        "usr/share/man/man1/halvex-radex.1.gz",
        "usr/share/metainfo/org.halvex.RadexOne.metainfo.xml",
    },
}
# What dpkg-shlibdeps must find for each package, and what the station must never pull in.
WANT_DEPENDS = {
    STATION: {"adduser", "libc6", "libqt6core6", "libqt6serialport6", "libsodium23"},
    DESKTOP: {STATION, "libc6", "libqt6core6", "libqt6widgets6", "libsecret-1-0", "qt6-qpa-plugins"},
}
DESKTOP_ONLY = {"qt6-qpa-plugins", "libqt6gui6", "libqt6widgets6", "libqt6dbus6", "libsecret-1-0", "libxcb1", "libglib2.0-0"}
# An instance of the template unit, for verify and security.
INSTANCE = "halvex-radex@one.service"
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
    # The unit and an instance of its template, as `systemctl enable halvex-radex@one` makes one.
    return run(["systemd-analyze", "verify", f"--root={root}", "/usr/lib/systemd/system/halvex-radex.service",
                f"/usr/lib/systemd/system/{INSTANCE}"], env=env)


def cpack_value(build, name):
    text = open(os.path.join(build, "CPackConfig.cmake")).read()
    m = re.search(rf'^set\({name} "([^"]*)"\)', text, re.M)
    return m.group(1) if m else None


def check_package(name, deb, version, arch, tmp):
    print(f"==== {os.path.basename(deb)}")
    root = os.path.join(tmp, name)
    run(["dpkg-deb", "-x", deb, root])
    found = set()
    for dirpath, _, files in os.walk(root):
        found |= {os.path.relpath(os.path.join(dirpath, f), root) for f in files}
    check(found == EXPECTED[name], f"{name} holds exactly its part of the system install",
          f"extra {sorted(found - EXPECTED[name])}, missing {sorted(EXPECTED[name] - found)}")
    listing = run(["dpkg-deb", "-c", deb]).stdout
    check(all(" root/root " in l for l in listing.splitlines()), f"{name}: every file belongs to root")

    f = control_fields(deb)
    check(f.get("Package") == name and f.get("Version") == version and f.get("Architecture") == arch,
          f"{name}: Package, Version and Architecture", f"{f.get('Package')} {f.get('Version')} {f.get('Architecture')}")
    depends = {d.split("(")[0].strip() for d in f.get("Depends", "").split(",")}
    check(WANT_DEPENDS[name] <= depends, f"{name}: Depends holds what dpkg-shlibdeps found",
          f"missing {sorted(WANT_DEPENDS[name] - depends)} in {f.get('Depends')}")
    check(re.fullmatch(r".+ <[^@ ]+@[^@ ]+>", f.get("Maintainer", "")) is not None, f"{name}: a Maintainer with an address",
          f.get("Maintainer"))
    description = f.get("Description", "")
    check("\n ." in description and len(description.splitlines()) > 3, f"{name}: a summary line and a long description")

    control = os.path.join(tmp, name + ".control")
    run(["dpkg-deb", "-e", deb, control])
    lint = run(["lintian", "--tag-display-limit", "0", "-I", deb])
    show(f"lintian {name}", lint.stdout + lint.stderr)
    tags = [l for l in lint.stdout.splitlines() if re.match(r"[EW]: ", l)]
    check(not tags, f"{name}: lintian reports no errors and no warnings", "\n       ".join(tags))
    return root, control, f


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", help="a build folder: its packages are made by cpack -G DEB")
    ap.add_argument("--cpack")
    ap.add_argument("--debs", help="a folder holding packages made elsewhere (a cross build)")
    ap.add_argument("--changelog", required=True)
    ap.add_argument("--arch", default="amd64")
    a = ap.parse_args()
    missing = [t for t in NEEDED_TOOLS if not shutil.which(t)]
    if missing:
        print(f"FAIL: missing {' '.join(missing)} (scripts/setup installs them)")
        return 1
    # The package's version is the changelog's latest entry.
    version = re.match(r"\S+ \(([^)]+)\)", open(a.changelog).readline()).group(1)

    with tempfile.TemporaryDirectory(prefix="halvex-deb-") as tmp:
        out = a.debs
        if a.build:
            check(cpack_value(a.build, "CPACK_DEBIAN_PACKAGE_VERSION") == version,
                  f"the build's package version is the changelog's {version}")
            out = os.path.join(tmp, "pkg")
            r = run([a.cpack, "-G", "DEB", "--config", os.path.join(a.build, "CPackConfig.cmake"), "-B", out])
            check(r.returncode == 0, "cpack -G DEB", r.stdout + r.stderr)
        names = {n: f"{n}_{version}_{a.arch}.deb" for n in (STATION, DESKTOP)}
        debs = sorted(os.path.basename(d) for d in glob.glob(os.path.join(out, "*.deb")))
        if not check(debs == sorted(names.values()), f"two packages: {' and '.join(names.values())}", str(debs)):
            return 1
        station_root, control, station_fields = check_package(STATION, os.path.join(out, names[STATION]), version,
                                                              a.arch, tmp)
        _, desktop_control, desktop_fields = check_package(DESKTOP, os.path.join(out, names[DESKTOP]), version,
                                                           a.arch, tmp)

        print("==== between the two, and the station's maintainer data")
        station_depends = {d.split("(")[0].strip() for d in station_fields.get("Depends", "").split(",")}
        check(not station_depends & DESKTOP_ONLY, "the station depends on no desktop library",
              " ".join(sorted(station_depends & DESKTOP_ONLY)))
        check(f"{STATION} (= {version})" in desktop_fields.get("Depends", ""),
              "the desktop program depends on the station of its own version", desktop_fields.get("Depends"))
        split = f"{DESKTOP} (<< {version})"
        check(station_fields.get("Replaces") == split and station_fields.get("Breaks") == split,
              "the station takes the files over from the single package of earlier versions",
              f"Replaces {station_fields.get('Replaces')}, Breaks {station_fields.get('Breaks')}")
        check(not any(os.path.exists(os.path.join(desktop_control, s)) for s in ("postinst", "prerm", "postrm",
                                                                                 "conffiles")),
              "the desktop package has no maintainer scripts and no conffiles")
        conffiles = open(os.path.join(control, "conffiles")).read().split() \
            if os.path.exists(os.path.join(control, "conffiles")) else []
        check(conffiles == ["/etc/halvex-radex/config.cfg"], "the settings file is the station's conffile", str(conffiles))
        for script in ("postinst", "prerm", "postrm"):
            path = os.path.join(control, script)
            ok = os.path.exists(path) and os.access(path, os.X_OK) and run(["sh", "-n", path]).returncode == 0
            check(ok, f"{script} is an executable shell script that parses")

        station = os.path.join(station_root, "usr/bin/halvex-radex-station")
        needed = re.findall(r"\(NEEDED\).*\[(.+)\]", run(["readelf", "-d", station]).stdout)
        bad = [n for n in needed if re.match(r"libQt6(Gui|Widgets|DBus)|libxcb|libX11|libGL|libsecret", n)]
        check(needed and not bad, "the packaged station needs no GUI, widget, X or keyring library", " ".join(needed))

        units = os.path.join(station_root, "usr/lib/systemd/system")
        unit = open(os.path.join(units, "halvex-radex.service")).read()
        for line in ("ExecStart=/usr/bin/halvex-radex-station --config /etc/halvex-radex/config.cfg",
                     "User=halvex-radex", "SupplementaryGroups=dialout", "StateDirectory=halvex-radex"):
            check(line in unit.splitlines(), f"the unit has {line}")
        # The template: its instance's own settings file and state folder, and otherwise the
        # unit's lines as they are (the same sandboxing).
        template = open(os.path.join(units, "halvex-radex@.service")).read()
        own = {"ExecStart=/usr/bin/halvex-radex-station --config /etc/halvex-radex/%i.cfg",
               "StateDirectory=halvex-radex/%i"}
        check(own <= set(template.splitlines()), "the template names the instance's settings file and state folder",
              str(sorted(own - set(template.splitlines()))))
        settings = [l for l in unit.splitlines() if l and not l.startswith(("#", "Description=", "ExecStart=",
                                                                            "StateDirectory="))]
        differ = [l for l in settings if l not in template.splitlines()]
        check(not differ, "the template has every other setting of the unit", "\n       ".join(differ))

        # The station's package alone: the unit and its manual page need nothing of the other.
        v = verify_unit(station_root)
        show("systemd-analyze verify", (v.stdout + v.stderr) or "(nothing)")
        check(v.returncode == 0 and not (v.stdout + v.stderr).strip(), "systemd-analyze verify is clean")
        for name in ("halvex-radex.service", INSTANCE):
            s = run(["systemd-analyze", "security", "--offline=yes", f"--root={station_root}", name])
            show(f"systemd-analyze security --offline=yes {name}", s.stdout + s.stderr)
            m = re.search(rf"Overall exposure level for {re.escape(name)}: (\d+\.\d+) (\w+)", s.stdout)
            check(m is not None and float(m.group(1)) <= 2.0 and m.group(2) == "OK",
                  f"systemd-analyze security rates {name} at most 2.0, OK", m.group(0) if m else s.stdout[-300:])
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
