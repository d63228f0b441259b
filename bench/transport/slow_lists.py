#!/usr/bin/env python3
"""Block lists that wait on their readers, at full size. One identity asks for its outline of 64
blocks (about 49 MB of JSON, few enough records to make one batch of any count) from readers that
take 200 bytes a second over HTTP/1.1, or 4,200 bytes a second over HTTP/2 (just above the answer
pace), one more every 8 s; meanwhile another identity asks for its own list (5,000 blocks, counted against the budget
too) every 2 s. And 8
readers that keep up ask at once for a 10,000-block outline of one identity. Prints the server's
resident memory before, during and after, the readers' answers and the other identity's.
Started by slow_lists.sh; standard library only."""

import json
import os
import socket
import sqlite3
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from kuv_server import arguments, caller_ids, new_id, request, rss_mb, run_cases  # noqa: E402
from load import frame, header_block, preface  # noqa: E402

STAMP = "2026-01-01T00:00:00+00:00"


def outline(server, auth, count, size, position=1, note=None, rng=None):
    """A note of the caller's with `count` top-level blocks of `size` random bytes, written
    straight to the database; the path of its block list. The blocks go into `note` when given
    (else a note made through the API); with a seeded `rng` their ids and bytes are the same
    each run."""
    if note is None:
        board = json.loads(request(server.port, "GET", "/boards", headers=auth))[0]["id"]
        note = json.loads(request(server.port, "POST", "/notes", json.dumps({
            "note_type": "text", "board_id": board, "blob_key": "slow-lists-%d" % position,
            "size": 0, "color": "#FFFFFF", "position": position}).encode(),
            dict(auth, **{"Content-Type": "application/json"})))["id"]
    db = sqlite3.connect(os.path.join(server.data, "kuv", "kuv.db"), timeout=30)
    with db:
        db.executemany(
            "INSERT INTO blocks (id, note_id, parent_block_id, position, block_type, content, "
            "created_at, updated_at) VALUES (?, ?, NULL, ?, 'text', ?, ?, ?)",
            ((new_id(rng), note, i, rng.randbytes(size) if rng else os.urandom(size), STAMP,
              STAMP) for i in range(count)))
    db.close()
    return "/notes/%s/blocks" % note


def other_identity(server, args):
    ids = caller_ids(args.caller, os.path.join(server.data, "kuv"), server.port)
    auth = {"Authorization": "Bearer " + ids["KUV_TOKEN"]}
    return auth, outline(server, auth, 5000, 200, 2)


