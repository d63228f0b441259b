#!/usr/bin/env python3
"""The deleting identity's own calls during its deletions (own.sh): the deleter (A) and the reader
(B) each call the MCP tools "kuv.get_note", "kuv.list_notes" (a board of 20 notes) and
"kuv.list_boards", each tool every 0.2 s in a session of their own, first quietly (15 calls of
each: A's quiet median), then from 0.3 s before A deletes its large boards one after another
(DELETE "/boards/:id", each on a new connection) until no sealed board is left in the database
(read as another reader would, at most BENCH_REMOVAL_LIMIT seconds) and 0.3 s after. Prints the
DELETEs' longest and median answer, the time until all were removed, and for A and B the calls,
those that failed, their p50, p99 and max in ms, and p50 and max as multiples of A's quiet p50.

Usage: own.py <server URL> <database file> <deletions>
The ids and tokens come from the environment, as bench_deletion_seed printed them.
"""
import http.client
import json
import os
import statistics
import sys
import threading
import time
import urllib.parse

from sealed import wait_unsealed

base, db_path, deletions = sys.argv[1], sys.argv[2], int(sys.argv[3])
url = urllib.parse.urlparse(base)
env = os.environ
boards = env["KUV_BOARDS"].split()[:deletions]
if len(boards) < deletions:
    sys.exit(f"own.py: {deletions} deletions asked, {len(boards)} boards seeded")
limit = float(env.get("BENCH_REMOVAL_LIMIT", "1800"))


class Mcp:
    """One identity's MCP session over one kept-alive connection (a new one after a failure)."""

    def __init__(self, token, session=None):
        self.token, self.session, self.conn = token, session, None

    def post(self, message):
        headers = {"Authorization": "Bearer " + self.token, "Content-Type": "application/json",
                   "Accept": "application/json, text/event-stream"}
        if self.session:
            headers["Mcp-Session-Id"] = self.session
        for attempt in (1, 2):
            if self.conn is None:
                self.conn = http.client.HTTPConnection(url.hostname, url.port, timeout=120)
            try:
                self.conn.request("POST", "/mcp", json.dumps(message), headers)
                reply = self.conn.getresponse()
                return reply.status, reply.getheader("Mcp-Session-Id"), reply.read().decode()
            except (OSError, http.client.HTTPException):
                self.conn.close()
                self.conn = None
                if attempt == 2:
                    return 0, None, ""

    def open(self):
        status, self.session, _ = self.post({
            "jsonrpc": "2.0", "id": 0, "method": "initialize",
            "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                       "clientInfo": {"name": "bench", "version": "1"}}})
        if status != 200 or not self.session:
            sys.exit(f"own.py: initialize answered {status}")
        self.post({"jsonrpc": "2.0", "method": "notifications/initialized"})
        return self

    def call(self, tool, arguments):
        """The call's time in ms and whether it was answered with a result."""
        started = time.monotonic()
        status, _, body = self.post({"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                                     "params": {"name": tool, "arguments": arguments}})
        took = (time.monotonic() - started) * 1000
        data = "".join(line[6:] for line in body.splitlines() if line.startswith("data: "))
        try:
            message = json.loads(data or body)
            ok = status == 200 and "result" in message and not message["result"].get("isError")
        except ValueError:
            ok = False
        return took, ok


CALLS = {
    "A": (env["KUV_TOKEN"], [("kuv.get_note", {"id": env["KUV_LIST_NOTE"]}),
                             ("kuv.list_notes", {"board_id": env["KUV_LIST_BOARD"]}),
                             ("kuv.list_boards", {})]),
    "B": (env["KUV_READER_TOKEN"], [("kuv.get_note", {"id": env["KUV_READER_NOTE"]}),
                                    ("kuv.list_notes", {"board_id": env["KUV_READER_LIST_BOARD"]}),
                                    ("kuv.list_boards", {})]),
}
sessions = {who: Mcp(token).open().session for who, (token, _) in CALLS.items()}


def caller(who, tool, arguments, times, failed, stop, count=None):
    mcp = Mcp(CALLS[who][0], sessions[who])
    while not stop.is_set() and (count is None or len(times) < count):
        started = time.monotonic()
        took, ok = mcp.call(tool, arguments)
        times.append(took)
        failed[0] += not ok
        time.sleep(max(0.0, 0.2 - (time.monotonic() - started)))


def run_callers(count=None):
    """Starts a thread per identity and tool; gives its results and the stop event."""
    stop, results, threads = threading.Event(), {}, []
    for who, (_, tools) in CALLS.items():
        times, failed = [], [0]
        results[who] = (times, failed)
        for tool, arguments in tools:
            t = threading.Thread(target=caller,
                                 args=(who, tool, arguments, times, failed, stop, count))
            t.start()
            threads.append(t)
    return results, stop, threads


quiet, _, threads = run_callers(count=15 * 3)
for t in threads:
    t.join()
quiet_p50 = statistics.median(quiet["A"][0])

results, stop, threads = run_callers()
time.sleep(0.3)
answers, statuses = [], []
started = time.monotonic()
for board in boards:
    conn = http.client.HTTPConnection(url.hostname, url.port, timeout=120)
    asked = time.monotonic()
    try:
        conn.request("DELETE", "/boards/" + board, headers={"Authorization": "Bearer " +
                                                             env["KUV_TOKEN"]})
        statuses.append(conn.getresponse().status)
    except OSError:
        statuses.append(0)
    finally:
        conn.close()
    answers.append(time.monotonic() - asked)
wait_unsealed(db_path, started, limit)
removed = time.monotonic() - started
time.sleep(0.3)
stop.set()
for t in threads:
    t.join()

bad = sum(s != 204 for s in statuses)
print(f"deletes {len(boards)} {bad} {max(answers):.3f} {statistics.median(answers):.3f} "
      f"removed {removed:.1f}{'' if removed < limit else '+'} quiet {quiet_p50:.2f}")
for who in CALLS:
    times, failed = results[who]
    p99 = statistics.quantiles(times, n=100, method="inclusive")[98] if len(times) > 1 else times[0]
    p50 = statistics.median(times)
    print(f"{who} {len(times)} {failed[0]} {p50:.2f} {p99:.2f} {max(times):.2f} "
          f"{p50 / quiet_p50:.1f} {max(times) / quiet_p50:.1f}")
