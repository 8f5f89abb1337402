#!/usr/bin/env python3
"""The history files as a CSV reader sees them: Python's csv module, no help from the program."""
import csv
import datetime
import os
import subprocess
import sys
import tempfile

HEADER = ["UTC", "Local time", "CPM", "Dose rate uSv/h", "Dose uSv", "Outcome"]
OUTCOMES = {"submitted", "confirmed", "refused", "failed", "not submitted"}
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def rows_of(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.reader(f))


def reading(row):
    """The row's values, or None for a row a reader must skip."""
    if len(row) != 6 or row[5] not in OUTCOMES:
        return None
    try:
        utc = datetime.datetime.strptime(row[0], "%Y-%m-%dT%H:%M:%SZ")
        datetime.datetime.strptime(row[1], "%Y-%m-%d %H:%M:%S")
        cpm = int(row[2]) if row[2] else None
        rate = float(row[3]) if row[3] else None
        dose = float(row[4]) if row[4] else None
    except ValueError:
        return None
    return utc, cpm, rate, dose, row[5]


def main():
    writer = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([writer, folder], check=True, stdout=subprocess.DEVNULL)
        names = sorted(os.listdir(folder))
        check(names == ["history-2026-01.csv", "history-2026-02.csv"], f"one file per month: {names}")
        jan = rows_of(os.path.join(folder, "history-2026-01.csv"))
        feb = rows_of(os.path.join(folder, "history-2026-02.csv"))
        check(jan[0] == HEADER and feb[0] == HEADER, "each file starts with the header")

        jan_values = [reading(r) for r in jan[1:]]
        check(all(v is not None for v in jan_values), "every January row reads")
        check(jan_values[0][1:] == (25, 0.15, 12.34, "submitted"), f"values: {jan_values[0]}")
        check(jan_values[0][0] == datetime.datetime(2026, 1, 31, 23, 59, 0), "UTC time")
        # Outcomes come later, with the reading's time and no values.
        check([(v[0].second, v[1], v[4]) for v in jan_values[1:]]
              == [(0, None, "confirmed"), (30, 26, "submitted"), (30, None, "refused")],
              f"outcome rows: {jan_values[1:]}")

        feb_values = [reading(r) for r in feb[1:]]
        check(feb_values[0][1:] == (27, 0.0, 42949672.95, "not submitted"),
              f"the month's first row, dose at its 32-bit limit: {feb_values[0]}")
        # The cut line is a row of its own that a reader skips; the next run's rows are whole.
        check(feb_values[1] is None and feb[2][:2] == ["2026-02-01T00:00:30Z", "2026-02-01 01:00:30"],
              f"the cut row stands alone: {feb[2]}")
        check(feb_values[2][1:] == (28, 0.09, 0.1, "submitted") and feb_values[3][4] == "failed",
              f"the next run's rows: {feb_values[2:]}")
        check(len(feb) == 5, f"February rows: {len(feb)}")
    print(f"{len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