class Reader(threading.Thread):
    """One connection that asks for the answer and takes `rate` bytes a second of it, `step`
    seconds' worth at a time, until told to stop; notes the status, the bytes taken (HTTP/1.1:
    all it read; HTTP/2: the stream's data), and whether and when the answer's end arrived (the
    last chunk, the whole length, or the stream's end). It asks as the server's caller unless
    given `headers`, with a POST of `body` when given one, through a receive buffer of `rcvbuf`
    bytes (None: the system's); with `keep` it keeps what it read in `kept`; from the local
    address `source` when given (any of 127.0.0.0/8 reaches the server on loopback)."""

    def __init__(self, server, path, rate, h2, headers=None, body=None, step=1.0, rcvbuf=4096,
                 keep=False, source=None):
        super().__init__(daemon=True)
        self.server, self.path, self.rate, self.h2 = server, path, rate, h2
        self.source = source
        self.headers = server.auth if headers is None else headers
        self.body, self.step, self.rcvbuf = body, step, rcvbuf
        self.status, self.taken, self.closed = None, 0, False
        self.ended, self.seconds = False, None
        self.kept = bytearray() if keep else None
        self.stop = threading.Event()

    def run(self):
        self.begin = time.monotonic()
        try:
            self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            if self.rcvbuf:
                self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, self.rcvbuf)
            if self.source:
                self.sock.bind((self.source, 0))
            self.sock.connect(("127.0.0.1", self.server.port))
            (self.run_h2 if self.h2 else self.run_h1)()
        except OSError:
            pass
        self.closed = True

    def end(self):
        if not self.ended:
            self.ended, self.seconds = True, time.monotonic() - self.begin

    def run_h1(self):
        s = self.sock
        head = "%s %s HTTP/1.1\r\nHost: %s\r\n" % (
            "GET" if self.body is None else "POST", self.path, self.server.authority)
        head += "".join("%s: %s\r\n" % kv for kv in self.headers.items())
        if self.body is not None:
            head += "Content-Length: %d\r\n" % len(self.body)
        s.sendall((head + "\r\n").encode() + (self.body or b""))
        s.settimeout(min(1, self.step))
        answer_head, length, tail = b"", None, b""
        start = time.monotonic()
        while not self.stop.is_set():
            begin = time.monotonic()
            # The pace since the start, a short read made up by the next (two steps' worth at
            # most: a wait for the answer is not made up).
            want = int(self.rate * (begin - start + self.step)) - self.taken
            try:
                got = s.recv(max(1, min(want, int(2 * self.rate * self.step))))
            except socket.timeout:
                continue
            if not got:
                return
            if self.status is None:
                self.status = int(got[9:12])
            self.taken += len(got)
            if self.kept is not None:
                self.kept += got
            if length is None:
                # The answer's head: its length, or -1 for a chunked body.
                answer_head += got
                if b"\r\n\r\n" in answer_head:
                    head_text, _, got = answer_head.partition(b"\r\n\r\n")
                    fields = dict(line.lower().split(b":", 1) for line in
                                  head_text.split(b"\r\n")[1:] if b":" in line)
                    length = (-1 if b"chunked" in fields.get(b"transfer-encoding", b"")
                              else int(fields.get(b"content-length", b"0")))
                    answer_head = b""
            if length is not None:
                if length >= 0:
                    length -= len(got)
                    if length <= 0:
                        self.end()
                else:
                    tail = (tail + got)[-7:]
                    if tail.endswith(b"\r\n0\r\n\r\n") or (tail == b"0\r\n\r\n"):
                        self.end()
            time.sleep(max(0, self.step - (time.monotonic() - begin)))

    def run_h2(self):
        s = self.sock
        block = header_block(self.path, self.server.authority, self.headers,
                             "GET" if self.body is None else "POST")
        if self.body is None:
            ask = frame(1, 0x5, 1, block)  # END_STREAM | END_HEADERS
        else:
            ask = frame(1, 0x4, 1, block) + frame(0, 0x1, 1, self.body)
        s.sendall(preface(self.rate) + ask)
        s.settimeout(min(0.2, self.step))
        buf, granted = b"", time.monotonic()
        grant = struct.pack(">I", int(self.rate * self.step))
        while not self.stop.is_set():
            try:
                got = s.recv(1 << 16)
                if not got:
                    return
                buf += got
            except socket.timeout:
                pass
            while len(buf) >= 9:
                length = int.from_bytes(buf[:3], "big")
                if len(buf) < 9 + length:
                    break
                kind, flags, payload = buf[3], buf[4], buf[9:9 + length]
                stream = int.from_bytes(buf[5:9], "big") & 0x7FFFFFFF
                buf = buf[9 + length:]
                if kind == 1 and self.status is None:
                    # ":status" 200 is indexed (0x88); 503 a literal of the plain digits.
                    self.status = (200 if payload[:1] == b"\x88" else
                                   503 if b"503" in payload[:8] else "other")
                elif kind == 0:
                    self.taken += length
                    if self.kept is not None:
                        self.kept += payload
                if stream == 1 and kind in (0, 1) and flags & 0x1:
                    self.end()
            if time.monotonic() - granted >= self.step:
                granted += self.step
                s.sendall(frame(8, 0, 0, grant) + frame(8, 0, 1, grant))


