#!/usr/bin/env python3
"""Slow and greedy peers against a real kuv-server, at full size: peers that never take their
answers (HTTP/2 with a shut window, HTTP/1.1 pipelining into a small receive buffer), for an
embedded file and for a note's 2 MiB blob, and peers that trickle request bodies in a byte a second.
Prints the server's resident memory and open descriptors before, during and after each case.
Started by run.sh; standard library only."""

import argparse
import json
import os
import socket
import struct
import subprocess
import sys
import threading
import time
import urllib.request

BUNDLE = "/swagger-ui/swagger-ui-bundle.js"


def rss_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def fds(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def sockets(pid):
    n = 0
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            n += os.readlink("/proc/%d/fd/%s" % (pid, fd)).startswith("socket:")
        except OSError:
            pass
    return n


class Sampler:
    """The server's memory and descriptors over one case."""

    def __init__(self, pid):
        self.pid = pid
        self.start = time.monotonic()
        self.peak_rss = 0.0
        self.peak_fds = 0
        self.rows = []
        self.last_row = -1

    def sample(self):
        r, d = rss_mb(self.pid), fds(self.pid)
        self.peak_rss = max(self.peak_rss, r)
        self.peak_fds = max(self.peak_fds, d)
        t = time.monotonic() - self.start
        if int(t / 5) != self.last_row:
            self.last_row = int(t / 5)
            self.rows.append((t, r, d))
        return r, d


def health_ms(port):
    t = time.monotonic()
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d/health" % port, timeout=5) as r:
            r.read()
        return (time.monotonic() - t) * 1000
    except Exception:
        return None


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


def h2_gets(path, authority, headers, streams):
    block = b"\x82\x86" + literal(4, None, path.encode()) + literal(1, None, authority.encode())
    for k, v in headers.items():
        block += literal(0, k.lower().encode(), v.encode())
    out = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
    out += frame(4, 0, 0, struct.pack(">HI", 4, 0))  # SETTINGS_INITIAL_WINDOW_SIZE 0
    out += frame(4, 1, 0)  # the ack of the server's settings
    for i in range(streams):
        out += frame(1, 0x5, 1 + 2 * i, block)
    return out


def h1_gets(path, authority, headers, count):
    extra = "".join("%s: %s\r\n" % kv for kv in headers.items())
    return ("GET %s HTTP/1.1\r\nHost: %s\r\n%s\r\n" % (path, authority, extra)).encode() * count


def greedy(pid, port, what, connections, payload, small_buffer, hold):
    """Peers that send their requests and take nothing; held until the server closes them or
    `hold` seconds pass."""
    sampler = Sampler(pid)
    idle = sampler.sample()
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
    begin = time.monotonic()
    closed_at = None
    while time.monotonic() - begin < hold:
        sampler.sample()
        if sockets(pid) <= idle_sockets and time.monotonic() - begin > 1:
            closed_at = time.monotonic() - begin
            break
        # HTTP/2 peers read the little the server sends (heads, no data); HTTP/1.1 peers read
        # nothing, their buffers stay full.
        if not small_buffer:
            for s in socks:
                try:
                    s.recv(65536)
                except BlockingIOError:
                    pass
                except OSError:
                    pass
        time.sleep(0.5)
    during = (sampler.peak_rss, sampler.peak_fds)
    for s in socks:
        s.close()
    for _ in range(10):
        time.sleep(0.5)
        sampler.sample()
    after = sampler.sample()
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
    idle = sampler.sample()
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
        r, d = sampler.sample()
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
    after = sampler.sample()
    uploader.join()
    print("  kinds: " + "; ".join(k[0] for k in kinds))
    print("  2 MiB upload at 256 kbit/s beside them: status %s after %.1f s" % upload[0])
    report("%d trickling clients" % clients, idle, during, after, [],
           "all gone after %.1f s" % gone_all if gone_all is not None else "%d still open after %d s" % (left, hold))


def report(what, idle, during, after, rows, outcome):
    for t, r, d in rows:
        print("  %6.1f s  RSS %7.1f MB  fds %5d" % (t, r, d))
    print("%-48s idle %6.1f MB %5d fds | during %6.1f MB (+%.1f) %5d fds | after %6.1f MB (+%.1f) %5d fds | %s" % (
        what, idle[0], idle[1], during[0], during[0] - idle[0], during[1], after[0], after[0] - idle[0], after[1], outcome))
    sys.stdout.flush()


def request(port, method, path, body=None, headers=None):
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), data=body, method=method,
                                 headers=headers or {})
    with urllib.request.urlopen(req, timeout=30) as r:
        return r.read()


class Server:
    """A fresh kuv-server with one caller and one note whose blob holds 2 MiB."""

    def __init__(self, args, name):
        self.port = args.port
        data = os.path.join(args.work, name)
        os.makedirs(data, exist_ok=True)
        env = dict(os.environ, XDG_DATA_HOME=data, HOME=args.work)
        self.log = open(os.path.join(args.work, name + ".log"), "w")
        self.process = subprocess.Popen([args.server, "serve", "--bind", "127.0.0.1:%d" % self.port],
                                        env=env, stdout=self.log, stderr=subprocess.STDOUT)
        for _ in range(300):
            if health_ms(self.port) is not None:
                break
            if self.process.poll() is not None:
                sys.exit("load.py: the server ended: see %s" % self.log.name)
            time.sleep(0.1)
        url = "http://127.0.0.1:%d" % self.port
        ids = dict(line.split("=", 1) for line in subprocess.run(
            [args.caller, os.path.join(data, "kuv"), url], check=True, capture_output=True,
            text=True).stdout.split())
        self.ids, self.data = ids, data
        self.token = ids["KUV_TOKEN"]
        self.auth = {"Authorization": "Bearer " + self.token}
        note = json.loads(request(self.port, "POST", "/notes", json.dumps({
            "note_type": "text", "board_id": ids["KUV_BOARD"], "blob_key": "transport-bench",
            "size": 2097152, "color": "#FFFFFF", "position": 0}).encode(),
            dict(self.auth, **{"Content-Type": "application/json"})))["id"]
        request(self.port, "PUT", "/notes/%s/blob" % note, os.urandom(2097152),
                dict(self.auth, **{"Content-Type": "application/octet-stream"}))
        self.blob = "/notes/%s/blob" % note
        self.authority = "127.0.0.1:%d" % self.port
        # What every case touches is touched once, so that "idle" is the server after its first
        # answers.
        request(self.port, "GET", BUNDLE)
        request(self.port, "GET", self.blob, headers=self.auth)
        time.sleep(1)
        self.pid = self.process.pid

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", required=True)
    ap.add_argument("--caller", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--cases", default="h2-bundle,h1-bundle,h2-blob,h1-blob,trickle")
    ap.add_argument("--hold", type=int, default=45)
    args = ap.parse_args()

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
    for name in args.cases.split(","):
        if name not in cases:  # "none" runs none
            continue
        # Each case on a fresh server, so that none starts with what another left.
        server = Server(args, name)
        try:
            print("%s: server pid %d, idle RSS %.1f MB, %d fds" % (
                name, server.pid, rss_mb(server.pid), fds(server.pid)))
            cases[name](server)
        finally:
            server.stop()


if __name__ == "__main__":
    main()
