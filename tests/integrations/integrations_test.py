#!/usr/bin/env python3
"""The station end to end with MQTT and metrics on, against a real mosquitto and Prometheus.

Outside: re-runs itself in a private mount and PID namespace (root; else exit 77, skipped).
Inside: the simulator over /dev/ttyS0, the stand-in service, mosquitto with a password file
(and once with TLS and a CA made here by openssl), a persistent-session subscriber that keeps
every arrival, Prometheus scraping the metrics endpoint.
"""
import argparse
import csv
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from e2e_common import CPM, PASSWORD, USER, Processes  # noqa: E402
from e2e_test import NAMESPACE, Simulator, die_with_parent, private_lock_folder  # noqa: E402
from standin import StandIn  # noqa: E402
from station_test import Station, bind_port, check, failures, wait_for  # noqa: E402

SKIP = 77
BROKER_USER, BROKER_PASSWORD = "station", "br0ker pass"
PREFIX = "halvex-radex/ttys0"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Broker:
    """mosquitto on a loopback port with a password file; its sessions kept over a restart."""

    def __init__(self, procs, work, port=None, tls=None):
        self.procs, self.port, self.folder = procs, port or free_port(), tempfile.mkdtemp(dir=work)
        pw = os.path.join(self.folder, "passwd")
        open(pw, "w").close()
        subprocess.run(["mosquitto_passwd", "-b", pw, BROKER_USER, BROKER_PASSWORD], check=True)
        subprocess.run(["mosquitto_passwd", "-b", pw, "watcher", "watch"], check=True)
        os.chmod(pw, 0o600)
        self.conf = os.path.join(self.folder, "mosquitto.conf")
        with open(self.conf, "w") as f:
            f.write(f"listener {self.port} 127.0.0.1\nallow_anonymous false\npassword_file {pw}\n"
                    f"persistence true\npersistence_location {self.folder}/\nautosave_interval 1\n"
                    "log_dest stderr\nuser root\n")
            if tls:
                f.write(f"cafile {tls['ca']}\ncertfile {tls['cert']}\nkeyfile {tls['key']}\n")
        self.proc = None
        self.start()

    def start(self):
        self.log = open(os.path.join(self.folder, "log"), "a")
        self.proc = self.procs.start("mosquitto", ["mosquitto", "-c", self.conf],
                                     stdout=self.log, stderr=subprocess.STDOUT)
        wait_for("the broker's port", lambda: self._listening(), 10)

    def _listening(self):
        try:
            socket.create_connection(("127.0.0.1", self.port), 0.2).close()
            return True
        except OSError:
            return False

    def stop(self):
        self.procs.items.remove(("mosquitto", self.proc))
        self.proc.terminate()
        self.proc.wait(5)


class Subscriber:
    """A persistent session (clean session off, QoS 1) that keeps every message, in order."""

    def __init__(self, procs, port, topics, client_id="counter", extra=()):
        self.procs, self.port, self.topics, self.id, self.extra = procs, port, topics, client_id, extra
        self.messages = []
        self.lock = threading.Lock()
        self.start()

    def start(self):
        cmd = ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(self.port), "-u", "watcher", "-P", "watch",
               "-q", "1", "-c", "-i", self.id, "-F", "%t\t%r\t%p", *self.extra]
        for t in self.topics:
            cmd += ["-t", t]
        self.proc = self.procs.start("mosquitto_sub", cmd, stdout=subprocess.PIPE, text=True, bufsize=1)
        threading.Thread(target=self._read, args=(self.proc,), daemon=True).start()
        time.sleep(0.3)

    def _read(self, proc):
        for line in proc.stdout:
            topic, retained, payload = line.rstrip("\n").split("\t", 2)
            with self.lock:
                self.messages.append((topic, retained == "1", payload))

    def on(self, topic):
        with self.lock:
            return [m for m in self.messages if m[0] == topic]