def slow_readers(server, args, count, rate, h2):
    path = outline(server, server.auth, 64, 574000)
    size = len(request(server.port, "GET", path, headers=server.auth))
    other_auth, other_path = other_identity(server, args)
    print("  the list: %d bytes of JSON in 64 blocks" % size)
    time.sleep(3)
    idle = rss_mb(server.pid)
    peak = idle
    readers, other = [], []
    begin = time.monotonic()
    next_reader, next_other, next_row = begin, begin + 1, begin
    end = begin + 8 * count + 8
    while time.monotonic() < end:
        now = time.monotonic()
        if len(readers) < count and now >= next_reader:
            r = Reader(server, path, rate, h2)
            r.start()
            readers.append(r)
            next_reader += 8
        if now >= next_other:
            next_other += 2
            t = time.monotonic()
            try:
                got = len(json.loads(request(server.port, "GET", other_path, headers=other_auth)))
                other.append(((time.monotonic() - t) * 1000, got == 5000))
            except Exception:
                other.append((None, False))
        rss = rss_mb(server.pid)
        peak = max(peak, rss)
        if now >= next_row:
            next_row += 8
            print("  %6.1f s  RSS %7.1f MB  readers %2d  200: %2d  503: %2d  taken %.1f MB" % (
                now - begin, rss, len(readers), sum(r.status == 200 for r in readers),
                sum(r.status == 503 for r in readers), sum(r.taken for r in readers) / 1e6))
            sys.stdout.flush()
        time.sleep(0.25)
    during_end = rss_mb(server.pid)
    statuses = {}
    for r in readers:
        key = "%s%s" % (r.status, " open" if not r.closed else " closed")
        statuses[key] = statuses.get(key, 0) + 1
    for r in readers:
        r.stop.set()
    for r in readers:
        r.join(5)
        try:
            r.sock.close()
        except Exception:
            pass
    time.sleep(5)
    after = rss_mb(server.pid)
    answered = [ms for ms, ok in other if ms is not None and ok]
    print("%s, %d readers at %d B/s, 8 s apart: RSS idle %.1f MB, peak %.1f MB (+%.1f), at the "
          "end %.1f MB (+%.1f), 5 s after %.1f MB (+%.1f) | readers: %s | other identity: %d of "
          "%d lists answered, slowest %.0f ms" % (
              "HTTP/2" if h2 else "HTTP/1.1", count, rate, idle, peak, peak - idle, during_end,
              during_end - idle, after, after - idle,
              ", ".join("%s x%d" % kv for kv in sorted(statuses.items())), len(answered),
              len(other), max(answered) if answered else float("nan")))
    sys.stdout.flush()


def read_at_once(server, path, count, bound=60):
    """`count` HTTP/1.1 connections that ask for `path` at once and read at full speed; each
    reader's (status, bytes, ms), or None for one not done within `bound` seconds."""
    results = [None] * count
    go = threading.Barrier(count)

    def read(i):
        s = socket.create_connection(("127.0.0.1", server.port))
        go.wait()
        t = time.monotonic()
        s.sendall(("GET %s HTTP/1.1\r\nHost: %s\r\nAuthorization: Bearer %s\r\n"
                   "Connection: close\r\n\r\n" % (path, server.authority, server.token)).encode())
        got = b""
        while True:
            part = s.recv(1 << 16)
            if not part:
                break
            got += part
        s.close()
        results[i] = (int(got[9:12]), len(got), (time.monotonic() - t) * 1000)

    threads = [threading.Thread(target=read, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(bound)
    return results


def fast_readers(server, count):
    path = outline(server, server.auth, 10000, 100)
    size = len(request(server.port, "GET", path, headers=server.auth))
    time.sleep(2)
    idle = rss_mb(server.pid)
    results = read_at_once(server, path, count)
    peak = rss_mb(server.pid)
    codes = {}
    for r in results:
        code = r[0] if r else "none"
        codes[code] = codes.get(code, 0) + 1
    print("HTTP/1.1, %d readers at once of a 10,000-block list (%d bytes of JSON): %s; slowest "
          "%.0f ms | RSS idle %.1f MB, after %.1f MB" % (
              count, size, ", ".join("%s x%d" % kv for kv in sorted(codes.items())),
              max(r[2] for r in results if r), idle, peak))
    sys.stdout.flush()


def main():
    args = arguments("h1-8,h1-16,h2-8,h2-16,fast-8", None).parse_args()
    cases = {
        "h1-8": lambda s: slow_readers(s, args, 8, 200, False),
        "h1-16": lambda s: slow_readers(s, args, 16, 200, False),
        "h2-8": lambda s: slow_readers(s, args, 8, 4200, True),
        "h2-16": lambda s: slow_readers(s, args, 16, 4200, True),
        "fast-8": lambda s: fast_readers(s, 8),
    }
    run_cases(args, args.cases.split(","), cases)


if __name__ == "__main__":
    main()
