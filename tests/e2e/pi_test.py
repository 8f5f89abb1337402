#!/usr/bin/env python3
"""Another architecture's two packages (scripts/build-pi) under qemu-user: installed into a fresh
Debian of that architecture (scripts/debian-chroot), the unit checked by `systemd-analyze verify`
against that root, the installed station run once, the station's end-to-end run (station_test.py
on the installed programs with that root as qemu's library prefix) and, with --desktop, the
desktop program's window on Xvfb.

Outside: re-runs itself in a private mount and PID namespace (root; else exit 77, skipped).
"""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from deb_check import verify_unit  # noqa: E402
from deb_lifecycle_test import depends_of  # noqa: E402
from e2e_common import TITLE, Processes  # noqa: E402
from desktop import wait_for  # noqa: E402
from e2e_test import NAMESPACE, die_with_parent, free_display  # noqa: E402

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
failures = []


def check(ok, what, detail=""):
    print(("ok   " if ok else "FAIL ") + what + ("" if ok or not detail else f"\n       {detail}"), flush=True)
    if not ok:
        failures.append(what)
    return ok


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, stdin=subprocess.DEVNULL, **kw)


def install(args, root):
    subprocess.run(["tar", "-xf", args.tarball, "-C", root], check=True)
    subprocess.run(["mount", "-t", "proc", "proc", os.path.join(root, "proc")], check=True)
    os.makedirs(os.path.join(root, "debs"))
    for deb in args.deb:
        shutil.copy(deb, os.path.join(root, "debs"))
    names = " ".join("/debs/" + os.path.basename(d) for d in sorted(args.deb, reverse=True))
    r = run(["chroot", root, "sh", "-c", f"dpkg -i {names}"], env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin"})
    check(r.returncode == 0, f"both {args.arch} packages install into a {args.arch} Debian (maintainer scripts "
          "under qemu)", r.stdout + r.stderr)
    r = run(["chroot", root, "dpkg-query", "-W", "-f=${Package} ${Status}\n", "halvex-radex", "halvex-radex-station"])
    check(r.stdout.count("install ok installed") == 2, "both are installed", r.stdout)
    # What runs below is the target's code under qemu, not a program of this machine's.
    machine = {"arm64": "AArch64", "armhf": "ARM"}.get(args.arch, args.arch)
    for exe in ("halvex-radex", "halvex-radex-station"):
        header = run(["readelf", "-h", os.path.join(root, "usr/bin", exe)]).stdout
        check(re.search(rf"Machine:\s+{machine}$", header, re.M) is not None, f"{exe} is an {machine} program",
              header[-400:])
    subprocess.run(["umount", os.path.join(root, "proc")], check=True)


def installed_station_once(root):
    # As the unit runs it, on the installed settings (no port yet): it says where its settings
    # are, waits for the port, and a SIGTERM (from timeout(1), 124) ends it in order.
    r = run(["chroot", root, "timeout", "-s", "TERM", "20", "env", "STATE_DIRECTORY=/tmp",
             "/usr/bin/halvex-radex-station", "--config", "/etc/halvex-radex/config.cfg"], timeout=60)
    lines = r.stdout.splitlines()
    check(r.returncode == 124 and lines and lines[0].endswith("[INFO] Station v1.02, settings /etc/halvex-radex/config.cfg")
          and any("is not present; looking for it again" in l for l in lines)
          and lines[-1].endswith("[INFO] Station stopped."), "the installed station runs, waits for its port and ends in order",
          f"status {r.returncode}\n{r.stdout}{r.stderr}")


def desktop_window(root, work, procs):
    """Inside the root (qemu's library prefix alone leaves Qt without its plugin folder), on this
    machine's Xvfb through its socket."""
    display = free_display()
    env = {"PATH": os.environ["PATH"], "DISPLAY": f":{display}"}
    procs.start("Xvfb", ["Xvfb", f":{display}", "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for("Xvfb", lambda: run(["xdpyinfo"], env=env).returncode == 0, 10)
    for path in ("/proc", "/dev", "/tmp/.X11-unix"):
        os.makedirs(root + path, exist_ok=True)
    subprocess.run(["mount", "-t", "proc", "proc", root + "/proc"], check=True)
    subprocess.run(["mount", "--rbind", "/dev", root + "/dev"], check=True)
    subprocess.run(["mount", "--bind", "/tmp/.X11-unix", root + "/tmp/.X11-unix"], check=True)
    log_path = os.path.join(root, "tmp/desktop.log")
    program = procs.start("halvex-radex", ["chroot", root, "env", "-i", f"DISPLAY=:{display}", "HOME=/tmp/home",
                                           "XDG_RUNTIME_DIR=/tmp/runtime", "LANG=C.UTF-8", "QT_QPA_PLATFORM=xcb",
                                           "sh", "-c", "mkdir -p -m 0700 /tmp/home /tmp/runtime && "
                                           "exec /usr/bin/halvex-radex"],
                          stdout=open(log_path, "w"), stderr=subprocess.STDOUT)
    try:
        found = wait_for("the window", lambda: run(["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}"],
                                                   env=env).stdout.split() or program.poll() is not None, 120)
    except TimeoutError:
        found = None
    shown = isinstance(found, list)
    detail = run(["xwininfo", "-id", found[0]], env=env).stdout if shown else ""
    check(shown and "Map State: IsViewable" in detail, f"the desktop program shows its window ({TITLE})",
          open(log_path).read()[-1500:] + detail)


def inside(args):
    work = args.work
    root = os.path.join(work, "root")
    os.makedirs(root)
    procs = Processes()
    try:
        install(args, root)
        v = verify_unit(root)
        check(v.returncode == 0 and not (v.stdout + v.stderr).strip(),
              f"systemd-analyze verify is clean on the {args.arch} root", v.stdout + v.stderr)
        installed_station_once(root)
        print(f"---- the station end to end on {args.arch}", flush=True)
        # The simulators offer their ports in a runtime folder of this run's own.
        runtime = os.path.join(work, "runtime")
        os.makedirs(runtime, mode=0o700)
        r = subprocess.run([sys.executable, os.path.join(HERE, "station_test.py"),
                            "--exe", os.path.join(root, "usr/bin/halvex-radex"), "--qemu-prefix", root,
                            "--sim", args.sim, "--service-host", args.service_host, "--maker-host", args.maker_host],
                           timeout=400, env=dict(os.environ, XDG_RUNTIME_DIR=runtime))
        check(r.returncode == 0, f"the station's end-to-end run passes on {args.arch}", f"status {r.returncode}")
        if args.desktop:
            desktop_window(root, work, procs)
    except Exception:
        traceback.print_exc()
        failures.append("the run broke off")
    finally:
        procs.stop_all()
    print(f"{len(failures)} failed" + (": " + "; ".join(failures) if failures else ""))
    return 1 if failures else 0


def outside(args):
    if os.geteuid() != 0 or not shutil.which("unshare"):
        print("SKIP: needs root and unshare for its chroot and namespaces")
        return SKIP
    debs = sorted(glob.glob(os.path.join(args.debs, f"*_{args.arch}.deb")))
    if len(debs) != 2:
        print(f"FAIL: two {args.arch} packages in {args.debs}, found {debs}")
        return 1
    r = run([args.debian_chroot, args.arch] + depends_of(debs))
    if r.returncode != 0:
        print("FAIL: the base system\n" + r.stderr)
        return 1
    work = tempfile.mkdtemp(prefix=f"halvex-pi-{args.arch}-")
    try:
        cmd = NAMESPACE + [sys.executable, os.path.abspath(__file__), "--inside", "--work", work,
                           "--tarball", r.stdout.split()[-1], "--arch", args.arch, "--sim", args.sim,
                           "--service-host", args.service_host, "--maker-host", args.maker_host]
        cmd += [a for d in debs for a in ("--deb", d)] + (["--desktop"] if args.desktop else [])
        return subprocess.run(cmd, timeout=900, preexec_fn=die_with_parent).returncode
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--arch", required=True)
    p.add_argument("--debs", help="the folder scripts/build-pi filled")
    p.add_argument("--debian-chroot")
    p.add_argument("--sim", required=True, help="the simulator, for this machine")
    p.add_argument("--service-host", required=True)
    p.add_argument("--maker-host", required=True)
    p.add_argument("--desktop", action="store_true", help="also show the desktop program's window")
    p.add_argument("--inside", action="store_true")
    p.add_argument("--work")
    p.add_argument("--tarball")
    p.add_argument("--deb", action="append", default=[])
    args = p.parse_args()
    return inside(args) if args.inside else outside(args)


if __name__ == "__main__":
    sys.exit(main())
