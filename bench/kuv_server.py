"""The real kuv-server as the Python benchmark drivers run it (bench/transport/*.py,
bench/crash/cycles.py, ...; imported, standard library only): the command line their run.sh
hands them, starting the server on a port of its own and waiting for "/health", the caller the
bench caller writes into its database, the server's figures from /proc, and, for the transport
cases, a fresh server per case and the waits around a case's peers."""

import argparse
import http.client
import json
import os
import random
import socket
import subprocess
import sys
import time
import urllib.request
import uuid

TICKS = os.sysconf("SC_CLK_TCK")


def script():
    return os.path.basename(sys.argv[0])


def arguments(cases=None, hold=None):
    """The driver's command line: the server and caller binaries, the work folder and the port
    (from run.sh), and, when given defaults, the cases to run and the seconds peers are held."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", required=True)
    ap.add_argument("--caller", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--port", type=int, required=True)
    if cases is not None:
        ap.add_argument("--cases", default=cases)
    if hold is not None:
        ap.add_argument("--hold", type=int, default=hold)
    return ap


def rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def fds(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def sockets(pid):
    n = 0
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            n += os.readlink("/proc/%d/fd/%s" % (pid, fd)).startswith("socket:")
        except OSError:
            pass
    return n


def cpu_s(pid):
    """User and system CPU seconds the process has used."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


class Sampler:
    """The server's resident memory (MB), CPU seconds and descriptors over one case: `idle` when
    it began, the peaks since, and a row every 5 s (seconds in, MB, CPU seconds since idle, fds),
    printed as it is taken when `echo`, else kept in `rows`."""

    def __init__(self, pid, echo=False):
        self.pid, self.echo = pid, echo
        self.idle = self.now()
        self.peak_rss, self.peak_fds = self.idle[0], self.idle[2]
        self.start = time.monotonic()
        self.rows = []
        self.last_row = -1

    def now(self):
        return rss_mb(self.pid), cpu_s(self.pid), fds(self.pid)

    def sample(self):
        r, c, d = self.now()
        self.peak_rss, self.peak_fds = max(self.peak_rss, r), max(self.peak_fds, d)
        t = time.monotonic() - self.start
        if int(t / 5) != self.last_row:
            self.last_row = int(t / 5)
            row = (t, r, c - self.idle[1], d)
            if self.echo:
                print(Sampler.row_text(row))
                sys.stdout.flush()
            else:
                self.rows.append(row)
        return r, c, d

    @staticmethod
    def row_text(row):
        return "  %6.1f s  RSS %7.1f MB  CPU %6.2f s  fds %5d" % row


def health_ms(port, timeout=5):
    t = time.monotonic()
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d/health" % port, timeout=timeout) as r:
            r.read()
        return (time.monotonic() - t) * 1000
    except Exception:
        return None


def free_port():
    """A loopback port no socket uses, below the range the system hands out to client sockets
    (the thousands of connections of a load tool take from it), as kuv_free_port of
    scripts/lib/own_server.sh picks one."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low = int(f.read().split()[0])
    except OSError:
        low = 32768
    if low <= 11000:
        low = 61000
    for _ in range(100):
        port = random.randrange(10000, low)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                pass
    sys.exit("%s: no free loopback port found" % script())


def listens_on(pid, port):
    """Whether process `pid` holds the socket that listens on 127.0.0.1:`port`: one of its
    descriptors is the socket of that LISTEN row (state 0A) of its network namespace's table,
    whose addresses are in hex as the (little-endian) host stores them."""
    inodes = set()
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            try:
                target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
            except OSError:
                continue
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
        with open("/proc/%d/net/tcp" % pid) as table:
            rows = table.readlines()[1:]
    except OSError:
        return False
    wanted = "0100007F:%04X" % port
    return any(f[1] == wanted and f[3] == "0A" and f[9] in inodes
               for f in (row.split() for row in rows))


def start(binary, port, data_home, home, log_path, log_mode="w", extra=(), env=None):
    """`binary serve [extra...]` on the loopback port with XDG_DATA_HOME `data_home` and HOME
    `home` in `env` (the driver's environment by default), its output in `log_path`, once its own
    process listens on the port and "/health" answers: the process and its port. A port that
    another process took first (another test's or benchmark's server, which would answer in its
    place) is given up for another, as scripts/lib/own_server.sh does. Ends the driver when the
    server ends otherwise or does not answer within 60 s."""
    env = dict(os.environ if env is None else env, XDG_DATA_HOME=data_home, HOME=home)
    for attempt in range(5):
        if attempt > 0:
            port = free_port()
        with open(log_path, log_mode) as log:
            begin = log.tell()
            process = subprocess.Popen([binary, "serve", "--bind", "127.0.0.1:%d" % port,
                                        *extra], env=env, stdout=log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and process.poll() is None:
            if listens_on(process.pid, port) and health_ms(port, timeout=1) is not None:
                return process, port
            time.sleep(0.05)
        if process.poll() is None:
            process.kill()
            process.wait()
            sys.exit("%s: the server did not answer /health within 60 s: see %s" % (
                script(), log_path))
        with open(log_path, "rb") as log:
            log.seek(begin)
            if b"Address already in use" not in log.read():
                break
    sys.exit("%s: the server ended at start-up: see %s" % (script(), log_path))


def caller_ids(caller, data_dir, port, *extra):
    """What the bench caller prints ("NAME=value" lines: ids and tokens) after writing into the
    server's database in `data_dir`."""
    out = subprocess.run([caller, data_dir, "http://127.0.0.1:%d" % port, *extra], check=True,
                         capture_output=True, text=True).stdout
    return dict(line.split("=", 1) for line in out.split())


def new_id(rng=None):
    """A fresh UUID, or with a seeded `random.Random` the same one each run: seeders given one
    write the same rows every run, so that two builds' answers can be compared by their hash."""
    return str(uuid.uuid4() if rng is None else uuid.UUID(int=rng.getrandbits(128), version=4))


def request(port, method, path, body=None, headers=None):
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), data=body, method=method,
                                 headers=headers or {})
    with urllib.request.urlopen(req, timeout=30) as r:
        return r.read()


