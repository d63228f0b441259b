#!/usr/bin/env python3
"""One identity floods the blocking pool while another one works: the other identity's p50 for
POST "/notes", its block list (GET "/notes/:id/blocks") and GET "/notes/:id", before and during
each load, on one server for the whole run. The loads (h2load, by one identity): 200 and 500
HTTP/2 connections with 4 block lists in flight on each, 100 HTTP/2 connections with 4 writes
in flight on each (POST "/notes/:id/blocks": h2load sends one body, and a note's blob key is
used once), 800 HTTP/1.1 connections with one block list each. Started by
run.sh; standard library only, apart from h2load."""

import argparse
import base64
import http.client
import json
import os
import re
import statistics
import subprocess
import sys
import threading
import time
import uuid
import urllib.error

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from kuv_server import caller_ids, request, start  # noqa: E402

LOADS = {
    "h2-blocks-200": ("200 HTTP/2 connections x 4 block lists", ["-c", "200", "-m", "4"], "list"),
    "h2-blocks-500": ("500 HTTP/2 connections x 4 block lists", ["-c", "500", "-m", "4"], "list"),
    "h2-writes-100": ("100 HTTP/2 connections x 4 block writes", ["-c", "100", "-m", "4"],
                      "write"),
    "h1-blocks-800": ("800 HTTP/1.1 connections x 1 block list",
                      ["--h1", "-c", "800", "-m", "1"], "list"),
}
KINDS = ("POST /notes", "GET blocks", "GET note")


def asked(port, method, path, body, headers):
    """`request`, ending the driver with the server's answer when it refuses."""
    try:
        return request(port, method, path, body, headers)
    except urllib.error.HTTPError as e:
        sys.exit("share.py: %s %s answered %d: %s" % (method, path, e.code, e.read()[:300]))


def note_body(board):
    return json.dumps({"note_type": "text", "board_id": board, "blob_key": str(uuid.uuid4()),
                       "size": 0, "color": "#FFFFFF", "position": 0}).encode()


def block_body():
    return json.dumps({"block_type": "text",
                       "content_b64": base64.b64encode(os.urandom(96)).decode()}).encode()


class Identity:
    """A caller written into the server's database, with one board and one note of `blocks`
    blocks."""

    def __init__(self, args, data_dir, blocks):
        self.ids = caller_ids(args.caller, data_dir, args.port)
        self.token = self.ids["KUV_TOKEN"]
        self.board = self.ids["KUV_BOARD"]
        self.auth = {"Authorization": "Bearer " + self.token}
        json_auth = dict(self.auth, **{"Content-Type": "application/json"})
        self.note = json.loads(asked(args.port, "POST", "/notes", note_body(self.board),
                                     json_auth))["id"]
        for _ in range(blocks):
            asked(args.port, "POST", "/notes/%s/blocks" % self.note, block_body(), json_auth)
        # Where the write load adds its blocks, so that the listed note stays as it is.
        self.write_note = json.loads(asked(args.port, "POST", "/notes", note_body(self.board),
                                           json_auth))["id"]


