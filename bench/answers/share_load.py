#!/usr/bin/env python3
"""Many slow answers held for one caller, against the real kuv-server: what they add to the
server's resident memory, how many are answered and how many refused, and how another identity's
small requests fare beside them. Each case on a fresh server, its data written straight to the
database as the other bench seeders do, with the same ids and bytes every run, so that every
build is asked for the same answers:

  1-200, 1-800  one identity's block list of a note of 10,000 blocks of 300 B (about 7 MB of
                JSON) on 50 or 200 HTTP/2 connections of 4 streams each, every stream granted
                4,200 B/s of window, for --hold s; meanwhile another identity reads its list of
                20 notes and creates a note every 0.5 s (its p50s during the load and before it)
  2-1, 2-2      200 HTTP/2 connections of 4 streams of one identity, two of each connection's
                that block list and two its note list of 20,000 notes; the other identity as in
                1; two runs
  3-<answer>-<protocol>  64 slow readers spread over 8 identities, 8 each of its own answer:
                `blocks`, a block list of 41,000 blocks of 300 B (about 28 MB); `versions`, a
                version list of 200 versions of 128 KiB (35 MB); `titles`, GET "/notes/titles"
                of 100,000 notes with titles of 48 bytes; over HTTP/2 at 4,200 B/s (`h2`) or
                HTTP/1.1 at 200 B/s through a 4 KiB receive buffer (`h1`)
  4-<N>x<M>[-3nets]  N identities with M slow HTTP/2 readers each (4,200 B/s) of one block list
                of 41,000 blocks of 300 B on a board the first shares with the others, from
                127.0.0.1, or with `-3nets` from 127.0.1.1, 127.0.2.1 and 127.0.3.1 by turns;
                meanwhile a light identity (from 127.0.0.1, holding nothing else) reads its list
                of 20 notes, its titles and a list of 20 blocks every 0.5 s: its p50s during the
                load over its quiet ones, and its refusals

Resident memory is sampled four times a second; "added" is the peak over the idle process (after
the answer was asked once alone and the quiet requests). Each case prints one line. Started by
share_load.sh; standard library only: the server from bench/kuv_server.py, the slow reader and
the block seeder from bench/transport/slow_lists.py, HTTP/2 frames from bench/transport/load.py,
the callers and seeders from large_answers.py."""

import json
import os
import random
import selectors
import socket
import statistics
import struct
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "transport"))
from kuv_server import Sampler, arguments, new_id, run_cases  # noqa: E402
from large_answers import (Caller, KIB, ask, block_note, grouped, heads, new_board,  # noqa: E402
                           note_board, own, stop, versions)
from load import frame, header_block  # noqa: E402
from slow_answers import STAMP, add_notes, count_of, db  # noqa: E402
from slow_lists import Reader, outline  # noqa: E402

H2_RATE, H1_RATE = 4200, 200
# A tick of the other identity's requests, and of the window granted.
TICK, STEP = 0.5, 1.0


# ---- many HTTP/2 streams, one thread ----

def h2_status(block, flags):
    """The status of a response's header block, the first field, as the server writes it to a
    peer whose HPACK table holds nothing (SETTINGS_HEADER_TABLE_SIZE 0): a static entry, or a
    literal of ":status" (index 8) with its digits plain (Huffman makes three digits no shorter)."""
    try:
        return status_field(block, flags)
    except IndexError:
        return "other"


def status_field(block, flags):
    at = 0
    if flags & 0x8:  # PADDED
        at += 1
    if flags & 0x20:  # PRIORITY
        at += 5
    while at < len(block) and block[at] & 0xE0 == 0x20:  # table size updates
        at += 1
        if block[at - 1] & 0x1F == 0x1F:
            while block[at] & 0x80:
                at += 1
            at += 1
    static = {0x88: 200, 0x89: 204, 0x8A: 206, 0x8B: 304, 0x8C: 400, 0x8D: 404, 0x8E: 500}
    first = block[at] if at < len(block) else None
    if first in static:
        return static[first]
    if first in (0x48, 0x08, 0x18) and block[at + 1:at + 2] == b"\x03":
        return int(block[at + 2:at + 5])
    return "other"


class Stream:
    """A stream of a Connection: its kind of answer, status, bytes taken and window granted."""

    def __init__(self, sid, kind, rate):
        self.sid, self.kind = sid, kind
        self.status, self.taken, self.granted = None, 0, rate
        self.ended = self.reset = False


