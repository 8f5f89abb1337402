#!/usr/bin/env python3
"""The Windows installer under wine, in a fresh prefix: an older build installed, then this one
over it (upgrade), this one again (a second run), a silent uninstall that keeps the user's files,
and one told to remove them; after each step what is on disk and in the registry."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

PRODUCT = "Halvex - Radex ONE"
UNINSTALL = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\halvex-radex"
RUN = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
SKIP = 77
failures = []
passes = []


def check(ok, what, detail=""):
    print(("ok   " if ok else "FAIL ") + what + (f"\n       {detail}" if detail and not ok else ""), flush=True)
    (passes if ok else failures).append(what)
    return ok


class Prefix:
    def __init__(self, wine, work, fontconfig):
        self.wine = wine
        self.env = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "WINEPATH"):
            self.env.pop(name, None)
        self.env.update(WINEPREFIX=os.path.join(work, "prefix"), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=", FONTCONFIG_FILE=fontconfig)
        self.run("wineboot", "-i", timeout=240)
        user = os.path.join(self.env["WINEPREFIX"], "drive_c", "users")
        (self.user,) = [u for u in os.listdir(user) if u != "Public"]
        self.home = os.path.join(user, self.user)

    def run(self, *args, timeout=120):
        return subprocess.run([self.wine, *args], env=self.env, capture_output=True, text=True,
                              timeout=timeout)

    def wait_server(self):
        subprocess.run([os.path.join(os.path.dirname(self.wine), "wineserver"), "-w"], env=self.env,
                       capture_output=True, timeout=120)

    def reg(self, key, name):
        r = self.run("reg", "query", key, "/v", name)
        for line in r.stdout.splitlines():
            parts = line.strip().split("    ")
            if len(parts) >= 3 and parts[0] == name:
                return parts[2]
            if len(parts) == 2 and parts[0] == name:
                return ""
        return None

    def unix(self, *parts):
        return os.path.join(self.home, *parts)

    @property
    def install_dir(self):
        return self.unix("AppData", "Local", "Programs", PRODUCT)

    @property
    def shortcut(self):
        return self.unix("AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs", PRODUCT + ".lnk")

    @property
    def history_dir(self):
        return self.unix("AppData", "Local", "halvex-radex")


def wait_until(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.3)
    return condition()


def older_installer(args, work):
    """This build's content as version 1.01, with one file the newer build no longer has."""
    stage = os.path.join(work, "older")
    shutil.copytree(args.stage, stage)
    with open(os.path.join(stage, "retired-1.01.dll"), "wb") as f:
        f.write(b"MZ left by the older build")
    out = os.path.join(work, "halvex-radex-1.01-win64-setup.exe")
    subprocess.run([args.makensis, "-V1", "-DVERSION=1.01", f"-DSOURCE={stage}", f"-DICON={args.icon}",
                    f"-DOUTFILE={out}", args.nsi], check=True)
    return out


