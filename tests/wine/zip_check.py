#!/usr/bin/env python3
"""Unpacks the Windows zip and checks what a user gets: the files, that every DLL a file imports
is either in the folder or part of Windows, that nothing in the folder is left unused, that the
program is a GUI program with its icon and version in its resources, and that all is stripped."""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import zipfile

OBJDUMP = "x86_64-w64-mingw32-objdump"
# What Windows itself has: the DLLs wine provides stand for them.
WINE_DLLS = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
# Loaded by Qt by name, not imported: the one platform plugin.
PLUGINS = {"platforms/qwindows.dll"}

failures = []


def check(ok, what, detail=""):
    print(("ok   " if ok else "FAIL ") + what + (f"\n       {detail}" if detail and not ok else ""))
    if not ok:
        failures.append(what)
    return ok


def objdump(*args):
    return subprocess.run([OBJDUMP, *args], capture_output=True, text=True, check=True).stdout


def imports(path):
    return {m.lower() for m in re.findall(r"DLL Name: (\S+)", objdump("-p", path))}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zip", required=True)
    ap.add_argument("--version", required=True)
    ap.add_argument("--cpack", help="pack the zip first, in the zip's folder")
    args = ap.parse_args()
    if args.cpack:
        packed = subprocess.run([args.cpack, "-G", "ZIP"], cwd=os.path.dirname(args.zip),
                                capture_output=True, text=True)
        if not check(packed.returncode == 0, "cpack packs the zip", packed.stdout + packed.stderr):
            return 1

    name = f"halvex-radex-{args.version}-win64"
    check(os.path.basename(args.zip) == name + ".zip", f"the archive is called {name}.zip", args.zip)
    system = {n.lower() for n in os.listdir(WINE_DLLS)}
    with tempfile.TemporaryDirectory() as tmp:
        with zipfile.ZipFile(args.zip) as z:
            z.extractall(tmp)
            tops = {n.split("/")[0] for n in z.namelist()}
        check(tops == {name}, f"everything is inside one folder {name}/", f"{sorted(tops)}")
        root = os.path.join(tmp, name)
        files = set()
        for dirpath, _, names in os.walk(root):
            for n in names:
                files.add(os.path.relpath(os.path.join(dirpath, n), root).replace(os.sep, "/"))
        binaries = sorted(f for f in files if f.lower().endswith((".exe", ".dll")))
        others = sorted(set(files) - set(binaries))
        check(others == ["LICENSE", "README.md"], "beside the binaries only README.md and LICENSE",
              f"{others}")
        check("config.cfg" not in files, "no config.cfg is shipped: the program makes it beside itself")
        check("halvex-radex.exe" in files, "halvex-radex.exe is at the folder's root", f"{binaries}")
        if "halvex-radex.exe" not in files:
            return 1

        # Walk the imports from the program and the plugin: every DLL reached must be in the
        # folder (beside the program) or be Windows' own, and every DLL shipped must be reached.
        shipped = {f.lower(): f for f in binaries if "/" not in f}
        reached, missing, todo = set(), set(), ["halvex-radex.exe", *sorted(PLUGINS)]
        while todo:
            f = todo.pop()
            for dll in imports(os.path.join(root, f)):
                if dll in shipped:
                    if dll not in reached:
                        reached.add(dll)
                        todo.append(shipped[dll])
                elif dll not in system and not dll.startswith("api-ms-win-"):
                    missing.add(dll)
        check(not missing, "every DLL the program and its plugin import is in the folder or Windows'",
              f"missing {sorted(missing)}")
        unused = sorted(set(shipped) - reached - {"halvex-radex.exe"})
        check(not unused, "no DLL in the folder goes unused", f"unused {unused}")
        extra_plugins = sorted(f for f in binaries if "/" in f and f not in PLUGINS)
        check(all(p in files for p in PLUGINS) and not extra_plugins,
              "the plugins are exactly the Windows platform plugin",
              f"missing {sorted(PLUGINS - files)}, extra {extra_plugins}")

        header = objdump("-p", os.path.join(root, "halvex-radex.exe"))
        check(re.search(r"^Subsystem\s+00000002", header, re.M) is not None,
              "halvex-radex.exe is a GUI-subsystem program (no console window)",
              re.search(r"^Subsystem.*$", header, re.M).group(0) if "Subsystem" in header else "")
        data = open(os.path.join(root, "halvex-radex.exe"), "rb").read()
        utf16 = lambda s: s.encode("utf-16-le")  # noqa: E731
        check(utf16("FileVersion") in data and utf16(args.version) in data
              and utf16("halvex-radex.exe") in data,
              f"its version information names the file and version {args.version}")
        check(utf16("LegalCopyright") in data and utf16("Halvex - Radex ONE developers") in data,
              "its version information holds the copyright and the publisher")
        sections = objdump("-h", os.path.join(root, "halvex-radex.exe"))
        check(".rsrc" in sections and data.count(b"\x89PNG\r\n\x1a\n") >= 6,
              "its resources hold the program icon (six sizes)")
        debug = [f for f in binaries if ".debug_" in objdump("-h", os.path.join(root, f))]
        check(not debug, "every binary is stripped", f"with debug sections: {debug}")
        size = sum(os.path.getsize(os.path.join(root, f)) for f in files)
        print(f"info the folder weighs {size / 1e6:.1f} MB unpacked, the zip "
              f"{os.path.getsize(args.zip) / 1e6:.1f} MB")
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