def retained(port, topics, count):
    """The retained messages of the topics, as a new subscriber gets them."""
    cmd = ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(port), "-u", "watcher", "-P", "watch",
           "-C", str(count), "-W", "5", "-F", "%t\t%p"]
    for t in topics:
        cmd += ["-t", t]
    r = subprocess.run(cmd, capture_output=True, text=True)
    return dict(l.split("\t", 1) for l in r.stdout.splitlines() if "\t" in l)


def history_readings(state):
    rows = []
    for name in sorted(os.listdir(state)):
        if name.startswith("history-") and name.endswith(".csv"):
            with open(os.path.join(state, name), newline="") as f:
                for row in csv.reader(f):
                    if len(row) >= 6 and row[2] and row[0] != "UTC":
                        rows.append((row[0], int(row[2])))
    return rows


def write_config(folder, broker_port, metrics_port, interval=2, mqtt_extra="", password=BROKER_PASSWORD):
    path = os.path.join(folder, "config.cfg")
    with open(path, "w") as f:
        f.write(f"[MAIN]\r\nPORT=ttyS0\r\nuser={USER}\r\npwd={PASSWORD}\r\ninterval={interval}\r\n"
                f"[MQTT]\r\nenabled=1\r\nhost=127.0.0.1\r\nport={broker_port}\r\nuser={BROKER_USER}\r\n"
                f"password={password}\r\n{mqtt_extra}"
                f"[METRICS]\r\nenabled=1\r\nport={metrics_port}\r\n")
    return path


def metrics_text(port):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=5) as r:
        return r.read().decode()


def status_of(url, method="GET"):
    try:
        with urllib.request.urlopen(urllib.request.Request(url, method=method), timeout=5) as r:
            return r.status
    except urllib.error.HTTPError as e:
        return e.code


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))


def reading_gaps(state, since):
    times = [t for t, _ in history_readings(state) if t >= since]
    secs = [time.mktime(time.strptime(t, "%Y-%m-%dT%H:%M:%SZ")) for t in times]
    return [b - a for a, b in zip(secs, secs[1:])]