class Connection:
    """One HTTP/2 connection that asks for its streams' paths at once and tops each stream's
    window up to `rate` bytes a step, the connection's up to as much for each open stream: no
    stream takes more than `rate` a second, a stream that waits for its head gathers nothing."""

    def __init__(self, server, asks, headers, rate):
        self.rate, self.closed, self.goaway, self.settings = rate, False, False, 0
        self.sock = socket.create_connection(("127.0.0.1", server.port))
        self.streams = {}
        out = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
        # SETTINGS_HEADER_TABLE_SIZE 0, so that each status is written out (h2_status);
        # SETTINGS_INITIAL_WINDOW_SIZE the pace.
        out += frame(4, 0, 0, struct.pack(">HIHI", 1, 0, 4, rate))
        out += frame(4, 1, 0)  # the ack of the server's settings
        for i, (kind, path) in enumerate(asks):
            sid = 1 + 2 * i
            self.streams[sid] = Stream(sid, kind, rate)
            out += frame(1, 0x5, sid, header_block(path, server.authority, headers))
        self.conn_granted, self.conn_taken = 65535, 0
        self.buf = b""
        self.sock.sendall(out)
        self.sock.setblocking(False)

    def send(self, data):
        try:
            self.sock.sendall(data)
        except OSError:  # BlockingIOError included: a peer this far behind is done
            self.closed = True

    def feed(self, got):
        self.buf += got
        while len(self.buf) >= 9:
            length = int.from_bytes(self.buf[:3], "big")
            if len(self.buf) < 9 + length:
                break
            kind, flags = self.buf[3], self.buf[4]
            sid = int.from_bytes(self.buf[5:9], "big") & 0x7FFFFFFF
            payload = self.buf[9:9 + length]
            self.buf = self.buf[9 + length:]
            stream = self.streams.get(sid)
            if kind == 0 and stream:
                stream.taken += length
                self.conn_taken += length
            elif kind == 1 and stream and stream.status is None:
                stream.status = h2_status(payload, flags)
            elif kind == 3 and stream:
                stream.reset = True
            elif kind == 4 and not flags & 0x1:
                self.settings += 1
                if self.settings > 1:  # the first ones are acked with the preface
                    self.send(frame(4, 1, 0))
            elif kind == 6 and not flags & 0x1:
                self.send(frame(6, 1, 0, payload))
            elif kind == 7:
                self.goaway = True
            if stream and kind in (0, 1) and flags & 0x1:
                stream.ended = True

    def grant(self):
        out, open_streams = b"", 0
        for s in self.streams.values():
            if s.ended or s.reset:
                continue
            open_streams += 1
            give = s.taken + self.rate - s.granted
            if give > 0:
                s.granted += give
                out += frame(8, 0, s.sid, struct.pack(">I", give))
        give = self.conn_taken + self.rate * open_streams - self.conn_granted
        if give > 0:
            self.conn_granted += give
            out += frame(8, 0, 0, struct.pack(">I", give))
        if out:
            self.send(out)


class H2Load(threading.Thread):
    """`connections` HTTP/2 connections of the streams `asks` ((kind, path) each), all driven by
    this one thread until told to stop."""

    def __init__(self, server, connections, asks, headers, rate=H2_RATE):
        super().__init__(daemon=True)
        self.server, self.count, self.asks, self.headers = server, connections, asks, headers
        self.rate, self.conns = rate, []
        self.stop = threading.Event()
        self.failed = 0

    def run(self):
        sel = selectors.DefaultSelector()
        for _ in range(self.count):
            try:
                c = Connection(self.server, self.asks, self.headers, self.rate)
            except OSError:
                self.failed += 1
                continue
            self.conns.append(c)
            sel.register(c.sock, selectors.EVENT_READ, c)
        next_grant = time.monotonic() + STEP
        while not self.stop.is_set():
            for key, _ in sel.select(max(0, min(0.2, next_grant - time.monotonic()))):
                c = key.data
                try:
                    got = c.sock.recv(1 << 16)
                except BlockingIOError:
                    continue
                except OSError:
                    got = b""
                if got:
                    c.feed(got)
                else:
                    c.closed = True
                if c.closed:
                    sel.unregister(c.sock)
            if time.monotonic() >= next_grant:
                next_grant += STEP
                for c in self.conns:
                    if not c.closed:
                        c.grant()
        for c in self.conns:
            c.sock.close()

    def streams(self):
        return [s for c in self.conns for s in c.streams.values()]

    def summary(self):
        """Each kind's streams counted by status ("no head" for one that has none), the bytes
        taken, and the connections the server closed."""
        kinds = {}
        for s in self.streams():
            kinds.setdefault(s.kind, []).append(s)
        parts = []
        for kind, streams in kinds.items():
            parts.append("%s: %s" % (kind, count_of(
                "no head" if s.status is None else
                "%s%s" % (s.status, " reset" if s.reset else "") for s in streams)))
        taken = sum(s.taken for s in self.streams())
        closed = sum(c.closed for c in self.conns)
        goaway = sum(c.goaway for c in self.conns)
        return "%s; %.1f MB taken%s%s%s" % (
            "; ".join(parts), taken / 1e6,
            ", %d connections closed by the server" % closed if closed else "",
            ", %d sent GOAWAY" % goaway if goaway else "",
            ", %d not connected" % self.failed if self.failed else "")


