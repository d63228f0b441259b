#!/usr/bin/env python3
"""One identity floods the blocking pool while another one works: the other identity's p50 for
POST "/notes", its block list (GET "/notes/:id/blocks") and GET "/notes/:id", before and during
each load, on one server for the whole run. The loads (h2load, by one identity): 200 and 500
HTTP/2 connections with 4 block lists in flight on each, 100 HTTP/2 connections with 4 writes
in flight on each (POST "/notes/:id/blocks": h2load sends one body, and a note's blob key is
used once), 800 HTTP/1.1 connections with one block list each, and 64 MCP sessions x 4
connections of "kuv.get_note" (answered in place, on the connection threads; wrk). The other
identity's tool call "kuv.get_note" in a session of its own is timed too.

Then the share's other side, for an identity's own requests: with 8 and 64 of its own slow GET
"/suggestions/related" in flight (the vector tool, a stand-in, takes 3 s), the p50 of its GET
"/tags", GET "/blocks/:id" and POST "/notes" against its quiet p50; and the busy answer: 4 writes
of one identity at once under an outside database lock held 8 s, each answer's status and time.
Started by run.sh; standard library only, apart from h2load and wrk."""

import argparse
import base64
import sqlite3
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
from kuv_server import MCP_HEADERS, caller_ids, mcp_session, request, start  # noqa: E402

LOADS = {
    "h2-blocks-200": ("200 HTTP/2 connections x 4 block lists", ["-c", "200", "-m", "4"], "list"),
    "h2-blocks-500": ("500 HTTP/2 connections x 4 block lists", ["-c", "500", "-m", "4"], "list"),
    "h2-writes-100": ("100 HTTP/2 connections x 4 block writes", ["-c", "100", "-m", "4"],
                      "write"),
    "h1-blocks-800": ("800 HTTP/1.1 connections x 1 block list",
                      ["--h1", "-c", "800", "-m", "1"], "list"),
    "mcp-get-note-64x4": ("64 MCP sessions x 4 connections of kuv.get_note", [], "mcp"),
}
KINDS = ("POST /notes", "GET blocks", "GET note", "MCP get_note")
OWN_LOADS = {"own-slow-8": 8, "own-slow-64": 64}
OWN_KINDS = ("GET /tags", "GET /blocks/:id", "POST /notes")
SLOW_TOOL = "#!/bin/sh\n# A vector tool that takes 3 s and finds nothing.\nsleep 3\necho '[]'\n"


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
        self.block = json.loads(asked(args.port, "POST", "/notes/%s/blocks" % self.note,
                                      block_body(), json_auth))["id"]
        # Where the write load adds its blocks, so that the listed note stays as it is.
        self.write_note = json.loads(asked(args.port, "POST", "/notes", note_body(self.board),
                                           json_auth))["id"]

    def session(self, port):
        """A new initialized MCP session's id."""
        return mcp_session(port, self.auth)


