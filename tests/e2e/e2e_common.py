"""What the end-to-end drivers share: the program's own texts, what the user types, the six
request frames of one reading cycle, the controls' places, and the processes a run starts."""
import argparse
import json
import os
import subprocess

# The program's texts, the cycle's frames and the controls' places, shared with the C++ tests.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "program-data.json"),
          encoding="utf-8") as _f:
    PROGRAM_DATA = json.load(_f)

TITLE = PROGRAM_DATA["title"]
AGENT = PROGRAM_DATA["agent"]
TEXTS = PROGRAM_DATA["texts"]  # log lines and box texts by name, as in tests/support/programtexts.h
CPM = 1234
# What the user types: the user name and password need percent-encoding on the way out.
USER = "Mr Radex&co/1"
USER_ENCODED = "Mr%20Radex%26co%2F1"
PASSWORD = "p=ss ~w0rd?"
PASSWORD_ENCODED = "p%3Dss%20~w0rd%3F"

# The six request frames of one reading cycle.
CYCLE_FRAMES = PROGRAM_DATA["cycleFrames"]

# Client positions of the controls on their tab page (left, top, width, height).
_PLACES = PROGRAM_DATA["controlPlaces"]
CHECKBOX_UPLOAD = tuple(_PLACES["uploadSwitch"])
COMBO_PORT = tuple(_PLACES["portCombo"])
EDIT_USER = tuple(_PLACES["userEdit"])
EDIT_PASSWORD = tuple(_PLACES["passwordEdit"])
BUTTON_PERIOD = tuple(_PLACES["periodButton"])
BUTTON_CREDENTIALS = tuple(_PLACES["checkCredentialsButton"])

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
