#!/usr/bin/env python3
"""A removal held up from outside (left.sh): the deleter deletes its board (DELETE "/boards/:id")
while a trigger refuses every block's deletion, so that the removal's first step fails whatever
the timing; a second later another program takes the database file (BEGIN EXCLUSIVE) and drops
the trigger in that transaction. Case "lock": the file is held so for the given seconds, then let
go (COMMIT). Case "full": the file system that holds the data folder is filled meanwhile, the file
let go, and the filler removed after the given seconds. Then nothing else is asked of the server.
Prints one line: the DELETE's status, the notes of the board left when the hold began, the
seconds from the hold's end until no sealed board is left (read as another reader would; "-"
when that did not happen within `wait` seconds), and the notes still left then.

Usage: left.py <server URL> <database file> lock|full <hold seconds> <wait seconds> [<filler>]
The board and token come from the environment, as bench_deletion_seed printed them.
"""
import errno
import http.client
import os
import sqlite3
import sys
import time
import urllib.parse

from sealed import SEALED

base, db_path, case, hold, wait = sys.argv[1:6]
hold, wait = float(hold), float(wait)
filler = sys.argv[6] if len(sys.argv) > 6 else None
url = urllib.parse.urlparse(base)
board = os.environ["KUV_BOARD"]
NOTES = "SELECT COUNT(*) FROM notes WHERE board_id = ?"
HOLD = "CREATE TRIGGER bench_hold BEFORE DELETE ON blocks BEGIN SELECT RAISE(ABORT, 'held'); END"


def fill(path):
    """Writes to the file until the file system has no room (unbuffered: nothing left to flush)."""
    chunk = b"x" * (1 << 16)
    with open(path, "ab", buffering=0) as f:
        try:
            while True:
                f.write(chunk)
        except OSError as e:
            if e.errno not in (errno.ENOSPC, errno.EDQUOT):
                raise


db = sqlite3.connect(db_path, timeout=60, isolation_level=None)
db.execute(HOLD)
conn = http.client.HTTPConnection(url.hostname, url.port, timeout=60)
conn.request("DELETE", "/boards/" + board,
             headers={"Authorization": "Bearer " + os.environ["KUV_TOKEN"]})
status = conn.getresponse().status
conn.close()

time.sleep(1)
db.execute("BEGIN EXCLUSIVE")
db.execute("DROP TRIGGER bench_hold")
at_hold = db.execute(NOTES, (board,)).fetchone()[0]
if case == "lock":
    time.sleep(hold)
    db.execute("COMMIT")
else:
    fill(filler)
    db.execute("COMMIT")
    time.sleep(hold)
    os.remove(filler)
released = time.monotonic()

reader = sqlite3.connect(f"file:{db_path}?mode=ro", uri=True, timeout=5)
finished = None
while time.monotonic() - released < wait:
    try:
        if reader.execute(SEALED).fetchone()[0] == 0:
            finished = time.monotonic() - released
            break
    except sqlite3.OperationalError:
        pass
    time.sleep(0.1)
left = reader.execute(NOTES, (board,)).fetchone()[0] if finished is None else 0
print(f"{status} {at_hold} {'-' if finished is None else f'{finished:.1f}'} {left}")