class Probe:
    """The other identity's requests, one at a time on one kept-alive HTTP/1.1 connection, in
    turn, for `seconds`; latencies in ms and statuses by kind."""

    def __init__(self, port, who, seconds):
        self.port, self.who, self.seconds = port, who, seconds
        self.ms = {k: [] for k in KINDS}
        self.statuses = {}

    def run(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        json_auth = dict(self.who.auth, **{"Content-Type": "application/json"})
        asks = [("POST /notes", "POST", "/notes", None, json_auth),
                ("GET blocks", "GET", "/notes/%s/blocks" % self.who.note, None, self.who.auth),
                ("GET note", "GET", "/notes/%s" % self.who.note, None, self.who.auth)]
        end = time.monotonic() + self.seconds
        while time.monotonic() < end:
            for kind, method, path, body, headers in asks:
                if method == "POST":
                    body = note_body(self.who.board)  # a blob key is used once
                t = time.monotonic()
                try:
                    conn.request(method, path, body=body, headers=headers)
                    r = conn.getresponse()
                    r.read()
                    status = r.status
                except (OSError, http.client.HTTPException):
                    conn.close()
                    conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
                    status = "error"
                self.ms[kind].append((time.monotonic() - t) * 1000)
                self.statuses[status] = self.statuses.get(status, 0) + 1
            time.sleep(0.01)
        conn.close()
        return self

    def p50(self, kind):
        return statistics.median(self.ms[kind]) if self.ms[kind] else float("nan")

    def failures(self):
        return {s: n for s, n in self.statuses.items() if s == "error" or s >= 500}


def h2load(args, flooder, load, seconds):
    """Starts the load (pinned to the load's cores); h2load's process."""
    _, shape, kind = LOADS[load]
    cmd = ["h2load", "-t", str(args.load_threads), "-D", str(seconds), *shape,
           "-H", "Authorization: Bearer " + flooder.token]
    base = "http://127.0.0.1:%d" % args.port
    if kind == "write":
        body = os.path.join(args.work, "block.json")
        with open(body, "wb") as f:
            f.write(block_body())
        cmd += ["-d", body, "-H", "Content-Type: application/json",
                base + "/notes/%s/blocks" % flooder.write_note]
    else:
        cmd += [base + "/notes/%s/blocks" % flooder.note]
    if args.load_cores:
        cmd = ["taskset", "-c", args.load_cores] + cmd
    return subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def threads_of(pid):
    return len(os.listdir("/proc/%d/task" % pid))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", required=True)
    ap.add_argument("--caller", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--loads", default=",".join(LOADS))
    ap.add_argument("--seconds", type=int, default=10, help="probed during each load")
    ap.add_argument("--blocks", type=int, default=200, help="blocks of each identity's note")
    ap.add_argument("--server-cores", default="")
    ap.add_argument("--load-cores", default="")
    ap.add_argument("--load-threads", type=int, default=3)
    args = ap.parse_args()

    data = os.path.join(args.work, "data")
    os.makedirs(data, exist_ok=True)
    server = start(args.server, args.port, data, args.work, os.path.join(args.work, "server.log"))
    if args.server_cores:
        subprocess.run(["taskset", "-a", "-p", "-c", args.server_cores, str(server.pid)],
                       check=True, capture_output=True)
    try:
        flooder = Identity(args, os.path.join(data, "kuv"), args.blocks)
        other = Identity(args, os.path.join(data, "kuv"), args.blocks)
        print("one server (pid %d) for the run; each identity's note holds %d blocks; probe "
              "%d s before and during each load (after %d s of it)" % (
                  server.pid, args.blocks, args.seconds, 2))
        rows = []
        for load in args.loads.split(","):
            if load not in LOADS:
                continue
            before = Probe(args.port, other, args.seconds).run()
            flood = h2load(args, flooder, load, args.seconds + 4)
            time.sleep(2)
            peak = [0]

            def watch():
                while flood.poll() is None:
                    peak[0] = max(peak[0], threads_of(server.pid))
                    time.sleep(0.2)

            watcher = threading.Thread(target=watch)
            watcher.start()
            during = Probe(args.port, other, args.seconds).run()
            out = flood.communicate()[0]
            watcher.join()
            codes = re.search(r"status codes: (\d+) 2xx, (\d+) 3xx, (\d+) 4xx, (\d+) 5xx", out)
            done = re.search(r"requests: .*?(\d+) succeeded, (\d+) failed, (\d+) errored", out)
            flood_text = ("flood: %s 2xx, %s 4xx, %s 5xx; %s failed, %s errored" % (
                codes.group(1), codes.group(3), codes.group(4), done.group(2), done.group(3))
                if codes and done else "flood: h2load said " + out[-300:])
            print("\n%s (server threads at most %d)\n  %s" % (LOADS[load][0], peak[0],
                                                            flood_text))
            for kind in KINDS:
                b, d = before.p50(kind), during.p50(kind)
                print("  %-12s p50 before %8.2f ms  during %8.2f ms  ratio %6.2f  (%d / %d asked)"
                      % (kind, b, d, d / b, len(before.ms[kind]), len(during.ms[kind])))
                rows.append((LOADS[load][0], kind, b, d))
            bad = {**before.failures(), **during.failures()}
            print("  the other identity's 5xx and errors: %s" % (bad or "none"))
            sys.stdout.flush()
            # What the load left queued is answered before the next one starts.
            time.sleep(3)
        print("\n| load | request | p50 before (ms) | p50 during (ms) | during / before |")
        print("|---|---|---:|---:|---:|")
        for load, kind, b, d in rows:
            print("| %s | %s | %.2f | %.2f | %.2f |" % (load, kind, b, d, d / b))
    finally:
        server.terminate()
        try:
            server.wait(10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()


if __name__ == "__main__":
    main()