def outage_and_metrics(args, work, procs, standin):
    """Readings made while the broker is away arrive after it is back, each once, in order."""
    sim = Simulator(procs, args.sim, CPM)
    bind_port(sim.pty)
    broker = Broker(procs, work)
    sub = Subscriber(procs, broker.port, [PREFIX + "/readings", PREFIX + "/status"])
    metrics_port = free_port()
    state = os.path.join(work, "state-outage")
    st = Station(args.exe, write_config(work, broker.port, metrics_port), standin.port, state)
    st.wait_line("[INFO] MQTT: connected to the broker at", 1, 10)
    st.wait_line("[INFO] Metrics: serving http://127.0.0.1:", 1, 10)
    wait_for("three readings on the broker", lambda: len(sub.on(PREFIX + "/readings")) >= 3, 20)

    kept = retained(broker.port, [PREFIX + "/state", PREFIX + "/status", "homeassistant/#",
                                  PREFIX + "/alarm/#"], 15)
    st_json = json.loads(kept.get(PREFIX + "/state", "{}"))
    check(set(st_json) == {"time", "cpm", "dose_rate_usv_h", "dose_usv", "outcome"} and st_json["cpm"] == CPM
          and st_json["time"].endswith("Z"), "the retained state: time in UTC with Z, cpm, dose rate, dose, outcome",
          str(st_json))
    check(kept.get(PREFIX + "/status") == "online", "availability: online, retained", str(kept.get(PREFIX + "/status")))
    configs = {t: json.loads(p) for t, p in kept.items() if t.startswith("homeassistant/")}
    by_key = {t.split("/")[-2]: c for t, c in configs.items()}
    alarms = ("silent", "unconfirmed", "frozen", "threshold")
    check(set(by_key) == {"cpm", "dose_rate", "dose", "outcome", "status"} | {"alarm_" + a for a in alarms},
          "discovery configs for CPM, dose rate, dose, outcome, availability and the four health checks",
          " ".join(sorted(configs)))
    check(all(by_key.get("alarm_" + a, {}).get("device_class") == "problem"
              and kept.get(PREFIX + "/alarm/" + a) == "OFF" for a in alarms),
          "each health check a problem sensor, retained OFF while the station is healthy",
          str({a: kept.get(PREFIX + "/alarm/" + a) for a in alarms}))
    check(by_key.get("cpm", {}).get("state_class") == "measurement"
          and by_key.get("dose_rate", {}).get("unit_of_measurement") == "µSv/h"
          and by_key.get("dose_rate", {}).get("state_class") == "measurement"
          and "device_class" not in by_key.get("dose_rate", {})
          and by_key.get("dose", {}).get("state_class") == "total_increasing",
          "state classes and the dose rate's unit, no device class for it", json.dumps(by_key)[:600])
    devices = {json.dumps(c.get("device"), sort_keys=True) for c in configs.values()}
    device = configs and next(iter(configs.values())).get("device", {})
    check(len(devices) == 1 and device.get("model") == "Radex ONE" and device.get("identifiers")
          and device.get("sw_version") == "1.9" and device.get("serial_number") == "210415-0915-000042"
          and device.get("name"),
          "one device block with name, model, identifiers, the dosimeter's serial number and firmware",
          str(devices))

    # Prometheus scrapes the endpoint; its query API gives back the last reading.
    prom = None
    if args.prometheus:
        prom_port = free_port()
        pconf = os.path.join(work, "prometheus.yml")
        with open(pconf, "w") as f:
            f.write("global:\n  scrape_interval: 1s\nscrape_configs:\n  - job_name: radex\n"
                    f"    static_configs:\n      - targets: ['127.0.0.1:{metrics_port}']\n")
        prom = procs.start("prometheus", [args.prometheus, f"--config.file={pconf}",
                                          f"--storage.tsdb.path={work}/tsdb",
                                          f"--web.listen-address=127.0.0.1:{prom_port}"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def query(expr):
            url = f"http://127.0.0.1:{prom_port}/api/v1/query?" + urllib.parse.urlencode({"query": expr})
            try:
                with urllib.request.urlopen(url, timeout=3) as r:
                    res = json.load(r)["data"]["result"]
                    return res and res[0]["value"][1]
            except OSError:
                return None
        wait_for("Prometheus to have the CPM", lambda: query("halvex_radex_cpm"), 30)
        last = history_readings(state)[-1]
        check(query("halvex_radex_cpm") == str(last[1]), "Prometheus's CPM is the last reading's",
              f"{query('halvex_radex_cpm')} vs {last}")
        dose_rate = query("halvex_radex_dose_rate_microsieverts_per_hour")
        check(dose_rate is not None and float(dose_rate) > 0, "and it has the dose rate", str(dose_rate))
        check(query('halvex_radex_submissions_total{outcome="confirmed"}') not in (None, "0"),
              "and the confirmed submissions counted", "")
    else:
        check(False, "Prometheus is installed (scripts/setup)")
    text = metrics_text(metrics_port)
    if args.promtool:
        r = subprocess.run([args.promtool, "check", "metrics"], input=text, capture_output=True, text=True)
        check(r.returncode == 0 and not r.stdout.strip() and not r.stderr.strip(),
              "promtool check metrics reports nothing", r.stdout + r.stderr)
    check('halvex_radex_device_info{serial="210415-0915-000042",firmware="1.9"} 1' in text,
          "the dosimeter's serial number and firmware as labels", text[-400:])
    check('halvex_radex_build_info{version="v1.02"} 1' in text and "halvex_radex_device_answered 1" in text,
          "build info and the device's answer in the exposition", text)
    base = f"http://127.0.0.1:{metrics_port}"
    check(status_of(base + "/") == 404 and status_of(base + "/metricsx") == 404, "other paths: 404")
    check(status_of(base + "/metrics", "POST") == 405 and status_of(base + "/metrics", "DELETE") == 405,
          "other methods: 405")

    # The hostile client: idle connections, slow headers, a huge request, while readings go on.
    rss_before = rss_kib(st.proc.pid)
    since = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
    idle = []
    for _ in range(40):
        try:
            idle.append(socket.create_connection(("127.0.0.1", metrics_port), 1))
        except OSError:
            pass
    slow = socket.create_connection(("127.0.0.1", metrics_port), 1)
    huge_status = None
    try:
        h = socket.create_connection(("127.0.0.1", metrics_port), 2)
        h.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * 200000 + b"\r\n\r\n")
        huge_status = h.recv(100)
        h.close()
    except OSError as e:
        huge_status = str(e).encode()
    # Headers a byte at a time for six seconds, new slow connections as the old ones are closed.
    header = b"GET /metrics HTTP/1.1\r\nX-Slow: " + b"s" * 64
    end, i = time.monotonic() + 6, 0
    while time.monotonic() < end:
        try:
            slow.send(header[i % len(header):i % len(header) + 1])
        except OSError:
            slow.close()
            try:
                slow = socket.create_connection(("127.0.0.1", metrics_port), 1)
            except OSError:
                pass
        i += 1
        time.sleep(0.2)
    gaps = reading_gaps(state, since)
    check(len(gaps) >= 2 and max(gaps) <= 3, "readings keep their 2 s period under the hostile client",
          f"gaps {gaps} since {since}, last readings {history_readings(state)[-3:]}")
    rss_after = rss_kib(st.proc.pid)
    check(rss_after - rss_before < 2048, "the station's memory stays within 2 MiB under it",
          f"{rss_before} -> {rss_after} KiB")
    check(huge_status is not None and not huge_status.startswith(b"HTTP/1.1 200"),
          "a huge request is not served", repr(huge_status[:40] if huge_status else huge_status))
    for s in idle + [slow]:
        s.close()

    # The outage: the broker away for several periods, then back on the same port.
    before = len(history_readings(state))
    subs_before = len(standin.submissions())
    broker.stop()
    st.wait_line("[ERROR] MQTT: lost the connection to the broker at", 1, 10)
    wait_for("five readings in the outage", lambda: len(history_readings(state)) >= before + 5, 30)
    lost_lines = sum("MQTT: lost the connection" in l for l in st.output())
    subs_in_outage = len(standin.submissions()) - subs_before
    broker.start()
    sub.proc.terminate()
    sub.start()  # the same session: what arrived while it was away is kept for it
    st.wait_line("[INFO] MQTT: connected to the broker at", 2, 90)
    made = history_readings(state)
    wait_for("every reading of the history on the broker",
             lambda: len(sub.on(PREFIX + "/readings")) >= len(made), 30)
    time.sleep(1.5)
    made = history_readings(state)
    got = [(json.loads(p)["time"], json.loads(p)["cpm"]) for _, _, p in sub.on(PREFIX + "/readings")]
    check(got[:len(made)] == made[:len(got)] and len(got) in (len(made), len(made) - 1),
          f"every reading of the history arrived once, in order, with its time stamp ({len(got)} of {len(made)})",
          f"missing {sorted(set(made) - set(got))[:5]} duplicated {[g for g in got if got.count(g) > 1][:5]}")
    check(lost_lines == 1 and sum("MQTT: lost the connection" in l for l in st.output()) == 1,
          "one log line for the broker going, not one per period")
    check(st.proc.poll() is None and subs_in_outage >= 3, "the submissions went on through the outage",
          str(subs_in_outage))

    # kill -9: the last will says offline.
    cursor_before_kill = open(os.path.join(state, "mqtt-cursor")).read().split("\n")
    os.kill(st.proc.pid, signal.SIGKILL)
    st.proc.wait(5)
    wait_for("offline from the last will", lambda: sub.on(PREFIX + "/status")[-1:] == [(PREFIX + "/status", False, "offline")]
             or retained(broker.port, [PREFIX + "/status"], 1).get(PREFIX + "/status") == "offline", 20)
    check(True, "kill -9: the last will makes the station offline")
    # Its next start takes up from the cursor: nothing again, nothing missing.
    made_before = history_readings(state)
    st2 = Station(args.exe, write_config(work, broker.port, metrics_port), standin.port, state)
    st2.wait_line("[INFO] MQTT: connected to the broker at", 1, 10)
    time.sleep(3)
    st2.proc.send_signal(signal.SIGTERM)
    st2.wait_exit(5)
    time.sleep(1)
    made = history_readings(state)
    got = [(json.loads(p)["time"], json.loads(p)["cpm"]) for _, _, p in sub.on(PREFIX + "/readings")]
    # QoS 1: what was in flight at the kill may come twice (sent, its PUBACK not yet kept). The
    # acknowledgements are taken between reading cycles, so that is the last cycle's reading or two.
    dups = [g for i, g in enumerate(got) if g in got[:i]]
    check([g for i, g in enumerate(got) if g not in got[:i]] == made and len(made) > len(made_before)
          and len(dups) <= 2 and set(dups) <= set(made_before[-2:]),
          "after a restart from the cursor: every reading, in order; only the last cycle's again",
          f"{len(got)} arrived, {len(made)} made; duplicates {dups}; "
          f"cursor at the kill {cursor_before_kill[3:4]}, made before {made_before[-2:]}\n       "
          + "\n       ".join(l for l in st.output() + st2.output() if "MQTT" in l))
    check(sub.on(PREFIX + "/status")[-1][2] == "offline", "a clean stop says offline too")
    sim.proc.terminate()
    sim.proc.wait(3)
    procs.items.remove(("radex-sim", sim.proc))
    if prom:
        prom.terminate()
    broker.stop()


class NeverAcks:
    """Answers CONNACK and reads the rest without answering: a broker that never acknowledges."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.connects = 0
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            self.connects += 1
            threading.Thread(target=self._client, args=(c,), daemon=True).start()

    def _client(self, c):
        try:
            c.recv(4096)
            c.sendall(b"\x20\x02\x00\x00")
            while c.recv(4096):
                pass
        except OSError:
            pass


def make_tls(work, name):
    folder = tempfile.mkdtemp(dir=work)
    run = lambda *a: subprocess.run(list(a), cwd=folder, check=True, capture_output=True)  # noqa: E731
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Test CA",
        "-keyout", "ca.key", "-out", "ca.crt")
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={name}", "-keyout", "server.key",
        "-out", "server.csr")
    with open(os.path.join(folder, "ext"), "w") as f:
        f.write(f"subjectAltName={'IP' if name[0].isdigit() else 'DNS'}:{name}\n")
    run("openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
        "-days", "2", "-extfile", "ext", "-out", "server.crt")
    return {"ca": os.path.join(folder, "ca.crt"), "cert": os.path.join(folder, "server.crt"),
            "key": os.path.join(folder, "server.key")}


def faults(args, work, procs, standin):
    """Each fault: one log line while it lasts, retries, and the readings and submissions go on."""
    sim = Simulator(procs, args.sim, CPM)
    bind_port(sim.pty)
    tls_ok = make_tls(work, "127.0.0.1")
    tls_wrong = make_tls(work, "wrong.example")
    never = NeverAcks()
    in_use = socket.socket()
    in_use.bind(("127.0.0.1", 0))
    in_use.listen(1)
    cases = [
        ("broker down at start", free_port(), "", None, BROKER_PASSWORD,
         "[ERROR] MQTT: cannot reach the broker at"),
        ("wrong password", None, "", None, "not the password", "[ERROR] MQTT: the broker at"),
        ("never acknowledges", never.port, "", None, BROKER_PASSWORD, "does not acknowledge the readings"),
        ("TLS name mismatch", None, "tls=1\r\ncafile={ca}\r\n", tls_wrong, BROKER_PASSWORD,
         "certificate verify failed"),
    ]
    for name, port, extra, tls, password, line in cases:
        broker = Broker(procs, work, tls=tls) if port is None else None
        state = os.path.join(work, "state-" + name.replace(" ", "-"))
        config = write_config(work, port or broker.port, in_use.getsockname()[1],
                              mqtt_extra=extra.format(ca=tls["ca"]) if tls else "", password=password)
        st = Station(args.exe, config, standin.port, state)
        subs_before = len(standin.submissions())
        st.wait_line(line, 1, 60)
        time.sleep(6)
        out = st.output()
        mqtt_lines = [l for l in out if "MQTT:" in l]
        check(sum(line in l for l in out) == 1 and len(mqtt_lines) <= 2,
              f"{name}: one log line for the state, not one per period", "\n       ".join(mqtt_lines))
        made = len(history_readings(state))
        check(st.proc.poll() is None and made >= 3 and len(standin.submissions()) - subs_before >= 2,
              f"{name}: readings and submissions go on",
              f"{made} readings, {len(standin.submissions()) - subs_before} submissions")
        print("       " + "\n       ".join(mqtt_lines))
        check(any("[ERROR] Metrics: cannot listen on" in l and "running without metrics" in l for l in out),
              f"{name}: metrics port in use: one clear line, the station runs on")
        st.proc.send_signal(signal.SIGTERM)
        check(st.wait_exit(5) == 0, f"{name}: SIGTERM ends the station at once")
        if broker:
            broker.stop()
    check(never.connects >= 2, "the broker that never acknowledges was left and tried again",
          str(never.connects))

    # TLS with the right name: connected, readings arrive.
    broker = Broker(procs, work, tls=tls_ok)
    state = os.path.join(work, "state-tls")
    st = Station(args.exe, write_config(work, broker.port, free_port(), mqtt_extra=f"tls=1\r\ncafile={tls_ok['ca']}\r\n"),
                 standin.port, state)
    st.wait_line("[INFO] MQTT: connected to the broker at", 1, 15)
    sub = Subscriber(procs, broker.port, [PREFIX + "/readings"], "tls-counter",
                     extra=("--cafile", tls_ok["ca"]))
    wait_for("readings over TLS", lambda: len(sub.on(PREFIX + "/readings")) >= 2, 15)
    check(True, "TLS with a test CA: readings arrive")
    st.proc.send_signal(signal.SIGTERM)
    st.wait_exit(5)
    broker.stop()
    sim.proc.terminate()


def inside(args):
    private_lock_folder()
    work = args.work
    procs = Processes()
    standin = StandIn(args.service_host, args.maker_host).start()
    try:
        outage_and_metrics(args, work, procs, standin)
        faults(args, work, procs, standin)
    except Exception:
        traceback.print_exc()
        failures.append("the run broke off")
    finally:
        procs.stop_all()
        standin.stop()
    print(f"{len(failures)} failed" + (": " + "; ".join(failures) if failures else ""))
    return 1 if failures else 0


def outside(args):
    for tool in ("unshare", "mosquitto", "mosquitto_sub", "mosquitto_passwd", "openssl"):
        if not shutil.which(tool):
            print(f"SKIP: {tool} is not installed")
            return SKIP
    r = subprocess.run(NAMESPACE + ["true"], capture_output=True, text=True)
    if r.returncode != 0:
        print(f"SKIP: cannot make a private mount and PID namespace here: {r.stderr.strip()}")
        return SKIP
    work = tempfile.mkdtemp(prefix="halvex-integrations-")
    os.chmod(work, 0o755)
    try:
        env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
        # Its own runtime folder: the simulator offers its port there, apart from other runs.
        os.makedirs(os.path.join(work, "run"), mode=0o700)
        env.update(HOME=work, LANG="C.UTF-8", LC_ALL="C.UTF-8", XDG_RUNTIME_DIR=os.path.join(work, "run"))
        cmd = NAMESPACE + [sys.executable, os.path.abspath(__file__), "--inside", "--work", work,
                           "--exe", args.exe, "--sim", args.sim, "--service-host", args.service_host,
                           "--maker-host", args.maker_host, "--prometheus", args.prometheus or "",
                           "--promtool", args.promtool or ""]
        return subprocess.run(cmd, env=env, timeout=400, preexec_fn=die_with_parent).returncode
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    p = argparse.ArgumentParser()
    for a in ("--exe", "--sim", "--service-host", "--maker-host"):
        p.add_argument(a, required=True)
    p.add_argument("--prometheus", default="")
    p.add_argument("--promtool", default="")
    p.add_argument("--inside", action="store_true")
    p.add_argument("--work")
    args = p.parse_args()
    return inside(args) if args.inside else outside(args)


if __name__ == "__main__":
    sys.exit(main())
