#!/usr/bin/env python3
"""HTTP/2 peers that spend the server's work and memory through the protocol's own levers, at full
size: a rapid reset (HEADERS for GET "/export" and RST_STREAM(CANCEL) at once, as fast as one
connection goes, for 1 s) and slow windows (100 connections with SETTINGS_INITIAL_WINDOW_SIZE 1,
32 GETs of the caller's 2 MiB blob each, then one byte of window per stream every 5 s). Prints the
server's resident memory, CPU seconds and open descriptors before, during and after each, and
whether "/health" kept answering. Started by run.sh (each case on a fresh server of
../kuv_server.py); standard library only."""

import os
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import load  # noqa: E402
from kuv_server import arguments, cpu_s, fds, health_ms, rss_mb, run_cases, sockets  # noqa: E402


class Watch:
    """Memory, CPU and descriptors of the server, sampled twice a second from the start, and
    "/health" asked every second, each in a thread of its own."""

    def __init__(self, server):
        self.pid, self.port = server.pid, server.port
        self.begin = time.monotonic()
        self.cpu0 = cpu_s(self.pid)
        self.idle = (rss_mb(self.pid), fds(self.pid))
        self.rows = []
        self.health = []  # (t, ms or None)
        self.peak_rss, self.peak_fds = self.idle
        self.stop = False
        self.threads = [threading.Thread(target=self._sample), threading.Thread(target=self._probe)]
        for t in self.threads:
            t.start()

    def now(self):
        return time.monotonic() - self.begin

    def _sample(self):
        while not self.stop:
            r, d = rss_mb(self.pid), fds(self.pid)
            self.peak_rss, self.peak_fds = max(self.peak_rss, r), max(self.peak_fds, d)
            self.rows.append((self.now(), r, cpu_s(self.pid) - self.cpu0, d))
            time.sleep(0.5)

    def _probe(self):
        while not self.stop:
            t = self.now()
            self.health.append((t, health_ms(self.port)))
            time.sleep(max(0.0, 1.0 - (self.now() - t)))

    def finish(self, what, outcome):
        """"During" is the peak from the peers' start to the end, the work they left behind
        included; "after" the figures at the end, CPU seconds counted from the start."""
        self.stop = True
        for t in self.threads:
            t.join()
        during = (self.peak_rss, self.peak_fds)
        after = (rss_mb(self.pid), fds(self.pid), cpu_s(self.pid) - self.cpu0)
        last = -5.0
        for t, r, c, d in self.rows:
            if t - last >= 5 or t == self.rows[-1][0]:
                print("  %6.1f s  RSS %7.1f MB  CPU %6.2f s  fds %5d" % (t, r, c, d))
                last = t
        answered = [ms for _, ms in self.health if ms is not None]
        missed = sum(1 for _, ms in self.health if ms is None)
        print("  /health: %d asked, %d unanswered (5 s limit), slowest %.0f ms" % (
            len(self.health), missed, max(answered) if answered else float("nan")))
        print("%-44s idle %6.1f MB %4d fds | during %6.1f MB (+%.1f) %5d fds | after %6.1f MB "
              "(+%.1f) %4d fds | CPU %.2f s | %s" % (
                  what, self.idle[0], self.idle[1], during[0], during[0] - self.idle[0], during[1],
                  after[0], after[0] - self.idle[0], after[1], after[2], outcome))
        sys.stdout.flush()


class Frames:
    """Reads what the server sends on one connection, in a thread, and notes a GOAWAY."""

    def __init__(self, sock):
        self.sock = sock
        self.goaway = None  # its error code
        self.closed = False
        self.thread = threading.Thread(target=self._run)
        self.thread.start()

    def _run(self):
        buf = b""
        while True:
            try:
                data = self.sock.recv(1 << 16)
            except OSError:
                break
            if not data:
                break
            buf += data
            while len(buf) >= 9:
                length = int.from_bytes(buf[:3], "big")
                if len(buf) < 9 + length:
                    break
                if buf[3] == 7 and self.goaway is None:
                    self.goaway = int.from_bytes(buf[13:17], "big")
                buf = buf[9 + length:]
        self.closed = True


