#!/usr/bin/env python3
"""What peers that never finish can make the server hold, at full size: 16 HTTP/1.1 clients that
ask for the block list of a 100,000-block note and read nothing, and 200 "/ws" connections that
each send 2,000,000 bytes of one text message in 100 kB fragments and never the last one. Prints
the server's resident memory, CPU seconds and descriptors before, during and after each case.
Started by held.sh; standard library only."""

import json
import os
import socket
import sqlite3
import struct
import sys
import time
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from kuv_server import (Sampler, arguments, close_and_settle, hold_until_closed,  # noqa: E402
                        request, run_cases, sockets)


class Figures(Sampler):
    """Memory, CPU and descriptors: idle, the peak while the peers are there, and after."""

    def __init__(self, pid):
        super().__init__(pid, echo=True)

    def report(self, what, during_cpu, after, outcome):
        i = self.idle
        print("%-44s idle %6.1f MB %4d fds | during %6.1f MB (+%.1f) %4d fds, CPU %.2f s | "
              "after %6.1f MB (+%.1f) %4d fds, CPU %.2f s | %s" % (
                  what, i[0], i[2], self.peak_rss, self.peak_rss - i[0], self.peak_fds,
                  during_cpu - i[1], after[0], after[0] - i[0], after[2], after[1] - i[1], outcome))
        sys.stdout.flush()


def finish(figures, what, socks, closed_at, hold, extra=""):
    during_cpu = figures.now()[1]
    close_and_settle(socks, figures.sample)
    after = figures.now()
    outcome = ("server closed them after %.1f s" % closed_at if closed_at is not None
               else "still open after %d s, closed by the peers" % hold)
    figures.report(what, during_cpu, after, outcome + extra)


def blocks_note(server, count):
    """A note of the caller's with `count` blocks of 16 bytes, written straight to the database;
    its id."""
    board = json.loads(request(server.port, "GET", "/boards", headers=server.auth))[0]["id"]
    note = json.loads(request(server.port, "POST", "/notes", json.dumps({
        "note_type": "text", "board_id": board, "blob_key": "held-bench", "size": 0,
        "color": "#FFFFFF", "position": 1}).encode(),
        dict(server.auth, **{"Content-Type": "application/json"})))["id"]
    db = sqlite3.connect(os.path.join(server.data, "kuv", "kuv.db"), timeout=30)
    stamp = "2026-01-01T00:00:00+00:00"
    with db:
        db.executemany(
            "INSERT INTO blocks (id, note_id, parent_block_id, position, block_type, content, "
            "created_at, updated_at) VALUES (?, ?, NULL, ?, 'text', ?, ?, ?)",
            ((str(uuid.uuid4()), note, i, os.urandom(16), stamp, stamp) for i in range(count)))
    db.close()
    return note


def held_blocks(server, clients, hold):
    note = blocks_note(server, 100000)
    path = "/notes/%s/blocks" % note
    size = len(request(server.port, "GET", path, headers=server.auth))
    print("  the list: %d bytes of JSON" % size)
    time.sleep(2)
    figures = Figures(server.pid)
    idle_sockets = sockets(server.pid)
    ask = ("GET %s HTTP/1.1\r\nHost: %s\r\nAuthorization: Bearer %s\r\n\r\n" % (
        path, server.authority, server.token)).encode()
    socks = []
    for _ in range(clients):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.connect(("127.0.0.1", server.port))
        s.sendall(ask)
        socks.append(s)
    time.sleep(2)
    statuses = {}
    for s in socks:
        s.settimeout(10)
        try:
            head = s.recv(12, socket.MSG_PEEK)
            status = head[9:12].decode() if len(head) >= 12 else "none"
        except OSError:
            status = "none"
        statuses[status] = statuses.get(status, 0) + 1
    closed_at = hold_until_closed(server.pid, idle_sockets, hold, figures.sample)
    finish(figures, "HTTP/1.1: 16 x block list of 100,000 blocks", socks, closed_at, hold,
           "; answers: " + ", ".join("%s x%d" % kv for kv in sorted(statuses.items())))


def ws_frame(opcode, payload, fin):
    head = bytes([(0x80 if fin else 0) | opcode])
    n = len(payload)
    if n < 126:
        head += bytes([0x80 | n])
    elif n < 65536:
        head += bytes([0x80 | 126]) + struct.pack(">H", n)
    else:
        head += bytes([0x80 | 127]) + struct.pack(">Q", n)
    return head + b"\0\0\0\0" + payload  # a zero mask leaves the payload as it is


def device_token(server):
    body = {"device_id": str(uuid.uuid4()), "identity_id": server.ids["KUV_IDENTITY"],
            "pub_key_x25519": "0" * 64, "pub_key_ed25519": "a" * 64, "name": "held-bench"}
    return json.loads(request(server.port, "POST", "/auth/device", json.dumps(body).encode(),
                              dict(server.auth, **{"Content-Type": "application/json"})))["token"]


def ws_partial(server, clients, hold):
    token = device_token(server)
    figures = Figures(server.pid)
    idle_sockets = sockets(server.pid)
    handshake = ("GET /ws?token=%s HTTP/1.1\r\nHost: %s\r\nConnection: upgrade\r\n"
                 "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n" % (token, server.authority)).encode()
    fragment = b"a" * 100000
    # 2,000,000 bytes: a text frame and 19 continuation frames, none of them the last.
    message = ws_frame(1, fragment, False) + ws_frame(0, fragment, False) * 19
    socks, upgraded = [], 0
    for _ in range(clients):
        s = socket.create_connection(("127.0.0.1", server.port))
        s.sendall(handshake)
        got = b""
        s.settimeout(10)
        while b"\r\n\r\n" not in got:
            got += s.recv(4096)
        upgraded += got.startswith(b"HTTP/1.1 101")
        s.setblocking(False)
        socks.append([s, message])

    def tend():
        # Each sends what the server takes of its message, and reads what comes back.
        for entry in socks:
            s, left = entry
            if s is None:
                continue
            try:
                if left:
                    entry[1] = left[s.send(left[:262144]):]
                if s.recv(65536) == b"":
                    raise ConnectionResetError
            except BlockingIOError:
                pass
            except OSError:
                s.close()
                entry[0] = None

    closed_at = hold_until_closed(server.pid, idle_sockets, hold, figures.sample, tend)
    sent = sum(len(message) - len(left) for _, left in socks)
    finish(figures, "/ws: 200 x 2,000,000 bytes of a message, no FIN",
           [s for s, _ in socks if s is not None], closed_at, hold,
           "; %d upgraded, %.1f MB of the messages sent" % (upgraded, sent / 1e6))


def main():
    args = arguments("h1-blocks,ws-partial", 45).parse_args()
    cases = {
        "h1-blocks": lambda s: held_blocks(s, 16, args.hold),
        "ws-partial": lambda s: ws_partial(s, 200, args.hold),
    }
    run_cases(args, args.cases.split(","), cases)


if __name__ == "__main__":
    main()