# ---- the other identity ----

class Other(threading.Thread):
    """Another identity that, every TICK s, reads its list of 20 notes and creates a note, each
    on a connection of its own; every request's phase, kind, milliseconds and status. The phase
    is the driver's to set ("quiet", "load"); None stops it."""

    def __init__(self, server, args):
        super().__init__(daemon=True)
        self.who = Caller(server, args, random.Random("other"))
        add_notes(server, self.who.board, 20, random.Random("other notes"))
        self.server, self.phase, self.seen = server, "quiet", []
        self.rng = random.Random("other posts")

    def run(self):
        list_path = "/notes?board_id=" + self.who.board
        json_auth = dict(self.who.auth, **{"Content-Type": "application/json"})
        next_tick = time.monotonic()
        while self.phase is not None:
            phase = self.phase
            got = ask(self.server, "GET", list_path, self.who.auth, timeout=30)
            self.seen.append((phase, "GET", got[2] * 1000, got[0]))
            body = json.dumps({"note_type": "text", "board_id": self.who.board,
                               "blob_key": new_id(self.rng), "size": 0, "color": "#FFFFFF",
                               "position": 0}).encode()
            got = ask(self.server, "POST", "/notes", json_auth, body, timeout=30)
            self.seen.append((phase, "POST", got[2] * 1000, got[0]))
            next_tick += TICK
            time.sleep(max(0, next_tick - time.monotonic()))

    def p50(self, phase, kind):
        ms = [m for p, k, m, _ in self.seen if p == phase and k == kind]
        return statistics.median(ms) if ms else float("nan")

    def summary(self):
        """Each kind's p50 under load and quiet, their ratio, and the statuses under load."""
        parts = []
        for kind in ("GET", "POST"):
            quiet, load = self.p50("quiet", kind), self.p50("load", kind)
            parts.append("%s p50 %.1f ms / quiet %.1f ms = %.2fx (%s)" % (
                kind, load, quiet, load / quiet,
                count_of(s for p, k, _, s in self.seen if p == "load" and k == kind)))
        return "other identity: " + "; ".join(parts)


class Light(threading.Thread):
    """An identity that holds nothing but its own small answers: every TICK s it reads its list
    of 20 notes, its titles (21 notes) and a list of 20 blocks of 300 B, each on a connection of
    its own from 127.0.0.1; every request's phase, kind, milliseconds and status. The phase is
    the driver's to set, as Other's."""

    KINDS = ("notes", "titles", "blocks")

    def __init__(self, server, args):
        super().__init__(daemon=True)
        rng = random.Random("light")
        self.who = Caller(server, args, rng)
        add_notes(server, self.who.board, 20, rng)
        note = add_notes(server, new_board(server, self.who.ids["KUV_IDENTITY"], rng), 1, rng)[0]
        self.paths = {"notes": "/notes?board_id=" + self.who.board, "titles": "/notes/titles",
                      "blocks": outline(server, self.who.auth, 20, 300, note=note, rng=rng)}
        self.server, self.phase, self.seen = server, "quiet", []

    def run(self):
        next_tick = time.monotonic()
        while self.phase is not None:
            phase = self.phase
            for kind in self.KINDS:
                got = ask(self.server, "GET", self.paths[kind], self.who.auth, timeout=30)
                self.seen.append((phase, kind, got[2] * 1000, got[0]))
            next_tick += TICK
            time.sleep(max(0, next_tick - time.monotonic()))

    def summary(self):
        """Each kind's p50 under load and quiet, their ratio and its statuses under load; then
        all of them together."""
        def p50(phase, kinds):
            ms = [m for p, k, m, _ in self.seen if p == phase and k in kinds]
            return statistics.median(ms) if ms else float("nan")

        parts = []
        for kind in self.KINDS + ("all",):
            kinds = self.KINDS if kind == "all" else (kind,)
            quiet, load = p50("quiet", kinds), p50("load", kinds)
            parts.append("%s p50 %.1f ms / quiet %.1f ms = %.2fx (%s)" % (
                kind, load, quiet, load / quiet,
                count_of(s for p, k, _, s in self.seen if p == "load" and k in kinds)))
        return "light identity: " + "; ".join(parts)


