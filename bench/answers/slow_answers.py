#!/usr/bin/env python3
"""Long answers that wait on their readers, at full size. One identity has a board of 100,000
notes (empty content; about 17 MB of export and 35 MB of note list JSON) and a note of 20,000
blocks of 100 bytes; `count` readers of one answer (the export, the note list or the block list)
connect at once and take 200 bytes a second over HTTP/1.1 (4 KiB receive buffer), or 4,200 bytes
a second over HTTP/2 (window updates just above the answer pace); meanwhile another identity asks
for its own note list (5,000 notes) every 2 s. Then 8 readers that keep up ask at once for the
same answer. Prints the server's resident memory added at the peak, the readers' answers and the
other identity's. Started by run.sh; standard library only."""

import json
import os
import sqlite3
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "transport"))
from kuv_server import arguments, caller_ids, new_id, request, rss_mb, run_cases  # noqa: E402
from slow_lists import Reader, outline, read_at_once  # noqa: E402

STAMP = "2026-01-01T00:00:00+00:00"
NOTES = int(os.environ.get("ANSWERS_NOTES", "100000"))
HOLD = float(os.environ.get("ANSWERS_HOLD", "20"))


def db(server):
    return sqlite3.connect(os.path.join(server.data, "kuv", "kuv.db"), timeout=30)


def board_of(server, auth):
    return json.loads(request(server.port, "GET", "/boards", headers=auth))[0]["id"]


def add_notes(server, board, count, rng=None, body=b""):
    """`count` notes on `board`, at positions 0 on, written straight to the database, each blob
    holding `body` (none for an empty one); with a seeded `rng` their ids and blob keys are the
    same each run. Their ids."""
    notes = [(new_id(rng), board, i, "key-" + new_id(rng).replace("-", ""), len(body), STAMP,
              STAMP) for i in range(count)]
    con = db(server)
    with con:
        con.executemany(
            "INSERT INTO notes (id, note_type, content, color, board_id, position, blob_key, size, "
            "created_at, updated_at) VALUES (?, 'text', x'', '#FFFFFF', ?, ?, ?, ?, ?, ?)", notes)
    con.close()
    if body:
        blobs = os.path.join(server.data, "kuv", "blobs")
        os.makedirs(blobs, exist_ok=True)
        for note in notes:
            with open(os.path.join(blobs, note[3]), "wb") as f:
                f.write(body)
    return [note[0] for note in notes]


def seed(server, args, answer):
    """The answer's path, and the other identity's auth and note-list path."""
    board = board_of(server, server.auth)
    add_notes(server, board, NOTES)
    paths = {"export": "/export", "notes": "/notes?board_id=" + board}
    if answer == "blocks":
        paths["blocks"] = outline(server, server.auth, 20000, 100, 3)
    ids = caller_ids(args.caller, os.path.join(server.data, "kuv"), server.port)
    other_auth = {"Authorization": "Bearer " + ids["KUV_TOKEN"]}
    other_board = board_of(server, other_auth)
    add_notes(server, other_board, 5000)
    return paths[answer], other_auth, "/notes?board_id=" + other_board


def count_of(values):
    out = {}
    for v in values:
        out[v] = out.get(v, 0) + 1
    return ", ".join("%s x%d" % kv for kv in sorted(out.items(), key=str))


def fast_readers(server, path, count):
    results = read_at_once(server, path, count, 120)
    return count_of(r[0] if r else "none" for r in results), max(r[2] for r in results if r)


def slow_readers(server, args, answer, count, h2):
    path, other_auth, other_path = seed(server, args, answer)
    size = len(request(server.port, "GET", path, headers=server.auth))
    time.sleep(3)
    idle = rss_mb(server.pid)
    peak = idle
    readers = [Reader(server, path, 4200 if h2 else 200, h2) for _ in range(count)]
    for r in readers:
        r.start()
    other = []
    begin = time.monotonic()
    next_other = begin + 1
    while time.monotonic() < begin + HOLD:
        if time.monotonic() >= next_other:
            next_other += 2
            try:
                got = request(server.port, "GET", other_path, headers=other_auth)
                other.append(len(json.loads(got)) == 5000)
            except Exception:
                other.append(False)
        peak = max(peak, rss_mb(server.pid))
        time.sleep(0.25)
    statuses = count_of(r.status for r in readers)
    for r in readers:
        r.stop.set()
    for r in readers:
        r.join(5)
        sock = getattr(r, "sock", None)
        if sock:
            sock.close()
    time.sleep(3)
    fast, slowest = fast_readers(server, path, 8)
    print("%s, %s (%d bytes of JSON), %d slow readers: RSS idle %.1f MB, peak %.1f MB, added "
          "+%.1f MB | slow readers: %s | other identity's list: %d of %d answered 200 | 8 fast "
          "readers: %s, slowest %.0f ms" % (
              answer, "HTTP/2" if h2 else "HTTP/1.1", size, count, idle, peak, peak - idle,
              statuses, sum(other), len(other), fast, slowest))
    sys.stdout.flush()


def main():
    answers = ("export", "notes", "blocks")
    names = ["%s-%s-%d" % (a, p, n) for a in answers for p in ("h1", "h2") for n in (8, 16, 48)]
    args = arguments(",".join(names), None).parse_args()
    cases = {}
    for name in names:
        answer, protocol, count = name.split("-")
        cases[name] = (lambda a, c, h: lambda s: slow_readers(s, args, a, c, h))(
            answer, int(count), protocol == "h2")
    run_cases(args, args.cases.split(","), cases)


if __name__ == "__main__":
    main()