MCP_HEADERS = {"Accept": "application/json, text/event-stream",
               "Content-Type": "application/json"}


def mcp_session(port, auth, revision="2025-06-18"):
    """A new initialized MCP session's id (initialize, then the initialized notification), of the
    caller whose `auth` headers are given, in the protocol `revision` ("2025-03-26" takes
    batches)."""
    headers = dict(auth, **MCP_HEADERS)
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    conn.request("POST", "/mcp", body=json.dumps({
        "jsonrpc": "2.0", "id": 0, "method": "initialize",
        "params": {"protocolVersion": revision, "capabilities": {},
                   "clientInfo": {"name": "bench", "version": "1"}}}), headers=headers)
    r = conn.getresponse()
    r.read()
    sid = r.getheader("mcp-session-id")
    if not sid:
        sys.exit("%s: /mcp opened no session (%d)" % (script(), r.status))
    conn.request("POST", "/mcp", body=json.dumps(
        {"jsonrpc": "2.0", "method": "notifications/initialized"}),
        headers=dict(headers, **{"Mcp-Session-Id": sid}))
    r = conn.getresponse()
    r.read()
    conn.close()
    return sid


BUNDLE = "/swagger-ui/swagger-ui-bundle.js"


class Server:
    """A fresh kuv-server with one caller and one note whose blob holds 2 MiB."""

    def __init__(self, args, name):
        data = os.path.join(args.work, name)
        os.makedirs(data, exist_ok=True)
        self.process, self.port = start(args.server, args.port, data, args.work,
                                        os.path.join(args.work, name + ".log"))
        ids = caller_ids(args.caller, os.path.join(data, "kuv"), self.port)
        self.ids, self.data = ids, data
        self.token = ids["KUV_TOKEN"]
        self.auth = {"Authorization": "Bearer " + self.token}
        note = json.loads(request(self.port, "POST", "/notes", json.dumps({
            "note_type": "text", "board_id": ids["KUV_BOARD"], "blob_key": "transport-bench",
            "size": 2097152, "color": "#FFFFFF", "position": 0}).encode(),
            dict(self.auth, **{"Content-Type": "application/json"})))["id"]
        request(self.port, "PUT", "/notes/%s/blob" % note, os.urandom(2097152),
                dict(self.auth, **{"Content-Type": "application/octet-stream"}))
        self.blob = "/notes/%s/blob" % note
        self.authority = "127.0.0.1:%d" % self.port
        # What every case touches is touched once, so that "idle" is the server after its first
        # answers.
        request(self.port, "GET", BUNDLE)
        request(self.port, "GET", self.blob, headers=self.auth)
        time.sleep(1)
        self.pid = self.process.pid

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def run_cases(args, names, cases):
    """Each named case (`cases[name](server)`) on a fresh server, so that none starts with what
    another left. A name no case has is skipped ("none" runs none)."""
    for name in names:
        if name not in cases:
            continue
        server = Server(args, name)
        try:
            print("%s: server pid %d, idle RSS %.1f MB, %d fds" % (
                name, server.pid, rss_mb(server.pid), fds(server.pid)))
            cases[name](server)
        finally:
            server.stop()


def hold_until_closed(pid, idle_sockets, hold, sample, tend=None):
    """Samples (and tends the peers) twice a second until the server has closed the peers'
    connections (its sockets back to `idle_sockets`) or `hold` seconds pass; the time it took, or
    None."""
    begin = time.monotonic()
    while time.monotonic() - begin < hold:
        sample()
        if sockets(pid) <= idle_sockets and time.monotonic() - begin > 1:
            return time.monotonic() - begin
        if tend:
            tend()
        time.sleep(0.5)
    return None


def close_and_settle(socks, sample):
    """Closes the peers' sockets and samples for 5 s more, while the server lets go of them."""
    for s in socks:
        s.close()
    for _ in range(10):
        time.sleep(0.5)
        sample()