# ---- the cases ----

def held(server, args, begin_load, other=None):
    """The other identity (`other`, else an Other) quiet for --quiet s, then the load
    (`begin_load()` gives what to stop) for --hold s while the memory is sampled: the sampler and
    the other identity. A case whose server passes --rss-limit MB added is ended early."""
    other = other or Other(server, args)
    other.start()
    time.sleep(args.quiet)
    sampler = Sampler(server.pid)
    other.phase = "load"
    load = begin_load()
    end = time.monotonic() + args.hold
    while time.monotonic() < end:
        try:
            sampler.sample()
        except OSError:
            print("  the server ended")
            break
        if sampler.peak_rss - sampler.idle[0] > args.rss_limit:
            print("  past +%d MB: ended early" % args.rss_limit)
            break
        time.sleep(0.25)
    other.phase = None
    return sampler, other, load


def added(sampler):
    return "RSS idle %.1f MB, peak %.1f MB, added +%.1f MB" % (
        sampler.idle[0], sampler.peak_rss, sampler.peak_rss - sampler.idle[0])


def alone(server, path, auth):
    """The answer asked once at full speed: its status and size, for the line."""
    got = ask(server, "GET", path, auth)
    return "%s, %s B" % (got[0], grouped(len(got[1])))


def h2_case(server, args, name, connections, asks, labels):
    auth = server.auth
    sizes = ", ".join("%s %s" % (labels[kind], alone(server, path, auth))
                      for kind, path in dict(asks).items())
    time.sleep(2)

    def begin():
        load = H2Load(server, connections, asks, auth)
        load.start()
        return load

    sampler, other, load = held(server, args, begin)
    load.stop.set()
    load.join(10)
    print("%s  %d HTTP/2 connections x %d streams at %d B/s for %d s, one identity | %s | %s | "
          "%s | %s" % (name, connections, len(asks), H2_RATE, args.hold, sizes, added(sampler),
                       load.summary(), other.summary()))
    sys.stdout.flush()
    time.sleep(1)


def block_list(server, who):
    return block_note(server, who, random.Random("share blocks"), 10000, 300)[1]


def case_1(server, args, connections):
    path = block_list(server, own(server, args, random.Random("1")))
    h2_case(server, args, "1-%d" % (connections * 4), connections, [("blocks", path)] * 4,
            {"blocks": "block list of 10,000 x 300 B:"})


def case_2(server, args, run):
    rng = random.Random("2")
    path = block_list(server, own(server, args, rng))
    # A board of its own, so that the list is of --notes notes.
    board = note_board(server, own(server, args, rng), random.Random("share notes"), args.notes)
    notes = "/notes?board_id=" + board
    h2_case(server, args, "2-%d" % run, 200, [("blocks", path), ("notes", notes)] * 2,
            {"blocks": "block list of 10,000 x 300 B:",
             "notes": "note list of %s:" % grouped(args.notes)})


def seed_titles(server, who, rng, count):
    ids = add_notes(server, who.board, count, rng)
    con = db(server)
    with con:
        con.executemany("UPDATE notes SET title = ? WHERE id = ?",
                        ((rng.randbytes(48), note) for note in ids))
    con.close()
    return "/notes/titles"


ANSWERS = {
    "blocks": ("block list of %s x 300 B" % grouped(41000),
               lambda s, who, rng: block_note(s, who, rng, 41000, 300)[1]),
    "versions": ("version list of 200 x 128 KiB",
                 lambda s, who, rng: versions(s, who, rng, 200, 128 * KIB)),
    "titles": ("note titles of %s notes" % grouped(100000),
               lambda s, who, rng: seed_titles(s, who, rng, 100000)),
}


