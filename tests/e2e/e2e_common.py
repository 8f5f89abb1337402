"""What the end-to-end drivers share: the program's own texts, what the user types, the six
request frames of one reading cycle, the controls' places, and the processes a run starts."""
import argparse
import os
import subprocess

TITLE = "Halvex - Radex ONE"
AGENT = "Radex ONE - Halvex interface by Zeltor"
CPM = 1234
# What the user types: the user name and password need percent-encoding on the way out.
USER = "Mr Radex&co/1"
USER_ENCODED = "Mr%20Radex%26co%2F1"
PASSWORD = "p=ss ~w0rd?"
PASSWORD_ENCODED = "p%3Dss%20~w0rd%3F"

# The six request frames of one reading cycle.
CYCLE_FRAMES = [
    "7B FF 20 00 06 00 01 00 00 00 5D 00 01 00 0C 00 F2 FF",
    "7B FF 20 00 06 00 02 00 00 00 5C 00 01 00 0C 00 F2 FF",
    "7B FF 20 00 06 00 03 00 00 00 5B 00 01 08 0C 00 F2 F7",
    "7B FF 20 00 06 00 04 00 00 00 5A 00 00 08 0C 00 F3 F7",
    "7B FF 20 00 06 00 05 00 00 00 59 00 01 00 0C 00 F2 FF",
    "7B FF 20 00 06 00 06 00 00 00 58 00 00 08 0C 00 F3 F7",
]

# Client positions of the controls on their tab page (left, top, width, height).
CHECKBOX_UPLOAD = (174, 48, 96, 19)
COMBO_PORT = (123, 11, 121, 21)
EDIT_USER = (6, 75, 102, 21)
EDIT_PASSWORD = (115, 75, 102, 21)
BUTTON_PERIOD = (223, 75, 22, 22)
BUTTON_CREDENTIALS = (250, 75, 22, 22)


class Processes:
    """Everything started here; stopped in reverse order at the end, whatever happened."""

    def __init__(self, grace_s=3):
        self.items = []
        self.grace_s = grace_s

    def start(self, name, cmd, **kw):
        p = subprocess.Popen(cmd, **kw)
        self.items.append((name, p))
        return p

    def stop_all(self):
        for name, p in reversed(self.items):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(self.grace_s)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait(self.grace_s)


def desktop_program_args():
    """The command line of the drivers that run the Linux desktop program in a namespace."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--sim", required=True)
    ap.add_argument("--service-host", required=True)
    ap.add_argument("--maker-host", required=True)
    ap.add_argument("--screenshots", required=True)
    ap.add_argument("--timeout", type=int, default=240)
    ap.add_argument("--inside", action="store_true")
    ap.add_argument("--work")
    args = ap.parse_args()
    args.passthrough = ["--exe", args.exe, "--sim", args.sim, "--service-host", args.service_host,
                        "--maker-host", args.maker_host, "--screenshots", args.screenshots]
    return args


def config_text(folder):
    """The program's config.cfg in that folder as text; empty while there is none."""
    path = os.path.join(folder, "config.cfg")
    return open(path, encoding="utf-8", errors="replace").read() if os.path.exists(path) else ""


def main_section_values(text):
    """The keys of the settings file's [Main] section, lower-cased, with their values as written."""
    vals, section = {}, None
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            section = line[1:-1].upper()
        elif "=" in line and section == "MAIN":
            k, v = line.split("=", 1)
            vals[k.strip().lower()] = v
    return vals
