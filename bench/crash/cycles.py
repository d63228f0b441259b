#!/usr/bin/env python3
"""Crash cycles against a real kuv-server: a write load of note creations and blob uploads, a
SIGKILL at a random moment, then checks on the files the dead server left (SQLite integrity, every
acknowledged write present byte for byte, no blob torn) and, after the restart, that no temporary
blob file is left and that the blobs read back through the API. Started by run.sh."""

import hashlib
import http.client
import json
import os
import random
import signal
import sqlite3
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from kuv_server import arguments, caller_ids, start  # noqa: E402


class Journal:
    """What the load sent and what the server acknowledged (a 2xx answer read in full)."""

    def __init__(self):
        self.lock = threading.Lock()
        self.notes = {}  # note id -> the row fields sent, acknowledged by 201
        self.blobs = {}  # note id -> (blob key, sha256, size), acknowledged by 200
        self.attempted = {}  # note id -> (blob key, sha256) of an upload not acknowledged
        self.refused = 0  # answers that were not 2xx (should stay 0)


def writer(args, token, board, journal, stop, rng_seed):
    rng = random.Random(rng_seed)
    conn = None
    while not stop.is_set():
        try:
            if conn is None:
                conn = http.client.HTTPConnection("127.0.0.1", args.port, timeout=10)
            headers = {"Authorization": "Bearer " + token, "Content-Type": "application/json"}
            key = "crash/%016x" % rng.getrandbits(64) if rng.random() < 0.5 else "%016x" % rng.getrandbits(64)
            note = {
                "note_type": "text",
                "board_id": board,
                "blob_key": key,
                "size": 0,
                "snippet": "".join(rng.choice("abcdefghij klmnop\u00e9\u4e2d") for _ in range(rng.randint(0, 80))),
                "color": "#%06X" % rng.getrandbits(24),
                "position": rng.randint(-1000, 1000),
            }
            # Mostly small blobs, some up to the 2 MiB body limit, so that kills also land while
            # a large file is being written.
            size = rng.choices([0, rng.randint(1, 4096), rng.randint(4096, 64 * 1024),
                                rng.randint(256 * 1024, 2 * 1024 * 1024)], weights=[10, 55, 30, 5])[0]
            blob = os.urandom(size)
            note["size"] = len(blob)
            conn.request("POST", "/notes", body=json.dumps(note), headers=headers)
            res = conn.getresponse()
            body = res.read()
            if res.status != 201:
                with journal.lock:
                    journal.refused += 1
                continue
            note_id = json.loads(body)["id"]
            digest = hashlib.sha256(blob).hexdigest()
            with journal.lock:
                journal.notes[note_id] = note
                journal.attempted[note_id] = (key, digest)
            conn.request("PUT", "/notes/%s/blob" % note_id, body=blob,
                         headers={"Authorization": "Bearer " + token,
                                  "Content-Type": "application/octet-stream"})
            res = conn.getresponse()
            res.read()
            if res.status != 200:
                with journal.lock:
                    journal.refused += 1
                continue
            with journal.lock:
                journal.blobs[note_id] = (key, digest, len(blob))
                del journal.attempted[note_id]
        except (OSError, http.client.HTTPException, ValueError):
            if conn is not None:
                conn.close()
            conn = None
            time.sleep(0.02)
    if conn is not None:
        conn.close()


def temp_files(blobs_dir):
    found = []
    for root, _, files in os.walk(blobs_dir):
        found += [os.path.join(root, f) for f in files if f.startswith(".") and ".tmp-" in f]
    return found