def case_3(server, args, answer, protocol):
    label, seed = ANSWERS[answer]
    rng = random.Random("3 " + answer)
    callers = [own(server, args, rng)] + [Caller(server, args, rng) for _ in range(7)]
    paths = [seed(server, who, rng) for who in callers]
    size = alone(server, paths[0], callers[0].auth)
    time.sleep(2)
    h2 = protocol == "h2"
    readers = []

    def begin():
        for who, path in zip(callers, paths):
            for _ in range(8):
                readers.append(Reader(server, path, H2_RATE if h2 else H1_RATE, h2, who.auth))
        for r in readers:
            r.start()
        return readers

    sampler, other, _ = held(server, args, begin)
    statuses = heads(readers)
    # Which answers were admitted: each identity's readers answered 200.
    admitted = "/".join(str(sum(r.status == 200 for r in readers[i:i + 8]))
                        for i in range(0, len(readers), 8))
    cut = sum(r.closed and not r.ended for r in readers)
    stop(readers)
    print("3-%s-%s  %s, 8 identities x 8 readers %s at %d B/s for %d s | alone: %s | %s | "
          "readers: %s (200 by identity: %s)%s; %.1f MB taken | %s" % (
              answer, protocol, label, "HTTP/2" if h2 else "HTTP/1.1",
              H2_RATE if h2 else H1_RATE, args.hold, size, added(sampler), statuses, admitted,
              ", %d closed by the server" % cut if cut else "",
              sum(r.taken for r in readers) / 1e6, other.summary()))
    sys.stdout.flush()


# The slow readers of case 4: identities, readers each, networks they read from.
LIGHT_CASES = {"4-3x24": (3, 24, 1), "4-8x16": (8, 16, 1), "4-24x4": (24, 4, 1),
               "4-3x24-3nets": (3, 24, 3)}


def case_4(server, args, name):
    identities, each, networks = LIGHT_CASES[name]
    rng = random.Random("4")
    callers = [own(server, args, rng)] + [Caller(server, args, rng)
                                          for _ in range(identities - 1)]
    label, seed = ANSWERS["blocks"]
    path = seed(server, callers[0], rng)
    con = db(server)
    with con:
        con.executemany(
            "INSERT INTO board_shares (board_id, owner_identity_id, shared_with_id, created_at) "
            "VALUES (?, ?, ?, ?)", ((callers[0].board, callers[0].ids["KUV_IDENTITY"],
                                     who.ids["KUV_IDENTITY"], STAMP) for who in callers[1:]))
    con.close()
    size = alone(server, path, callers[-1].auth)
    time.sleep(2)
    sources = ["127.0.%d.1" % (n + 1) for n in range(networks)] if networks > 1 else [None]
    light = Light(server, args)
    readers = []

    def begin():
        for i, who in enumerate(callers):
            for _ in range(each):
                readers.append(Reader(server, path, H2_RATE, True, who.auth,
                                      source=sources[i % len(sources)]))
        for r in readers:
            r.start()
        return readers

    sampler, light, _ = held(server, args, begin, light)
    statuses = heads(readers)
    admitted = "/".join(str(sum(r.status == 200 for r in readers[i:i + each]))
                        for i in range(0, len(readers), each))
    stop(readers)
    print("%s  %s shared, %d identities x %d readers HTTP/2 at %d B/s for %d s from %s | "
          "alone: %s | %s | readers: %s (200 by identity: %s); %.1f MB taken | %s" % (
              name, label, identities, each, H2_RATE, args.hold,
              "127.0.0.1" if networks == 1 else ", ".join(sources), size, added(sampler),
              statuses, admitted, sum(r.taken for r in readers) / 1e6, light.summary()))
    sys.stdout.flush()


def main():
    names = ["1-200", "1-800", "2-1", "2-2"] + [
        "3-%s-%s" % (a, p) for a in ANSWERS for p in ("h2", "h1")] + list(LIGHT_CASES)
    parser = arguments(",".join(names), 15)
    parser.add_argument("--quiet", type=float, default=6,
                        help="seconds of the other identity's requests before the load")
    parser.add_argument("--notes", type=int, default=20000, help="2: notes of the note list")
    parser.add_argument("--rss-limit", type=float, default=4000,
                        help="MB added past which a case ends early")
    args = parser.parse_args()
    cases = {"1-200": lambda s: case_1(s, args, 50), "1-800": lambda s: case_1(s, args, 200),
             "2-1": lambda s: case_2(s, args, 1), "2-2": lambda s: case_2(s, args, 2)}
    for name in names[4:4 + 2 * len(ANSWERS)]:
        _, answer, protocol = name.split("-")
        cases[name] = (lambda a, p: lambda s: case_3(s, args, a, p))(answer, protocol)
    for name in LIGHT_CASES:
        cases[name] = (lambda n: lambda s: case_4(s, args, n))(name)
    # "3" names all its answers and protocols, "3-blocks" both protocols of one, "1", "2" and "4"
    # all of theirs.
    chosen = []
    for name in args.cases.split(","):
        chosen += [name] if name in cases else [n for n in names if n.startswith(name + "-")]
    run_cases(args, chosen, cases)


if __name__ == "__main__":
    main()
