#!/usr/bin/env python3
"""The two Debian packages' life on a fresh Debian made by mmdebstrap (scripts/debian-chroot):
install; the settings file deleted and the package reinstalled; an upgrade from the single
package of an earlier commit (scripts/deb-of-commit) with its station running; remove; purge.

systemd cannot be PID 1 in the chroot: a stand-in systemctl (systemctl_standin.sh) records the
calls and really runs the unit's ExecStart=, so "the new program runs after the upgrade" is the
running process's executable being the new file. The station reads the simulator on a pty bound
over the chroot's /dev/ttyS0. Outside: re-runs itself in a private mount and PID namespace
(root; else exit 77, skipped).
"""
import argparse
import glob
import hashlib
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import Processes  # noqa: E402
from desktop import wait_for  # noqa: E402
from e2e_test import NAMESPACE, Simulator, die_with_parent  # noqa: E402

SKIP = 77
STATION, DESKTOP = "halvex-radex-station", "halvex-radex"
CONFIG = "/etc/halvex-radex/config.cfg"
STATE = "/var/lib/halvex-radex"
UNIT = "halvex-radex.service"
# dpkg's and apt's own records and logs change with every step; everything else must come back.
NOT_COMPARED = ("debs", "var/lib/dpkg", "var/lib/apt", "var/cache", "var/log", "proc", "dev", "run", "tmp",
                "etc/passwd-", "etc/group-", "etc/shadow-", "etc/gshadow-", "etc/ld.so.cache")
failures = []


def check(ok, what, detail=""):
    print(("ok   " if ok else "FAIL ") + what + ("" if ok or not detail else f"\n       {detail}"), flush=True)
    if not ok:
        failures.append(what)
    return ok


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, stdin=subprocess.DEVNULL, **kw)


