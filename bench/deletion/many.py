#!/usr/bin/env python3
"""Many callers' deletions at once (many.sh): every deleter (an identity with a board of its own,
as bench_deletion_seed printed them in KUV_DELETERS) deletes its board (case "boards", DELETE
"/boards/:id") or itself (case "identities", DELETE "/identity/me") at the same moment, each on a
connection of its own, while another identity C reads its note (GET "/notes/:id") and writes a
note (POST "/notes") in rounds every 0.05 s, each request on a new connection: first quietly for
`BENCH_QUIET` seconds (2), then from 0.3 s before the DELETEs until no sealed board is left in
the database (read as another reader would, at most BENCH_REMOVAL_LIMIT seconds) and 0.3 s after.

Prints one line: the DELETEs, those not answered 204, their longest and median answer in s, the
seconds until every removal ended, C's quiet rounds a second, and then for C's reads and writes
during the removals each: requests, 503s, other failures, p50 and max in ms; and C's rounds a
second during the removals.

Usage: many.py <server URL> <database file> boards|identities
"""
import http.client
import json
import os
import random
import statistics
import sys
import threading
import time
import urllib.parse

from sealed import wait_unsealed

base, db_path, case = sys.argv[1], sys.argv[2], sys.argv[3]
url = urllib.parse.urlparse(base)
env = os.environ
deleters = [pair.split(",") for pair in env["KUV_DELETERS"].split()]
limit = float(env.get("BENCH_REMOVAL_LIMIT", "1800"))
quiet_seconds = float(env.get("BENCH_QUIET", "2"))
token, note, board = env["KUV_READER_TOKEN"], env["KUV_READER_NOTE"], env["KUV_READER_LIST_BOARD"]


def ask(method, path, token, body=None):
    """The status (0 when the connection failed) and the time in ms of one request."""
    started = time.monotonic()
    conn = http.client.HTTPConnection(url.hostname, url.port, timeout=300)
    headers = {"Authorization": "Bearer " + token}
    if body is not None:
        headers["Content-Type"] = "application/json"
    try:
        conn.request(method, path, json.dumps(body) if body is not None else None, headers)
        reply = conn.getresponse()
        reply.read()
        status = reply.status
    except (OSError, http.client.HTTPException):
        status = 0
    finally:
        conn.close()
    return status, (time.monotonic() - started) * 1000


class Rounds:
    """C's rounds: a read and a write, one round every 0.05 s, until stopped; each request kept
    with the time it began."""

    def __init__(self):
        self.reads, self.writes, self.rounds = [], [], []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        while not self.stop.is_set():
            began = time.monotonic()
            self.reads.append((began, *ask("GET", "/notes/" + note, token)))
            key = "bench/%d-%d" % (random.getrandbits(48), len(self.writes))
            self.writes.append((time.monotonic(), *ask(
                "POST", "/notes", token,
                {"note_type": "text", "board_id": board, "blob_key": key, "size": 0})))
            self.rounds.append(began)
            time.sleep(max(0.0, 0.05 - (time.monotonic() - began)))

    def end(self):
        self.stop.set()
        self.thread.join()


def figures(requests, since, until, good):
    within = [(status, ms) for began, status, ms in requests if since <= began <= until]
    times = [ms for _, ms in within] or [0.0]
    busy = sum(status == 503 for status, _ in within)
    other = sum(status not in (good, 503) for status, _ in within)
    return f"{len(within)} {busy} {other} {statistics.median(times):.2f} {max(times):.2f}"


quiet = Rounds()
time.sleep(quiet_seconds)
quiet.end()
quiet_rate = len(quiet.rounds) / quiet_seconds

during = Rounds()
time.sleep(0.3)
answers = [None] * len(deleters)
gate = threading.Barrier(len(deleters))


def delete(i):
    their_token, their_board = deleters[i]
    path = "/boards/" + their_board if case == "boards" else "/identity/me"
    gate.wait()
    answers[i] = ask("DELETE", path, their_token)


threads = [threading.Thread(target=delete, args=(i,)) for i in range(len(deleters))]
started = time.monotonic()
for t in threads:
    t.start()
for t in threads:
    t.join()
wait_unsealed(db_path, started, limit)
ended = time.monotonic()
time.sleep(0.3)
during.end()

took = [ms / 1000 for _, ms in answers]
bad = sum(status != 204 for status, _ in answers)
removed = ended - started
rounds = sum(started <= r <= ended for r in during.rounds)
print(f"{len(answers)} {bad} {max(took):.3f} {statistics.median(took):.3f} "
      f"{removed:.1f}{'' if removed < limit else '+'} {quiet_rate:.1f} "
      f"{figures(during.reads, started, ended, 200)} {figures(during.writes, started, ended, 201)} "
      f"{rounds / max(removed, 1e-9):.1f}")
