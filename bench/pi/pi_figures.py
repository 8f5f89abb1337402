#!/usr/bin/env python3
"""The Raspberry Pi packages' figures, measured in one run:

- resident memory of the arm64 station under qemu-user against the amd64 station, side by side,
  each reading its own simulated Radex ONE and submitting through one loopback stand-in (the
  figure under emulation includes qemu's own memory: an upper bound for a real Pi);
- each package's installed size and its closure on a fresh Debian of its architecture (what
  `apt-get install` would add to mmdebstrap's `apt` variant: packages and MiB, with and without
  Recommends), against the single package of an earlier commit.

Run as root (the base systems keep their files' owners and device nodes).
"""
import argparse
import glob
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from e2e_common import Processes  # noqa: E402
from e2e_test import Simulator  # noqa: E402
from standin import StandIn  # noqa: E402


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def resident_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        m = re.search(r"^VmRSS:\s+(\d+) kB", f.read(), re.M)
    return int(m.group(1)) / 1024 if m else None


def memory(args, work):
    root = os.path.join(work, "arm64")
    os.makedirs(root)
    subprocess.run(["tar", "-xf", args.arm64_tarball, "-C", root], check=True)
    subprocess.run(["dpkg-deb", "-x", args.arm64_station, root], check=True)
    amd64 = os.path.join(work, "amd64")
    subprocess.run(["dpkg-deb", "-x", args.amd64_station, amd64], check=True)
    procs = Processes()
    standin = StandIn(args.service_host, args.maker_host).start()
    stations = {}
    try:
        for name, exe, prefix in (("amd64", os.path.join(amd64, "usr/bin/halvex-radex-station"), None),
                                  ("arm64 (qemu)", os.path.join(root, "usr/bin/halvex-radex-station"), root)):
            folder = os.path.join(work, name.split()[0])
            os.makedirs(os.path.join(folder, "state"), exist_ok=True)
            # Each simulator offers its port in a runtime folder of its own.
            os.makedirs(os.path.join(folder, "runtime"), mode=0o700)
            os.environ["XDG_RUNTIME_DIR"] = os.path.join(folder, "runtime")
            sim = Simulator(procs, args.sim, 120)
            config = os.path.join(folder, "config.cfg")
            with open(config, "w") as f:
                f.write(f"[MAIN]\r\nPORT={sim.pty}\r\nuser=bench\r\npwd=bench\r\ninterval=30\r\n")
            env = dict(os.environ, http_proxy=f"http://127.0.0.1:{standin.port}",
                       STATE_DIRECTORY=os.path.join(folder, "state"))
            if prefix:
                env["QEMU_LD_PREFIX"] = prefix
            stations[name] = procs.start(name, [exe, "--config", config], env=env,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while len(standin.submissions()) < 2 and time.monotonic() < deadline:
            time.sleep(0.2)
        if len(standin.submissions()) < 2:
            raise RuntimeError("the stations did not submit")
        samples = {n: [] for n in stations}
        end = time.monotonic() + args.seconds
        while time.monotonic() < end:
            for n, p in stations.items():
                if p.poll() is not None:
                    raise RuntimeError(f"the {n} station ended")
                samples[n].append(resident_mib(p.pid))
            time.sleep(1)
    finally:
        procs.stop_all()
        standin.stop()
    med = {n: statistics.median(v) for n, v in samples.items()}
    print(f"station resident memory, median of {len(samples['amd64'])} samples over {args.seconds} s "
          f"at a 30 s period ({len(standin.submissions())} submissions):")
    for n, v in med.items():
        print(f"  {n:14} {v:6.1f} MiB")
    print(f"  ratio arm64 under qemu / amd64: {med['arm64 (qemu)'] / med['amd64']:.2f}")


def closure(base_tarball, arch, debs, work, recommends):
    """Packages and MiB `apt-get install ./debs` would add to the base, by this machine's apt on
    the base's dpkg status and apt sources."""
    root = os.path.join(work, f"base-{arch}")
    if not os.path.isdir(root):
        os.makedirs(root)
        subprocess.run(["tar", "-xf", base_tarball, "-C", root, "./etc/apt", "./var/lib/dpkg", "./var/lib/apt",
                        "./var/cache/apt"], check=True)
        os.makedirs(os.path.join(root, "var/lib/apt/lists/partial"), exist_ok=True)
    opts = ["-o", f"Dir={root}/", "-o", f"Dir::State::status={root}/var/lib/dpkg/status",
            "-o", f"APT::Architecture={arch}", "-o", f"APT::Architectures={arch}",
            "-o", "Dir::Etc::TrustedParts=/etc/apt/trusted.gpg.d/", "-o", "Debug::NoLocking=1"]
    if not os.path.exists(os.path.join(root, ".updated")):
        r = run(["apt-get"] + opts + ["update"])
        if r.returncode != 0:
            raise RuntimeError(r.stderr)
        open(os.path.join(root, ".updated"), "w").close()
    r = run(["apt-get"] + opts + ["install", "-s", "-o", f"APT::Install-Recommends={str(recommends).lower()}",
                                 ] + [os.path.abspath(d) for d in debs])
    names = re.findall(r"^Inst (\S+) ", r.stdout, re.M)
    if r.returncode != 0 or not names:
        raise RuntimeError(r.stdout + r.stderr)
    kib = 0
    others = [n for n in names if not n.startswith("halvex-radex")]
    show = run(["apt-cache"] + opts + ["show", "--no-all-versions"] + others).stdout
    kib += sum(int(k) for k in re.findall(r"^Installed-Size: (\d+)", show, re.M))
    for deb in debs:
        kib += int(run(["dpkg-deb", "-f", deb, "Installed-Size"]).stdout or 0)
    return len(names), kib / 1024


def sizes(args, work):
    # The desktop package comes with the station's: its closure is the two together.
    rows = [("amd64", "halvex-radex (single, earlier)", [args.old_deb])]
    for arch, folder in (("amd64", args.amd64_debs), ("arm64", args.arm64_debs), ("armhf", args.armhf_debs)):
        station = glob.glob(os.path.join(folder, f"halvex-radex-station_*_{arch}.deb"))
        desktop = glob.glob(os.path.join(folder, f"halvex-radex_*_{arch}.deb"))
        rows += [(arch, "halvex-radex-station", station), (arch, "halvex-radex (+ station)", desktop + station)]
    print("installed size and closure on a fresh Debian 12 of that architecture (mmdebstrap's apt variant):")
    print(f"  {'arch':6} {'package':34} {'own KiB':>8} {'closure':>22} {'without Recommends':>22}")
    for arch, name, debs in rows:
        base = {"amd64": args.amd64_base, "arm64": args.arm64_base, "armhf": args.armhf_base}[arch]
        own = int(run(["dpkg-deb", "-f", debs[0], "Installed-Size"]).stdout)
        n, mib = closure(base, arch, debs, work, True)
        n2, mib2 = closure(base, arch, debs, work, False)
        print(f"  {arch:6} {name:34} {own:8d} {n:4d} packages {mib:6.1f} MiB {n2:4d} packages {mib2:6.1f} MiB")


def main():
    p = argparse.ArgumentParser()
    for opt in ("--amd64-debs", "--arm64-debs", "--armhf-debs", "--old-deb", "--amd64-base", "--arm64-base",
                "--armhf-base", "--arm64-tarball", "--sim", "--service-host", "--maker-host"):
        p.add_argument(opt, required=True)
    p.add_argument("--seconds", type=int, default=120)
    args = p.parse_args()
    args.amd64_station = glob.glob(os.path.join(args.amd64_debs, "halvex-radex-station_*_amd64.deb"))[0]
    args.arm64_station = glob.glob(os.path.join(args.arm64_debs, "halvex-radex-station_*_arm64.deb"))[0]
    work = tempfile.mkdtemp(prefix="halvex-pi-bench-")
    try:
        sizes(args, work)
        print()
        memory(args, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