class Chroot:
    """A fresh copy of the base tarball with /proc, /dev and a /run that says systemd runs."""

    def __init__(self, tarball, work, name, standin):
        self.root = os.path.join(work, name)
        os.makedirs(self.root)
        subprocess.run(["tar", "-xf", tarball, "-C", self.root], check=True)
        subprocess.run(["mount", "-t", "proc", "proc", self.path("/proc")], check=True)
        subprocess.run(["mount", "--rbind", "/dev", self.path("/dev")], check=True)
        subprocess.run(["mount", "-t", "tmpfs", "tmpfs", self.path("/run")], check=True)
        os.makedirs(self.path("/run/systemd/system"))
        os.makedirs(self.path("/run/lock"), mode=0o1777)
        os.chmod(self.path("/run/lock"), 0o1777)
        # apt runs dpkg with its own PATH (DPkg::Path), without /usr/local; systemd is not installed.
        shutil.copy(standin, self.path("/usr/bin/systemctl"))
        os.makedirs(self.path("/debs"))

    def path(self, p):
        return os.path.join(self.root, p.lstrip("/"))

    def sh(self, script):
        return run(["chroot", self.root, "sh", "-c", script],
                   env={"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                        "DEBIAN_FRONTEND": "noninteractive", "LANG": "C.UTF-8"})

    def ok(self, script, what):
        r = self.sh(script)
        check(r.returncode == 0, what, f"`{script}` ended with {r.returncode}:\n{r.stdout}{r.stderr}")
        return r

    def add(self, deb):
        shutil.copy(deb, self.path("/debs"))
        return "/debs/" + os.path.basename(deb)

    def status(self, package):
        r = self.sh(f"dpkg-query -W -f='${{Status}}' {package}")
        return r.stdout.strip() if r.returncode == 0 else "unknown"

    def audit(self, when):
        r = self.sh("dpkg --audit")
        check(r.returncode == 0 and not r.stdout.strip(), f"{when}: dpkg --audit finds nothing half-done",
              r.stdout + r.stderr)

    def snapshot(self):
        """Every path outside dpkg's records, with its kind, owner, mode and content."""
        found = {}
        for dirpath, dirs, files in os.walk(self.root):
            rel = os.path.relpath(dirpath, self.root)
            if rel != "." and rel.startswith(NOT_COMPARED):
                dirs[:] = []
                continue
            for name in dirs + files:
                full = os.path.join(dirpath, name)
                r = os.path.relpath(full, self.root)
                if r.startswith(NOT_COMPARED):
                    continue
                st = os.lstat(full)
                what = (stat.S_IFMT(st.st_mode), st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode))
                if stat.S_ISREG(st.st_mode):
                    with open(full, "rb") as f:
                        what += (hashlib.sha1(f.read()).hexdigest(),)
                elif stat.S_ISLNK(st.st_mode):
                    what += (os.readlink(full),)
                found[r] = what
        return found

    def station_pid(self):
        """The stand-in's record of the running station, if it runs."""
        try:
            pid = int(open(self.path(f"/run/systemctl-standin/{UNIT}.pid")).read())
            with open(f"/proc/{pid}/status") as f:
                return pid if "\nState:\tZ" not in f.read() else None
        except (OSError, ValueError):
            return None

    def calls(self):
        try:
            return open(self.path("/run/systemctl-standin/calls")).read().splitlines()
        except OSError:
            return []

    def station_log(self):
        try:
            return open(self.path(f"/run/systemctl-standin/{UNIT}.log")).read()
        except OSError:
            return ""


def compare(before, after, when):
    gone = sorted(set(before) - set(after))
    left = sorted(set(after) - set(before))
    changed = sorted(p for p in set(before) & set(after) if before[p] != after[p])
    check(not gone and not left and not changed, f"{when}: the system is as before the install",
          f"left {left[:20]}, gone {gone[:20]}, changed {changed[:20]}")


def fresh_install(args, work, tarball):
    print("==== install, settings file deleted and reinstalled, purge")
    c = Chroot(tarball, work, "fresh", args.standin)
    before = c.snapshot()
    station, desktop = c.add(args.station_deb), c.add(args.desktop_deb)
    c.ok(f"dpkg -i {station} {desktop}", "both packages install with dpkg -i")
    check(c.status(STATION) == c.status(DESKTOP) == "install ok installed", "both are installed",
          f"{c.status(STATION)} / {c.status(DESKTOP)}")
    user = c.sh("getent passwd halvex-radex").stdout.split(":")
    check(len(user) > 6 and user[5] == STATE and user[6].strip() in ("/usr/sbin/nologin", "/bin/false"),
          "the service's system user, at home in its state folder, without a shell", ":".join(user))
    st = os.stat(c.path(CONFIG))
    group = c.sh("getent group halvex-radex").stdout.split(":")
    check(st.st_uid == 0 and len(group) > 2 and st.st_gid == int(group[2]) and stat.S_IMODE(st.st_mode) == 0o640,
          "the settings file is root's, readable by the service's group only",
          f"{st.st_uid}:{st.st_gid} {oct(stat.S_IMODE(st.st_mode))}")
    check(not glob.glob(c.path("/etc/systemd/system/*.wants/" + UNIT)) and c.station_pid() is None,
          "the unit is neither enabled nor started by the install (the account is not set yet)", str(c.calls()))
    c.audit("after the install")

    os.unlink(c.path(CONFIG))
    c.ok(f"cd /debs && apt-get install -y --reinstall ./{os.path.basename(station)}",
         "with the settings file deleted, apt install --reinstall succeeds")
    check(not os.path.exists(c.path(CONFIG)), "the deleted settings file stays deleted")
    check(c.status(STATION) == "install ok installed", "and the package is installed, not half-configured",
          c.status(STATION))
    c.ok("dpkg --configure -a", "dpkg --configure -a has nothing left to fail on")
    c.audit("after the reinstall")

    c.ok(f"dpkg --purge {DESKTOP} {STATION}", "both purge")
    compare(before, c.snapshot(), "after the purge")


# How an administrator installs the new packages over the single one. dpkg needs the desktop
# package first (the station breaks the single package until that is replaced); apt orders them.
# The package's settings file has gained commented sections since, and the administrator's own
# differs from it: dpkg would ask which to keep, so the upgrade keeps the administrator's, as an
# unattended upgrade does.
KEEP_THEIRS = "--force-confdef --force-confold"
UPGRADES = (
    ("dpkg", f"dpkg {KEEP_THEIRS} -i {{desktop}} {{station}}"),
    ("apt", "cd /debs && apt-get install -y -o Dpkg::Options::=--force-confdef "
            "-o Dpkg::Options::=--force-confold ./{station_name} ./{desktop_name}"),
)


def upgrade(args, work, tarball, procs, how, command):
    print(f"==== upgrade by {how} from the single package with the station running, remove, purge")
    c = Chroot(tarball, work, "upgrade-" + how, args.standin)
    before = c.snapshot()
    old = c.add(args.old_deb)
    c.ok(f"dpkg -i {old}", f"the single package of earlier versions installs ({os.path.basename(old)})")
    uid = c.sh("id -u halvex-radex").stdout.strip()

    sim = Simulator(procs, args.sim, 321)
    os.chmod(sim.pty, 0o666)  # the station runs as its own user
    if not os.path.exists(c.path("/dev/ttyS0")):
        open(c.path("/dev/ttyS0"), "a").close()
    subprocess.run(["mount", "--bind", sim.pty, c.path("/dev/ttyS0")], check=True)
    settings = b"[MAIN]\r\nPORT=ttyS0\r\nuser=station-test\r\npwd=secret\r\ninterval=30\r\n"
    with open(c.path(CONFIG), "wb") as f:
        f.write(settings)
    c.ok(f"systemctl enable {UNIT} && systemctl start {UNIT}", "the administrator enables and starts the station")
    old_pid = wait_for("the old station", c.station_pid, 10)
    wait_for("the old station's reading", lambda: len(sim.frame_log()) >= 6, 20)
    wait_for("the station's key in its state folder", lambda: os.listdir(c.path(STATE)), 10)
    state_before = sorted(os.listdir(c.path(STATE)))
    frames_before = len(sim.frame_log())

    station, desktop = c.add(args.station_deb), c.add(args.desktop_deb)
    calls_before = len(c.calls())
    c.ok(command.format(station=station, desktop=desktop, station_name=os.path.basename(station),
                        desktop_name=os.path.basename(desktop)),
         f"{how}: the two new packages install over it, the administrator's settings kept")
    check(c.status(STATION) == c.status(DESKTOP) == "install ok installed", "both are installed",
          f"{c.status(STATION)} / {c.status(DESKTOP)}")
    check(c.sh(f"dpkg -S {CONFIG}").stdout.split(":")[0] == STATION, "the settings file now belongs to the station",
          c.sh(f"dpkg -S {CONFIG}").stdout)
    check(open(c.path(CONFIG), "rb").read() == settings, "the administrator's settings are kept")
    check(c.sh("id -u halvex-radex").stdout.strip() == uid, "the service's user is kept", uid)
    check(sorted(os.listdir(c.path(STATE))) == state_before, "the state folder is kept", str(state_before))
    check(glob.glob(c.path("/etc/systemd/system/*.wants/" + UNIT)), "the unit stays enabled")
    new_calls = c.calls()[calls_before:]
    check(f"try-restart {UNIT}" in new_calls, "postinst asks for a restart through deb-systemd-invoke",
          str(new_calls))
    pid = c.station_pid()
    exe = os.readlink(f"/proc/{pid}/exe") if pid else ""
    check(pid is not None and pid != old_pid and exe == c.path("/usr/bin/halvex-radex-station")
          and os.stat(f"/proc/{pid}/exe").st_ino == os.stat(c.path("/usr/bin/halvex-radex-station")).st_ino,
          "the new program runs after the upgrade",
          f"pid {old_pid} -> {pid}, exe {exe!r}; its log ends: {c.station_log()[-500:]!r}")
    wait_for("a reading by the new station", lambda: len(sim.frame_log()) >= frames_before + 6, 20)
    check(c.station_log().count("Station v") >= 2, "the restarted station starts afresh", c.station_log()[-500:])
    c.audit("after the upgrade")

    c.ok(f"dpkg --remove {DESKTOP} {STATION}", "both remove")
    check(c.station_pid() is None, "remove stops the station", str(c.calls()[-3:]))
    # dpkg keeps the settings file's old record in the desktop package, marked obsolete, when the
    # station takes it over: the desktop package stays listed until it is purged.
    check(c.status(STATION) == "deinstall ok config-files"
          and c.status(DESKTOP) in ("unknown ok not-installed", "deinstall ok config-files"),
          "the station keeps its configuration files", f"{c.status(STATION)} / {c.status(DESKTOP)}")
    check(os.path.exists(c.path(CONFIG)) and sorted(os.listdir(c.path(STATE))) == state_before
          and c.sh("id -u halvex-radex").returncode == 0, "remove keeps the settings, the state folder and the user")
    c.ok(f"dpkg --purge {DESKTOP}", "the desktop package purges")
    check(open(c.path(CONFIG), "rb").read() == settings, "and leaves the station's settings alone")
    c.audit("after the remove")

    subprocess.run(["umount", c.path("/dev/ttyS0")], check=True)
    procs.items.remove(("radex-sim", sim.proc))
    sim.proc.terminate()
    sim.proc.wait(3)
    c.ok(f"dpkg --purge {STATION}", "the station purges")
    listed = c.sh("dpkg-query -W -f='${Package} ${db:Status-Abbrev}\\n' 'halvex-radex*'").stdout.split("\n")
    check(not [l for l in listed if l.strip() and not l.rstrip().endswith(" un")], "dpkg lists neither package",
          str(listed))
    check(not os.path.exists(c.path(STATE)), "purge removes the state folder")
    check(not glob.glob(c.path("/etc/systemd/system/*.wants/" + UNIT)), "purge removes the enable links")
    check(c.sh("getent passwd halvex-radex").returncode != 0, "purge removes the service's user")
    compare(before, c.snapshot(), "after the purge")


def inside(args):
    work = args.work
    procs = Processes()
    try:
        fresh_install(args, work, args.tarball)
        for how, command in UPGRADES:
            upgrade(args, work, args.tarball, procs, how, command)
    except Exception:
        traceback.print_exc()
        failures.append("the run broke off")
    finally:
        procs.stop_all()
    print(f"{len(failures)} failed" + (": " + "; ".join(failures) if failures else ""))
    return 1 if failures else 0


def depends_of(debs):
    """The packages the given .debs depend on, by name, without our own."""
    names = set()
    for deb in debs:
        depends = run(["dpkg-deb", "-f", deb, "Depends"]).stdout
        for alt in depends.split(","):
            name = alt.split("|")[0].split("(")[0].strip()
            if name and not name.startswith("halvex-radex"):
                names.add(name)
    return sorted(names)


def outside(args):
    if os.geteuid() != 0 or not shutil.which("unshare"):
        print("SKIP: needs root and unshare for its chroot and namespaces")
        return SKIP
    r = subprocess.run(NAMESPACE + ["true"], capture_output=True, text=True)
    if r.returncode != 0:
        print(f"SKIP: cannot make a private mount and PID namespace here: {r.stderr.strip()}")
        return SKIP
    work = tempfile.mkdtemp(prefix="halvex-deblife-")
    try:
        if args.build:
            r = run([args.cpack, "-G", "DEB", "--config", os.path.join(args.build, "CPackConfig.cmake"),
                     "-B", os.path.join(work, "new")])
            if r.returncode != 0:
                print("FAIL: cpack -G DEB\n" + r.stdout + r.stderr)
                return 1
            args.debs = os.path.join(work, "new")
        station = glob.glob(os.path.join(args.debs, f"{STATION}_*.deb"))
        desktop = glob.glob(os.path.join(args.debs, f"{DESKTOP}_*.deb"))
        r = run([args.deb_of_commit, args.old_commit])
        old = [p for p in r.stdout.split() if os.path.basename(p).startswith(DESKTOP + "_")]
        if r.returncode != 0 or len(old) != 1 or len(station) != 1 or len(desktop) != 1:
            print(f"FAIL: the packages: new {station} {desktop}, old {old}\n{r.stderr}")
            return 1
        r = run([args.debian_chroot, "amd64"] + depends_of(station + desktop + old))
        if r.returncode != 0:
            print("FAIL: the base system\n" + r.stderr)
            return 1
        tarball = r.stdout.split()[-1]
        env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
        # The simulator offers its port in a runtime folder of this run's own.
        env.update(HOME=work, XDG_RUNTIME_DIR=os.path.join(work, "runtime"), LANG="C.UTF-8", LC_ALL="C.UTF-8")
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        cmd = NAMESPACE + [sys.executable, os.path.abspath(__file__), "--inside", "--work", work,
                           "--tarball", tarball, "--station-deb", station[0], "--desktop-deb", desktop[0],
                           "--old-deb", old[0], "--sim", args.sim,
                           "--standin", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                     "systemctl_standin.sh")]
        return subprocess.run(cmd, env=env, timeout=600, preexec_fn=die_with_parent).returncode
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", help="a build folder whose cpack -G DEB makes the new packages")
    p.add_argument("--cpack", default="cpack")
    p.add_argument("--debs", help="or a folder holding them")
    p.add_argument("--old-commit", help="the commit whose single package is upgraded from")
    p.add_argument("--deb-of-commit")
    p.add_argument("--debian-chroot")
    p.add_argument("--sim", required=True)
    p.add_argument("--inside", action="store_true")
    for opt in ("--work", "--tarball", "--station-deb", "--desktop-deb", "--old-deb", "--standin"):
        p.add_argument(opt)
    args = p.parse_args()
    return inside(args) if args.inside else outside(args)


if __name__ == "__main__":
    sys.exit(main())
