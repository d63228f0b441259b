#!/usr/bin/env python3
"""Slow and greedy peers against a real kuv-server, at full size: peers that never take their
answers (HTTP/2 with a shut window, HTTP/1.1 pipelining into a small receive buffer), for an
embedded file and for a note's 2 MiB blob, and peers that trickle request bodies in a byte a second.
Prints the server's resident memory and open descriptors before, during and after each case.
Started by run.sh; standard library only."""

import os
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from kuv_server import (BUNDLE, Sampler, arguments, close_and_settle, health_ms,  # noqa: E402
                        hold_until_closed, run_cases, sockets)


# HTTP/2 frames and the bit of HPACK a GET needs.
def frame(ftype, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([ftype, flags]) + struct.pack(">I", stream) + payload


def hpack_int(n, prefix, first=0):
    top = (1 << prefix) - 1
    if n < top:
        return bytes([first | n])
    out = [first | top]
    n -= top
    while n >= 128:
        out.append((n & 127) | 128)
        n >>= 7
    out.append(n)
    return bytes(out)


def literal(name_index, name, value):
    head = hpack_int(name_index, 4) if name_index else b"\x00" + hpack_int(len(name), 7) + name
    return head + hpack_int(len(value), 7) + value


def header_block(path, authority, headers, method="GET"):
    block = ((b"\x83" if method == "POST" else b"\x82") + b"\x86" + literal(4, None, path.encode())
             + literal(1, None, authority.encode()))
    for k, v in headers.items():
        block += literal(0, k.lower().encode(), v.encode())
    return block


def preface(window):
    out = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
    out += frame(4, 0, 0, struct.pack(">HI", 4, window))  # SETTINGS_INITIAL_WINDOW_SIZE
    out += frame(4, 1, 0)  # the ack of the server's settings
    return out


def h2_gets(path, authority, headers, streams):
    block = header_block(path, authority, headers)
    out = preface(0)
    for i in range(streams):
        out += frame(1, 0x5, 1 + 2 * i, block)  # END_STREAM | END_HEADERS
    return out


def h1_gets(path, authority, headers, count):
    extra = "".join("%s: %s\r\n" % kv for kv in headers.items())
    return ("GET %s HTTP/1.1\r\nHost: %s\r\n%s\r\n" % (path, authority, extra)).encode() * count


def greedy(pid, port, what, connections, payload, small_buffer, hold):
    """Peers that send their requests and take nothing; held until the server closes them or
    `hold` seconds pass."""
    sampler = Sampler(pid)
    idle = sampler.sample()[::2]  # MB and fds
    idle_sockets = sockets(pid)
    socks = []
    for _ in range(connections):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if small_buffer:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.connect(("127.0.0.1", port))
        s.sendall(payload)
        s.setblocking(False)
        socks.append(s)

    def read_heads():
        for s in socks:
            try:
                s.recv(65536)
            except OSError:  # BlockingIOError included
                pass

    # HTTP/2 peers read the little the server sends (heads, no data); HTTP/1.1 peers read
    # nothing, their buffers stay full.
    closed_at = hold_until_closed(pid, idle_sockets, hold, sampler.sample,
                                  None if small_buffer else read_heads)
    during = (sampler.peak_rss, sampler.peak_fds)
    close_and_settle(socks, sampler.sample)
    after = sampler.sample()[::2]
    report(what, idle, during, after, sampler.rows,
           "server closed them after %.1f s" % closed_at if closed_at else "still open after %d s, closed by the peers" % hold)


def paced_upload(port, path, token, rate, outcome):
    """PUT of 2 MiB at `rate` bytes a second, as over a slow link; the answer's status and the
    time it took."""
    body = os.urandom(2097152)
    begin = time.monotonic()
    try:
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(("PUT %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAuthorization: Bearer %s\r\n"
                   "Content-Type: application/octet-stream\r\nContent-Length: %d\r\n\r\n" % (
                       path, port, token, len(body))).encode())
        piece = rate // 8
        for at in range(0, len(body), piece):
            s.sendall(body[at:at + piece])
            time.sleep(max(0.0, begin + (at + piece) / rate - time.monotonic()))
        s.settimeout(30)
        status = s.recv(4096).split(b" ", 2)[1].decode()
        s.close()
    except OSError as e:
        status = "failed (%s)" % e
    outcome.append((status, time.monotonic() - begin))


def trickle(pid, port, token, blob, clients, hold):
    """Peers that send a head and then their body (or, for one kind, the head itself) a byte a
    second; the server must end them all. Beside them, one upload of 2 MiB over a 256 kbit/s link
    must go through."""
    upload = []
    uploader = threading.Thread(target=paced_upload, args=(port, blob, token, 32000, upload))
    uploader.start()
    sampler = Sampler(pid)
    idle = sampler.sample()[::2]  # MB and fds
    idle_sockets = sockets(pid)
    authority = "127.0.0.1:%d" % port
    ws = ("GET /ws?token=x HTTP/1.1\r\nHost: %s\r\nConnection: upgrade\r\nUpgrade: websocket\r\n"
          "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" % authority)
    kinds = [
        ("POST /notes body", ("POST /notes HTTP/1.1\r\nHost: %s\r\nAuthorization: Bearer %s\r\n"
                              "Content-Type: application/json\r\nContent-Length: 1000000\r\n\r\n" % (authority, token)), True),
        ("POST /mcp body", ("POST /mcp HTTP/1.1\r\nHost: %s\r\nContent-Type: application/json\r\n"
                            "Accept: application/json, text/event-stream\r\nContent-Length: 1000000\r\n\r\n" % authority), True),
        ("WebSocket handshake with a body", ws + "Content-Length: 1000000\r\n\r\n", True),
        ("WebSocket handshake head", ws + "\r\n", False),
    ]
    socks = []  # [socket, kind index, what is left to trickle of the head]
    for i in range(clients):
        kind = i % len(kinds)
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.connect(("127.0.0.1", port))
        head = kinds[kind][1].encode()
        # The body kinds send their head at once, the head kind a byte a second like the others.
        if kinds[kind][2]:
            s.sendall(head)
            head = b""
        s.setblocking(False)
        socks.append([s, kind, head])
    begin = time.monotonic()
    print("  %-6s %8s %6s  %s" % ("t (s)", "RSS MB", "fds", "open clients by kind; /health"))
    gone_all = None
    next_print = 0
    while time.monotonic() - begin < hold:
        for entry in socks:
            s = entry[0]
            if s is None:
                continue
            try:
                data = s.recv(4096)
                if data == b"":
                    raise ConnectionResetError
            except BlockingIOError:
                pass
            except OSError:
                s.close()
                entry[0] = None
                continue
            try:
                if entry[2]:
                    s.send(entry[2][:1])
                    entry[2] = entry[2][1:]
                else:
                    s.send(b"a")
            except BlockingIOError:
                pass
            except OSError:
                s.close()
                entry[0] = None
        r, _, d = sampler.sample()
        t = time.monotonic() - begin
        open_by_kind = [sum(1 for s, k, _ in socks if s is not None and k == j) for j in range(len(kinds))]
        if t >= next_print:
            h = health_ms(port)
            print("  %6.1f %8.1f %6d  %s; /health %s" % (
                t, r, d, " ".join(str(n) for n in open_by_kind),
                "%.0f ms" % h if h is not None else "no answer"))
            next_print += 5
        # The server's sockets: the trickling peers' are gone, the upload's may still be open.
        if sum(open_by_kind) == 0 and sockets(pid) <= idle_sockets + uploader.is_alive():
            gone_all = t
            break
        time.sleep(max(0.0, 1.0 - (time.monotonic() - begin - t)))
    during = (sampler.peak_rss, sampler.peak_fds)
    left = sum(1 for s, _, _ in socks if s is not None)
    for s, _, _ in socks:
        if s is not None:
            s.close()
    time.sleep(3)
    after = sampler.sample()[::2]
    uploader.join()
    print("  kinds: " + "; ".join(k[0] for k in kinds))
    print("  2 MiB upload at 256 kbit/s beside them: status %s after %.1f s" % upload[0])
    report("%d trickling clients" % clients, idle, during, after, [],
           "all gone after %.1f s" % gone_all if gone_all is not None else "%d still open after %d s" % (left, hold))


def report(what, idle, during, after, rows, outcome):
    for row in rows:
        print(Sampler.row_text(row))
    print("%-48s idle %6.1f MB %5d fds | during %6.1f MB (+%.1f) %5d fds | after %6.1f MB (+%.1f) %5d fds | %s" % (
        what, idle[0], idle[1], during[0], during[0] - idle[0], during[1], after[0], after[0] - idle[0], after[1], outcome))
    sys.stdout.flush()


def main():
    args = arguments("h2-bundle,h1-bundle,h2-blob,h1-blob,trickle", 45).parse_args()
    cases = {
        "h2-bundle": lambda s: greedy(s.pid, s.port, "HTTP/2: 10 x 32 GETs of the Swagger UI bundle",
                                      10, h2_gets(BUNDLE, s.authority, {}, 32), False, args.hold),
        "h1-bundle": lambda s: greedy(s.pid, s.port, "HTTP/1.1: 300 x 4 pipelined GETs of the bundle",
                                      300, h1_gets(BUNDLE, s.authority, {}, 4), True, args.hold),
        "h2-blob": lambda s: greedy(s.pid, s.port, "HTTP/2: 10 x 32 GETs of a 2 MiB blob", 10,
                                    h2_gets(s.blob, s.authority, s.auth, 32), False, args.hold),
        "h1-blob": lambda s: greedy(s.pid, s.port, "HTTP/1.1: 300 x 4 pipelined GETs of the blob", 300,
                                    h1_gets(s.blob, s.authority, s.auth, 4), True, args.hold),
        "trickle": lambda s: trickle(s.pid, s.port, s.token, s.blob, 1000, 75),
    }
    run_cases(args, args.cases.split(","), cases)


if __name__ == "__main__":
    main()