def rapid_reset(server, seconds):
    watch = Watch(server)
    time.sleep(2)
    sock = socket.create_connection(("127.0.0.1", server.port))
    sock.sendall(load.preface(65535))
    frames = Frames(sock)
    block = load.header_block("/export", server.authority, server.auth)
    rst = struct.pack(">I", 8)  # CANCEL
    sent, stream = 0, 1
    begin = time.monotonic()
    try:
        while time.monotonic() - begin < seconds and not frames.closed:
            # A server that stops reading must not stretch the second.
            sock.settimeout(max(0.01, seconds - (time.monotonic() - begin)))
            batch = []
            for _ in range(64):
                batch.append(load.frame(1, 0x5, stream, block))  # END_STREAM | END_HEADERS
                batch.append(load.frame(3, 0, stream, rst))
                stream += 2
            sock.sendall(b"".join(batch))
            sent += 64
    except OSError:  # the timeout, or the server closed the connection
        pass
    attack = time.monotonic() - begin
    # Whatever the server still does for the attack ends here, or goes on after the peer left.
    time.sleep(1)
    sock.close()
    frames.thread.join()
    # Until the server's CPU time stands still (the pool done with the attack), at most 90 s.
    last = cpu_s(server.pid)
    for _ in range(90):
        time.sleep(1)
        now = cpu_s(server.pid)
        if now - last < 0.05:
            break
        last = now
    time.sleep(3)
    outcome = "%d pairs in %.2f s; %s" % (
        sent, attack, "GOAWAY code %d" % frames.goaway if frames.goaway is not None else "no GOAWAY")
    watch.finish("rapid reset of GET /export, 1 connection", outcome)


def slow_windows(server, connections, streams, hold):
    watch = Watch(server)
    time.sleep(2)
    idle_sockets = sockets(server.pid)
    block = load.header_block(server.blob, server.authority, server.auth)
    peers = []
    for _ in range(connections):
        s = socket.create_connection(("127.0.0.1", server.port))
        out = load.preface(1)
        for i in range(streams):
            out += load.frame(1, 0x5, 1 + 2 * i, block)
        s.sendall(out)
        peers.append((s, Frames(s)))
    begin = time.monotonic()
    closed_at = None
    grant = b"".join(load.frame(8, 0, 1 + 2 * i, struct.pack(">I", 1)) for i in range(streams))
    next_grant = begin + 5
    while time.monotonic() - begin < hold:
        if time.monotonic() >= next_grant:
            next_grant += 5
            for s, f in peers:
                if not f.closed:
                    try:
                        s.sendall(grant)
                    except OSError:
                        pass
        if all(f.closed for _, f in peers) and sockets(server.pid) <= idle_sockets:
            closed_at = time.monotonic() - begin
            break
        time.sleep(0.25)
    goaways = sum(1 for _, f in peers if f.goaway is not None)
    left = sum(1 for _, f in peers if not f.closed)
    for s, f in peers:
        s.close()
    for _, f in peers:
        f.thread.join()
    time.sleep(5)
    outcome = ("all closed by the server after %.1f s" % closed_at if closed_at is not None
               else "%d still open after %d s, closed by the peers" % (left, hold))
    watch.finish("slow windows, %d x %d GETs of the blob" % (connections, streams),
                 outcome + "; %d GOAWAYs" % goaways)


def main():
    args = arguments("h2-reset,h2-windows", 75).parse_args()
    cases = {
        "h2-reset": lambda s: rapid_reset(s, 1.0),
        "h2-windows": lambda s: slow_windows(s, 100, 32, args.hold),
    }
    # A name that is neither runs nothing.
    run_cases(args, args.cases.split(","), cases)


if __name__ == "__main__":
    main()