def installed_as(p, version, what):
    check(os.path.isfile(os.path.join(p.install_dir, "halvex-radex.exe")) and
          os.path.isfile(os.path.join(p.install_dir, "platforms", "qwindows.dll")),
          f"{what}: the program is in %LOCALAPPDATA%\\Programs\\{PRODUCT}", str(os.listdir(p.home)))
    check(os.path.isfile(p.shortcut), f"{what}: the Start-menu entry is there", p.shortcut)
    values = {n: p.reg(UNINSTALL, n) for n in ("DisplayName", "DisplayVersion", "Publisher",
                                               "UninstallString", "QuietUninstallString", "InstallLocation")}
    want_dir = f"C:\\users\\{p.user}\\AppData\\Local\\Programs\\{PRODUCT}"
    check(values["DisplayName"] == PRODUCT and values["DisplayVersion"] == version and
          values["Publisher"] == "Halvex - Radex ONE developers" and values["InstallLocation"] == want_dir and
          values["UninstallString"] == f'"{want_dir}\\uninstall.exe"' and
          values["QuietUninstallString"] == f'"{want_dir}\\uninstall.exe" /S',
          f"{what}: the per-user Uninstall key names {PRODUCT} {version}", str(values))
    check(p.reg(r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\halvex-radex", "DisplayName") is None,
          f"{what}: nothing for all users (HKLM)")


def uninstall(p, *options):
    # The uninstaller copies itself away and returns at once: wait for its work.
    r = p.run(os.path.join(p.install_dir, "uninstall.exe"), "/S", *options)
    done = wait_until(lambda: p.reg(UNINSTALL, "DisplayName") is None and
                      not os.path.exists(os.path.join(p.install_dir, "halvex-radex.exe")), 60)
    p.wait_server()
    return r.returncode == 0 and done


def user_files(p):
    with open(os.path.join(p.install_dir, "config.cfg"), "wb") as f:
        f.write(b"[MAIN]\r\nPORT=COM3\r\nuser=kept\r\npwd=HXW1:AAAA\r\n")
    os.makedirs(p.history_dir, exist_ok=True)
    with open(os.path.join(p.history_dir, "history-2026-12.csv"), "wb") as f:
        f.write(b"UTC,Local time,CPM,Dose rate uSv/h,Dose uSv,Outcome\n")
    p.run("reg", "add", RUN, "/v", PRODUCT, "/t", "REG_SZ", "/d",
          f'"C:\\users\\{p.user}\\AppData\\Local\\Programs\\{PRODUCT}\\halvex-radex.exe" --autostart', "/f")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--setup", required=True)
    ap.add_argument("--version", required=True)
    ap.add_argument("--stage", required=True, help="the unpacked folder the installer was made from")
    ap.add_argument("--nsi", required=True)
    ap.add_argument("--icon", required=True)
    ap.add_argument("--makensis", required=True)
    ap.add_argument("--fontconfig", required=True)
    args = ap.parse_args()
    wine = shutil.which("wine64") or ("/usr/lib/wine/wine64" if os.access("/usr/lib/wine/wine64", os.X_OK) else None)
    if not wine:
        print("skipped: needs wine64")
        return SKIP
    data = open(args.setup, "rb").read()
    utf16 = lambda t: t.encode("utf-16-le")  # noqa: E731
    check(all(utf16(t) in data for t in ("ProductVersion", args.version, "CompanyName",
                                          "Halvex - Radex ONE developers", "LegalCopyright")),
          "the installer's version information names the version, the publisher and the copyright")
    with tempfile.TemporaryDirectory() as work:
        p = Prefix(wine, work, args.fontconfig)
        r = p.run(older_installer(args, work), "/S")
        check(r.returncode == 0, "the older build installs silently without administrator rights", r.stderr)
        installed_as(p, "1.01", "older build")
        user_files(p)

        r = p.run(args.setup, "/S")
        check(r.returncode == 0, "this build installs over it", r.stderr)
        installed_as(p, args.version, "upgrade")
        check(not os.path.exists(os.path.join(p.install_dir, "retired-1.01.dll")),
              "the upgrade leaves no file of the older build")
        with open(os.path.join(p.install_dir, "config.cfg"), "rb") as f:
            check(b"user=kept" in f.read(), "the upgrade keeps config.cfg")

        r = p.run(args.setup, "/S")
        check(r.returncode == 0, "a second run of the installer succeeds", r.stderr)
        installed_as(p, args.version, "second run")
        links = [n for n in os.listdir(os.path.dirname(p.shortcut)) if n.startswith("Halvex")]
        check(links == [PRODUCT + ".lnk"], "still one Start-menu entry", str(links))

        check(p.reg(RUN, PRODUCT) is not None, "the Run value is there before uninstalling")
        check(uninstall(p), "the silent uninstall (/S) ends")
        left = sorted(os.listdir(p.install_dir)) if os.path.isdir(p.install_dir) else []
        check(left == ["config.cfg"], "the program's files are gone, config.cfg stays", str(left))
        check(os.path.isfile(os.path.join(p.history_dir, "history-2026-12.csv")), "the history stays")
        check(not os.path.exists(p.shortcut), "the Start-menu entry is gone")
        check(p.reg(RUN, PRODUCT) is None, "the \"Start with the session\" Run value is gone")
        check(p.reg(UNINSTALL, "DisplayName") is None, "the Uninstall key is gone")

        # Installed again, then removed with the user's files.
        p.run(args.setup, "/S")
        check(uninstall(p, "/REMOVEDATA"), "the uninstall told to remove the user's files ends")
        check(not os.path.exists(p.install_dir), "the folder goes, config.cfg with it",
              str(os.listdir(p.install_dir)) if os.path.exists(p.install_dir) else "")
        check(not os.path.exists(p.history_dir), "the history goes")
    print(f"{len(passes)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
