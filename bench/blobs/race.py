#!/usr/bin/env python3
"""A note's blob key freed by its deletion and taken at once by a new note, while an upload or an
export of the deleted note is in flight, on a running kuv-server (run.sh starts it).

Usage: race.py <server URL> <case> <rounds> <data folder>

Environment: KUV_TOKEN, KUV_OTHER_TOKEN (identities A and B, as bench_blocks_large_note printed
them), BENCH_BLOB_BYTES (the upload's size, default 1 MiB), BENCH_DELAY_MS (the upper bound of the
random pause between the upload's body sent and the deletion, default 10).

Cases:
  upload, upload-self, upload-busy: B uploads BENCH_BLOB_BYTES into its new note on a connection
    of its own; once the body is sent and a random pause taken, B deletes the note and A (B itself
    in upload-self) creates a note with its blob key at once, then reads that note's blob. With
    "-busy" a thread writes and syncs a 256 MiB file in the data folder meanwhile, round after
    round. Counts the rounds where the new note's blob is B's deleted bytes, and the creates
    refused ("blob_key already in use").
  export, export-self: A has a board of 30 notes, the first ten of 1 MB (10 MB of JSON ahead of
    the rest), and reads GET "/export" over a socket of its own with a small receive buffer,
    taking only its head; then A deletes its note 20, and B's new note (A's own new page under
    the same id in export-self) takes its key and is given other bytes of the same length; then
    the export is read to its end. Counts the records whose content is not their own note's, and
    the records of the deleted note.

  export-speed: A's export of a board of BENCH_EXPORT_NOTES notes (default 5000) with blobs of 100
    bytes, read at once, `rounds` times: its median and slowest time.

Prints one line: "rounds N; <count name> N; ...".
"""
import http.client
import json
import os
import random
import socket
import sys
import threading
import time
import urllib.parse
import uuid

base, case, rounds, data = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
url = urllib.parse.urlparse(base)
A, B = os.environ["KUV_TOKEN"], os.environ["KUV_OTHER_TOKEN"]
size = int(os.environ.get("BENCH_BLOB_BYTES", str(1 << 20)))
delay = float(os.environ.get("BENCH_DELAY_MS", "10")) / 1000


class Peer:
    """One kept-alive connection of one identity (a new one after a failure), so that the deletion
    and the create of a round follow each other as closely as a client can make them."""

    def __init__(self, token):
        self.token, self.conn = token, None

    def call(self, method, path, body=None, kind="application/json"):
        """The status and body of one request."""
        headers = {"Authorization": "Bearer " + self.token}
        if body is not None:
            headers["Content-Type"] = kind
            if kind == "application/json":
                body = json.dumps(body)
        for attempt in (1, 2):
            if self.conn is None:
                self.conn = http.client.HTTPConnection(url.hostname, url.port, timeout=120)
            try:
                self.conn.request(method, path, body=body, headers=headers)
                r = self.conn.getresponse()
                return r.status, r.read()
            except (OSError, http.client.HTTPException):
                self.conn.close()
                self.conn = None
                if attempt == 2:
                    raise


peers = {}


def call(method, path, token, body=None, kind="application/json"):
    return peers.setdefault(token, Peer(token)).call(method, path, body, kind)


def must(want, answer, what):
    if answer[0] != want:
        sys.exit("race.py: %s answered %d, not %d: %r" % (what, answer[0], want, answer[1][:200]))
    return answer[1]


def board_of(token, name):
    return json.loads(must(201, call("POST", "/boards", token, {"name": name, "position": 0}),
                           "POST /boards"))["id"]


def new_note(token, board, key, bytes_):
    return call("POST", "/notes", token, {"note_type": "text", "board_id": board,
                                          "blob_key": key, "size": bytes_})


def put_blob(token, note, content):
    return call("PUT", "/notes/%s/blob" % note, token, content, "application/octet-stream")


class DiskBusy(threading.Thread):
    """Writes and syncs a 256 MiB file in the data folder, again and again, until stopped."""

    def __init__(self):
        super().__init__(daemon=True)
        self.done = threading.Event()

    def run(self):
        path = os.path.join(data, "busy.bin")
        chunk = os.urandom(8 << 20)
        while not self.done.is_set():
            with open(path, "wb") as f:
                for _ in range(32):
                    if self.done.is_set():
                        break
                    f.write(chunk)
                    f.flush()
                    os.fsync(f.fileno())
        if os.path.exists(path):
            os.remove(path)


def upload_rounds(creator):
    counts = {"old bytes": 0, "create refused": 0, "create other": 0, "upload 200": 0,
              "upload 404": 0, "upload other": 0}
    mine = board_of(B, "uploads")
    theirs = mine if creator == B else board_of(creator, "creates")
    for _ in range(rounds):
        key = "race/" + str(uuid.uuid4())
        note = json.loads(must(201, new_note(B, mine, key, size), "POST /notes"))["id"]
        old = os.urandom(size)
        sent = threading.Event()
        upload = {}

        def uploader():
            conn = http.client.HTTPConnection(url.hostname, url.port, timeout=120)
            conn.request("PUT", "/notes/%s/blob" % note, body=old,
                         headers={"Authorization": "Bearer " + B,
                                  "Content-Type": "application/octet-stream"})
            sent.set()
            r = conn.getresponse()
            r.read()
            upload["status"] = r.status
            conn.close()

        t = threading.Thread(target=uploader)
        t.start()
        sent.wait()
        time.sleep(random.uniform(0, delay))
        must(204, call("DELETE", "/notes/" + note, B), "DELETE /notes/:id")
        status, body = new_note(creator, theirs, key, size)
        t.join()
        counts[{200: "upload 200", 404: "upload 404"}.get(upload["status"], "upload other")] += 1
        if status == 400 and b"already in use" in body:
            counts["create refused"] += 1
            continue
        if status != 201:
            counts["create other"] += 1
            continue
        made = json.loads(body)["id"]
        got = call("GET", "/notes/%s/blob" % made, creator)
        if got[0] == 200 and got[1] == old:
            counts["old bytes"] += 1
    return counts