def get_note_call(note):
    return json.dumps({"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                       "params": {"name": "kuv.get_note", "arguments": {"id": note}}})


class Probe:
    """One identity's requests, one at a time on one kept-alive HTTP/1.1 connection, in turn, for
    `seconds`; latencies in ms and statuses by kind. `asks` (kind, method, path, body maker or
    None, headers) in turn; the other identity's by default."""

    def __init__(self, port, who, seconds, asks=None):
        self.port, self.who, self.seconds = port, who, seconds
        self.asks = asks or self.other_asks()
        self.ms = {k: [] for k, *_ in self.asks}
        self.statuses = {}

    def other_asks(self):
        json_auth = dict(self.who.auth, **{"Content-Type": "application/json"})
        mcp = dict(self.who.auth, **MCP_HEADERS)
        mcp["Mcp-Session-Id"] = self.who.session(self.port)
        return [("POST /notes", "POST", "/notes", lambda: note_body(self.who.board), json_auth),
                ("GET blocks", "GET", "/notes/%s/blocks" % self.who.note, None, self.who.auth),
                ("GET note", "GET", "/notes/%s" % self.who.note, None, self.who.auth),
                ("MCP get_note", "POST", "/mcp", lambda: get_note_call(self.who.note), mcp)]

    def run(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        end = time.monotonic() + self.seconds
        while time.monotonic() < end:
            for kind, method, path, body, headers in self.asks:
                t = time.monotonic()
                try:
                    conn.request(method, path, body=body() if body else None, headers=headers)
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
    """Starts the load (pinned to the load's cores); h2load's (or wrk's) process."""
    _, shape, kind = LOADS[load]
    if kind == "mcp":
        env = dict(os.environ, KUV_TOKEN=flooder.token, KUV_MCP_BODY=get_note_call(flooder.note),
                   KUV_SESSIONS=" ".join(flooder.session(args.port) for _ in range(64)))
        cmd = ["wrk", "-t", "64", "-c", "256", "-d", "%ds" % seconds, "-s",
               os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "mcp", "call.lua"),
               "http://127.0.0.1:%d/mcp" % args.port]
        if args.load_cores:
            cmd = ["taskset", "-c", args.load_cores] + cmd
        return subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                env=env)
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


def once(port, method, path, body, headers):
    """One request on a connection of its own; its status, or "error"."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        conn.request(method, path, body=body, headers=headers)
        r = conn.getresponse()
        r.read()
        return r.status
    except (OSError, http.client.HTTPException):
        return "error"
    finally:
        conn.close()


def own_slow(args, who, slow, rows):
    """`slow` of `who`'s own GET "/suggestions/related" kept in flight (each one sent again as
    it is answered) while its other requests are timed, before and during."""
    json_auth = dict(who.auth, **{"Content-Type": "application/json"})
    asks = [("GET /tags", "GET", "/tags", None, who.auth),
            ("GET /blocks/:id", "GET", "/blocks/%s" % who.block, None, who.auth),
            ("POST /notes", "POST", "/notes", lambda: note_body(who.board), json_auth)]
    before = Probe(args.port, who, args.seconds, asks).run()
    stop = threading.Event()
    answered = {}
    lock = threading.Lock()

    def keep_one():
        while not stop.is_set():
            status = once(args.port, "GET", "/suggestions/related?tag=x", None, who.auth)
            with lock:
                answered[status] = answered.get(status, 0) + 1

    slow_threads = [threading.Thread(target=keep_one) for _ in range(slow)]
    for t in slow_threads:
        t.start()
    time.sleep(1)
    during = Probe(args.port, who, args.seconds, asks).run()
    stop.set()
    for t in slow_threads:
        t.join()
    label = "%d slow requests of its own (vector tool 3 s)" % slow
    print("\n%s\n  the slow ones answered: %s" % (label, answered))
    for kind in before.ms:
        b, d = before.p50(kind), during.p50(kind)
        print("  %-16s p50 before %8.2f ms  during %8.2f ms  ratio %6.2f  (%d / %d asked)"
              % (kind, b, d, d / b, len(before.ms[kind]), len(during.ms[kind])))
        rows.append((label, kind, b, d))
    bad = {**before.failures(), **during.failures()}
    print("  its 5xx and errors: %s" % (bad or "none"))


def busy_answer(args, data_dir, who, writes=4, held=8):
    """`writes` POST "/notes" of one identity at once while an outside connection holds the
    database's write lock for `held` s: each answer's status and seconds."""
    db = sqlite3.connect(os.path.join(data_dir, "kuv.db"), isolation_level=None, timeout=30)
    db.execute("BEGIN IMMEDIATE")
    json_auth = dict(who.auth, **{"Content-Type": "application/json"})
    answers = []

    def write():
        t = time.monotonic()
        status = once(args.port, "POST", "/notes", note_body(who.board), json_auth)
        answers.append((status, time.monotonic() - t))

    locked = time.monotonic()
    threads = [threading.Thread(target=write) for _ in range(writes)]
    for t in threads:
        t.start()
    time.sleep(max(0.0, held - (time.monotonic() - locked)))
    db.execute("ROLLBACK")
    db.close()
    for t in threads:
        t.join()
    print("\n%d writes of one identity under an outside lock held %d s (the busy answer is due "
          "after db_write_wait_ms, 5 s)" % (writes, held))
    for status, took in sorted(answers, key=lambda a: a[1]):
        print("  %s after %.2f s" % (status, took))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", required=True)
    ap.add_argument("--caller", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--loads", default=",".join([*LOADS, "busy-lock", *OWN_LOADS]))
    ap.add_argument("--seconds", type=int, default=10, help="probed during each load")
    ap.add_argument("--blocks", type=int, default=200, help="blocks of each identity's note")
    ap.add_argument("--server-cores", default="")
    ap.add_argument("--load-cores", default="")
    ap.add_argument("--load-threads", type=int, default=3)
    args = ap.parse_args()

    data = os.path.join(args.work, "data")
    os.makedirs(data, exist_ok=True)
    tool = os.path.join(args.work, "slow-vector-tool")
    with open(tool, "w") as f:
        f.write(SLOW_TOOL)
    os.chmod(tool, 0o755)
    os.environ["RUVECTOR_BIN"] = tool
    server, args.port = start(args.server, args.port, data, args.work,
                              os.path.join(args.work, "server.log"))
    if args.server_cores:
        subprocess.run(["taskset", "-a", "-p", "-c", args.server_cores, str(server.pid)],
                       check=True, capture_output=True)
    try:
        flooder = Identity(args, os.path.join(data, "kuv"), args.blocks)
        other = Identity(args, os.path.join(data, "kuv"), args.blocks)
        print("one server (pid %d) for the run; each identity's note holds %d blocks; probe "
              "%d s before and during each load (after %d s of it)" % (
                  server.pid, args.blocks, args.seconds, 2))
        # Its own slow requests: embeddings on once its blocks are written, so that none waits
        # on the tool.
        own = Identity(args, os.path.join(data, "kuv"), 1)
        # The bench caller names every identity alike, so only the first has a row.
        db = sqlite3.connect(os.path.join(data, "kuv", "kuv.db"), isolation_level=None, timeout=30)
        db.execute("INSERT OR IGNORE INTO identities (id, friendly_name, created_at, "
                   "embeddings_enabled) VALUES (?, 'own', '2026-01-01T00:00:00Z', 1)",
                   (own.ids["KUV_IDENTITY"],))
        db.execute("UPDATE identities SET embeddings_enabled = 1 WHERE id = ?",
                   (own.ids["KUV_IDENTITY"],))
        db.close()
        rows = []
        for load in args.loads.split(","):
            if load in OWN_LOADS:
                own_slow(args, own, OWN_LOADS[load], rows)
                continue
            if load == "busy-lock":
                # An identity with nothing of its own left queued.
                busy_answer(args, os.path.join(data, "kuv"), other)
                continue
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
            wrk = re.search(r"(\d+) requests in", out)
            non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
            if codes and done:
                flood_text = "flood: %s 2xx, %s 4xx, %s 5xx; %s failed, %s errored" % (
                    codes.group(1), codes.group(3), codes.group(4), done.group(2), done.group(3))
            elif wrk:
                flood_text = "flood: %s requests, %s not 2xx" % (
                    wrk.group(1), non2xx.group(1) if non2xx else 0)
            else:
                flood_text = "flood: the load said " + out[-300:]
            print("\n%s (server threads at most %d)\n  %s" % (LOADS[load][0], peak[0],
                                                            flood_text))
            for kind in before.ms:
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
