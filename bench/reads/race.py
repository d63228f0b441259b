#!/usr/bin/env python3
"""Reads of GET /notes/:id against writes, on a running kuv-server (run.sh starts it).

Usage: race.py <server URL> <database file> <seconds>

Environment: KUV_TOKEN, KUV_OTHER_TOKEN (two identities), KUV_LARGE_NOTE (the owner's note),
KUV_OTHER_BOARD (the other identity's board, for its writes).

For <seconds>: 8 writers (POST "/notes" by the other identity, one after the other each), 6
readers on a new connection per request (3 as the note's owner, 200; 3 as the other identity,
403), one reader over HTTP/2 (curl, prior knowledge, a connection a request), and, every 3 s,
this process holding the database file locked for 1.5 s as another process may. Prints one line:
statuses by kind of request.
"""
import collections
import http.client
import json
import os
import sqlite3
import subprocess
import sys
import threading
import time
import urllib.parse
import uuid

base, db_path, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
url = urllib.parse.urlparse(base)
owner, other = os.environ["KUV_TOKEN"], os.environ["KUV_OTHER_TOKEN"]
note, board = os.environ["KUV_LARGE_NOTE"], os.environ["KUV_OTHER_BOARD"]
deadline = time.monotonic() + seconds
seen = collections.Counter()
lock = threading.Lock()


def count(kind, status):
    with lock:
        seen[(kind, status)] += 1


def request(method, path, token, body=None):
    conn = http.client.HTTPConnection(url.hostname, url.port, timeout=30)
    headers = {"Authorization": "Bearer " + token}
    if body is not None:
        headers["Content-Type"] = "application/json"
    try:
        conn.request(method, path, body=body, headers=headers)
        return conn.getresponse().status
    except OSError:
        return 0
    finally:
        conn.close()


def writer():
    while time.monotonic() < deadline:
        body = json.dumps({"note_type": "text", "board_id": board,
                           "blob_key": str(uuid.uuid4()), "size": 0})
        count("write", request("POST", "/notes", other, body))


def reader(token, kind):
    while time.monotonic() < deadline:
        count(kind, request("GET", "/notes/" + note, token))


def h2_reader():
    target = base + "/notes/" + note
    while time.monotonic() < deadline:
        args = ["curl", "-s", "--http2-prior-knowledge", "-w", "%{http_code}\n",
                "-H", "Authorization: Bearer " + owner, "-o", "/dev/null", target]
        out = subprocess.run(args, capture_output=True, text=True, timeout=120).stdout
        for status in out.split():
            count("owner h2", int(status))


def holder():
    db = sqlite3.connect(db_path, isolation_level=None, timeout=30)
    while time.monotonic() + 3 < deadline:
        time.sleep(1.5)
        db.execute("BEGIN EXCLUSIVE")
        time.sleep(1.5)
        db.execute("ROLLBACK")
    db.close()


threads = [threading.Thread(target=writer) for _ in range(8)]
threads += [threading.Thread(target=reader, args=(owner, "owner")) for _ in range(3)]
threads += [threading.Thread(target=reader, args=(other, "other")) for _ in range(3)]
threads += [threading.Thread(target=h2_reader), threading.Thread(target=holder)]
for t in threads:
    t.start()
for t in threads:
    t.join()
print(", ".join(f"{kind} {status}: {n}" for (kind, status), n in sorted(seen.items())))