def read_export(token):
    """The export's socket, its head read: the peer then takes nothing more for now."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.settimeout(120)
    s.connect((url.hostname, url.port))
    s.sendall(("GET /export HTTP/1.1\r\nHost: %s\r\nAuthorization: Bearer %s\r\n"
               "Connection: close\r\n\r\n" % (url.netloc, token)).encode())
    got = b""
    while b"\r\n\r\n" not in got:
        piece = s.recv(4096)
        if not piece:
            sys.exit("race.py: the export ended before its head")
        got += piece
    if not got.startswith(b"HTTP/1.1 200"):
        sys.exit("race.py: the export answered %r" % got[:100])
    return s, got


def rest_of(s, got):
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    while True:
        piece = s.recv(1 << 16)
        if not piece:
            break
        got += piece
    s.close()
    head, body = got.split(b"\r\n\r\n", 1)
    if b"chunked" not in head.lower():
        return body
    out, at = b"", 0
    while True:
        end = body.index(b"\r\n", at)
        n = int(body[at:end].split(b";")[0], 16)
        if n == 0:
            return out
        out += body[end + 2:end + 2 + n]
        at = end + 2 + n + 2


def export_rounds(taker):
    counts = {"other bytes": 0, "deleted note written": 0, "incomplete": 0}
    theirs = board_of(B, "takes keys") if taker == B else None
    for r in range(rounds):
        board = board_of(A, "export %d" % r)
        notes, contents, keys = [], {}, {}
        for i in range(30):
            key = "export/" + str(uuid.uuid4())
            content = bytes([97 + i % 26]) * (1_000_000 if i < 10 else 1000)
            note = json.loads(must(201, new_note(A, board, key, len(content)), "POST /notes"))["id"]
            must(200, put_blob(A, note, content), "PUT /notes/:id/blob")
            notes.append(note)
            contents[note], keys[note] = content, key
        gone = notes[20]
        other = b"Z" * len(contents[gone])
        s, got = read_export(A)
        must(204, call("DELETE", "/notes/" + gone, A), "DELETE /notes/:id")
        if taker == B:
            made = json.loads(must(201, new_note(B, theirs, keys[gone], len(other)),
                                   "POST /notes"))["id"]
            must(200, put_blob(B, made, other), "PUT /notes/:id/blob")
        else:
            must(201, call("POST", "/pages", A, {"title_b64": "", "note_id": gone,
                                                 "plaintext_title_lc": "back %d" % r,
                                                 "blob_key": keys[gone]}), "POST /pages")
            must(200, put_blob(A, gone, other), "PUT /notes/:id/blob")
        try:
            doc = json.loads(rest_of(s, got))
        except (ValueError, IndexError):
            counts["incomplete"] += 1
            continue
        for b in doc["boards"]:
            for n in b["notes"]:
                if n["id"] == gone:
                    counts["deleted note written"] += 1
                want = contents.get(n["id"])
                if want is not None and n["content"].encode("latin-1") != want:
                    counts["other bytes"] += 1
        # The next round's export holds its own board only.
        must(204, call("DELETE", "/boards/" + board, A), "DELETE /boards/:id")
        if taker == A:
            must(204, call("DELETE", "/notes/" + gone, A), "DELETE /notes/:id")
    return counts


def export_speed():
    """GET "/export" of A's board of BENCH_EXPORT_NOTES notes with 100-byte blobs, read at once,
    `rounds` times: the median and the slowest in ms."""
    board = board_of(A, "speed")
    for i in range(int(os.environ.get("BENCH_EXPORT_NOTES", "5000"))):
        note = json.loads(must(201, new_note(A, board, "speed/%d" % i, 100), "POST /notes"))["id"]
        must(200, put_blob(A, note, bytes([97 + i % 26]) * 100), "PUT /notes/:id/blob")
    took = []
    for _ in range(rounds):
        begin = time.monotonic()
        must(200, call("GET", "/export", A), "GET /export")
        took.append((time.monotonic() - begin) * 1000)
    took.sort()
    return {"median ms": round(took[len(took) // 2]), "max ms": round(took[-1])}


cases = {"upload": lambda: upload_rounds(A), "upload-self": lambda: upload_rounds(B),
         "upload-busy": lambda: upload_rounds(A), "export": lambda: export_rounds(B),
         "export-self": lambda: export_rounds(A), "export-speed": export_speed}
busy = DiskBusy() if case.endswith("-busy") else None
if busy:
    busy.start()
try:
    result = cases[case]()
finally:
    if busy:
        busy.done.set()
        busy.join()
print("rounds %d; " % rounds + "; ".join("%s %d" % kv for kv in result.items()))