def sha256_file(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


class Server:
    def __init__(self, args):
        self.args = args
        self.proc = None

    def start(self):
        # One data folder and one log for every start; a start that finds its port taken moves
        # the run to another.
        self.proc, self.args.port = start(self.args.server, self.args.port,
                                          os.path.join(self.args.work, "data"), self.args.work,
                                          os.path.join(self.args.work, "kuv.log"), "ab")

    def kill(self):
        os.kill(self.proc.pid, signal.SIGKILL)
        self.proc.wait()


def caller(args, *extra):
    return caller_ids(args.caller, args.data, args.port, *extra)


def check_disk(args, journal, losses):
    """The state the killed server left, before anything opens it again."""
    db = sqlite3.connect(os.path.join(args.data, "kuv.db"))
    try:
        integrity = [r[0] for r in db.execute("PRAGMA integrity_check")]
        if integrity != ["ok"]:
            losses.append("integrity_check: %s" % integrity[:5])
        with journal.lock:
            notes = dict(journal.notes)
            blobs = dict(journal.blobs)
            attempted = dict(journal.attempted)
        cols = "note_type, content, color, board_id, position, blob_key, size"
        for note_id, sent in notes.items():
            row = db.execute("SELECT %s FROM notes WHERE id = ?" % cols, (note_id,)).fetchone()
            want = ("text", sent["snippet"].encode(), sent["color"], sent["board_id"], sent["position"],
                    sent["blob_key"], sent["size"])
            if row is None:
                losses.append("note %s lost" % note_id)
            elif tuple(bytes(v) if isinstance(v, (bytes, memoryview)) else v for v in row) != want:
                losses.append("note %s differs: %r" % (note_id, row))
    finally:
        db.close()
    blobs_dir = os.path.join(args.data, "blobs")
    for note_id, (key, digest, size) in blobs.items():
        path = os.path.join(blobs_dir, key)
        if not os.path.isfile(path):
            losses.append("blob %s lost" % key)
        elif os.path.getsize(path) != size or sha256_file(path) != digest:
            losses.append("blob %s differs" % key)
    # An upload cut off by the kill leaves no blob or the whole blob, never a part of it.
    for note_id, (key, digest) in attempted.items():
        path = os.path.join(blobs_dir, key)
        if os.path.isfile(path) and sha256_file(path) != digest:
            losses.append("blob %s torn" % key)


def check_api(args, token, journal, losses, rng):
    with journal.lock:
        sample = rng.sample(sorted(journal.blobs.items()), min(args.sample, len(journal.blobs)))
    conn = http.client.HTTPConnection("127.0.0.1", args.port, timeout=30)
    try:
        for note_id, (key, digest, size) in sample:
            conn.request("GET", "/notes/%s/blob" % note_id, headers={"Authorization": "Bearer " + token})
            res = conn.getresponse()
            body = res.read()
            if res.status != 200 or hashlib.sha256(body).hexdigest() != digest:
                losses.append("blob %s reads back as %d bytes with status %d" % (key, len(body), res.status))
    finally:
        conn.close()


def main():
    p = arguments()
    p.add_argument("--cycles", type=int, default=50)
    p.add_argument("--writers", type=int, default=4)
    p.add_argument("--min-run", type=float, default=0.2, help="shortest load before a kill (s)")
    p.add_argument("--max-run", type=float, default=2.5, help="longest load before a kill (s)")
    p.add_argument("--sample", type=int, default=20, help="blobs read back through the API per cycle")
    p.add_argument("--seed", type=int, default=int(time.time()))
    args = p.parse_args()
    args.data = os.path.join(args.work, "data", "kuv")
    rng = random.Random(args.seed)

    journal = Journal()
    server = Server(args)
    losses, dirty_starts, temp_at_kill = [], 0, 0
    ids = None
    started = time.monotonic()
    for cycle in range(1, args.cycles + 1):
        server.start()
        # What start-up leaves of the uploads the last kill cut off.
        left = temp_files(os.path.join(args.data, "blobs"))
        dirty_starts += bool(left)
        if ids is None:
            ids = caller(args)
            token = ids["KUV_TOKEN"]
        else:
            token = caller(args, "token", ids["KUV_IDENTITY"], ids["KUV_DEVICE"])["KUV_TOKEN"]
            check_api(args, token, journal, losses, rng)

        stop = threading.Event()
        writers = [threading.Thread(target=writer, args=(args, token, ids["KUV_BOARD"], journal, stop,
                                                         rng.getrandbits(64)))
                   for _ in range(args.writers)]
        for w in writers:
            w.start()
        time.sleep(rng.uniform(args.min_run, args.max_run))
        server.kill()
        stop.set()
        for w in writers:
            w.join()
        temp_at_kill = max(temp_at_kill, len(temp_files(os.path.join(args.data, "blobs"))))
        before = len(losses)
        check_disk(args, journal, losses)
        print("cycle %d: %d notes and %d blobs acknowledged so far, %d losses, %d temporary files present "
              "after its start-up" % (cycle, len(journal.notes), len(journal.blobs), len(losses) - before,
                                       len(left)), flush=True)

    # The last kill's leftovers, as the next start-up sees them.
    server.start()
    left = temp_files(os.path.join(args.data, "blobs"))
    dirty_starts += bool(left)
    token = caller(args, "token", ids["KUV_IDENTITY"], ids["KUV_DEVICE"])["KUV_TOKEN"]
    check_api(args, token, journal, losses, rng)
    server.kill()

    blob_bytes = sum(size for _, _, size in journal.blobs.values())
    print()
    print("seed %d, %d cycles in %.0f s, %d writers" % (args.seed, args.cycles, time.monotonic() - started,
                                                         args.writers))
    print("acknowledged writes: %d note creations, %d blob uploads (%.1f MiB); %d answers not 2xx" %
          (len(journal.notes), len(journal.blobs), blob_bytes / 2**20, journal.refused))
    print("uploads cut off by a kill: %d; most temporary files present right after a kill: %d" %
          (len(journal.attempted), temp_at_kill))
    print("losses: %d" % len(losses))
    for line in losses[:20]:
        print("  " + line)
    print("temporary files left after the last restart: %d (start-ups that left one: %d of %d)" %
          (len(left), dirty_starts, args.cycles + 1))
    sys.exit(1 if losses or left or dirty_starts or journal.refused else 0)


if __name__ == "__main__":
    main()
