#!/usr/bin/env python3
"""Answers larger than a caller's share of the answer memory, asked for as users ask for them,
against the real kuv-server (each case on a fresh server, its data written straight to the
database as the other bench seeders do, with the same ids and bytes every run so that two builds'
answers compare by their hash):

  a  GET "/notes/:id/blocks" of notes of 80 x 256 KiB, 12 x 1.5 MB and 200 x 256 KiB blocks
  b  GET "/blocks/:id/versions" of a block of 200 versions of 128 KiB
  c  MCP "kuv.list_notes" of a board of 40,000 notes (and its REST list)
  d  one caller's 64 "kuv.list_blocks" calls at once of a 10,000-block note
  e  one caller's 16 "kuv.list_notes" calls at once of a 20,000-note board, read at full speed
  f  16 slow readers (HTTP/1.1 at 200 B/s, 4 KiB receive buffer; HTTP/2 at 4,200 B/s) of each of
     those answers: the server's resident memory added
  g  three identities with two slow readers each of their own large MCP list, then a fourth
     identity's 2.5 MB MCP list and its REST list; the same beside 32 identities' slow readers
  h  GET "/export" of one note of a 2 MiB random blob, read at 25,000 B/s over HTTP/1.1 through a
     4 KiB receive buffer, and over HTTP/2
  i  the export of a board of 8,000 notes of 700 bytes read at 400 KB/s while other requests
     delete (last first), move and create notes: records whose content the note never had
  j  MCP "kuv.list_notes" of a large board while that board is deleted: the tool errors' texts
  k  MCP "kuv.list_blocks" and "kuv.list_notes" of a few large records each (blocks, snippets or
     titles of 0.5 to 1.5 MB), and their REST lists
  l  a device deleted while it reads its 60,002-block list slowly (HTTP/1.1, HTTP/2, MCP): what
     reaches it after the deletion's answer, and how its answer ends
  n  JSON-RPC batches (revision "2025-03-26") of 12 and 16 "kuv.list_notes" of a board of one
     note with a 1.4 MB snippet, and of "kuv.list_blocks" of a note of 12 blocks of 1.4 MB: every
     call answered as it is alone, and the batch's bytes by their hash
  m  every other list of seeded rows (titles, comments, backlinks, the journal, boards, the
     export, and the MCP lists), by their hash, and the MCP note list against its REST list

Each case prints one line of results (f one per answer and protocol, k, l and m one per answer).
Counts scale with --scale; the slow readers are held --hold seconds; h to l have sizes of their
own. Standard library only; the server from bench/kuv_server.py, the readers and the block seeder
from bench/transport/slow_lists.py, the note seeder from slow_answers.py."""

import functools
import hashlib
import http.client
import json
import os
import random
import re
import socket
import struct
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "transport"))
from kuv_server import (MCP_HEADERS, arguments, caller_ids, mcp_session, new_id,  # noqa: E402
                        rss_mb, run_cases)
from slow_answers import STAMP, add_notes, count_of, db  # noqa: E402
from slow_lists import Reader, outline  # noqa: E402
from load import frame, header_block, preface  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "mcp"))
from same_answer import for_mcp  # noqa: E402

KIB = 1024
MIB = 1024 * KIB
# The notes of case a: blocks, and bytes of each.
BLOCK_NOTES = ((80, 256 * KIB, "256 KiB"), (12, 1_500_000, "1.5 MB"), (200, 256 * KIB, "256 KiB"))
# The slow readers of case f: HTTP/1.1 at 200 B/s through a 4 KiB receive buffer, HTTP/2 at
# 4,200 B/s (a window update a second, just above the answer pace).
SLOW = {"h1": (200, False), "h2": (4200, True)}
BUSY_WORDS = ("database is locked", "(code: 5)", "SQLITE_BUSY")


def grouped(n):
    return "{:,}".format(n)


def new_board(server, identity, rng=None):
    """A board of the identity's, written straight to the database; its id (with a seeded `rng`,
    the same every run)."""
    board = new_id(rng)
    con = db(server)
    with con:
        con.execute("INSERT INTO boards (id, identity_id, name, position, created_at) VALUES "
                    "(?, ?, 'Large', 1, ?)", (board, identity, STAMP))
    con.close()
    return board


class Caller:
    """An identity written by the bench caller (the server's own when given its ids), with a
    board of its own whose id, with a seeded `rng`, is the same every run."""

    def __init__(self, server, args, rng=None, ids=None):
        self.ids = ids or caller_ids(args.caller, os.path.join(server.data, "kuv"), server.port)
        self.auth = {"Authorization": "Bearer " + self.ids["KUV_TOKEN"]}
        con = db(server)
        with con:
            # The bench caller names every identity alike, so only the first has a row; the
            # export needs one.
            con.execute("INSERT OR IGNORE INTO identities (id, friendly_name, created_at) "
                        "VALUES (?, ?, ?)", (self.ids["KUV_IDENTITY"],
                                             "large-" + self.ids["KUV_IDENTITY"], STAMP))
        con.close()
        self.board = new_board(server, self.ids["KUV_IDENTITY"], rng)
        self.port = server.port
        self.sessions = []

    def session(self):
        """An MCP session of the caller's, opened once and used again."""
        if not self.sessions:
            self.sessions.append(mcp_session(self.port, self.auth))
        return self.sessions[0]

    def mcp(self, session=None):
        return dict(self.auth, **MCP_HEADERS, **{"Mcp-Session-Id": session or self.session()})


def own(server, args, rng):
    return Caller(server, args, rng, server.ids)


def tool_body(name, arguments):
    return json.dumps({"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                       "params": {"name": name, "arguments": arguments}}).encode()


def mcp_message(data):
    """The JSON-RPC message of a reply: a JSON body, or the data of its one event."""
    text = data.decode("utf-8", "replace")
    if not text.lstrip().startswith("{"):
        text = "".join(line[len("data: "):] for line in text.split("\n")
                       if line.startswith("data: "))
    return json.loads(text)


def outcome(status, data, retry_after=None):
    """What a caller got, in a word or few: "whole" with the list's length, the tool's error
    text, the JSON-RPC error, or the HTTP status with its body's message."""
    if status != 200:
        try:
            message = json.loads(data)
            if isinstance(message, dict):
                message = message.get("error", message)
                message = message.get("message", message) if isinstance(message, dict) else \
                    message
        except ValueError:
            message = data[:80].decode("utf-8", "replace")
        return "%d%s %r" % (status, " Retry-After %s" % retry_after if retry_after else "",
                            message)
    try:
        m = mcp_message(data)
    except ValueError:
        return "200 unreadable"
    if "error" in m:
        return "rpc error %s %r" % (m["error"].get("code"), m["error"].get("message"))
    content = m["result"]["content"]
    text = content[0]["text"]
    if m["result"].get("isError"):
        # A list whose page failed after it was on its way: its text so far, then the error's.
        if len(content) > 1:
            return "tool error %r after part of the list" % content[-1]["text"]
        return "tool error %r" % text
    try:
        return "whole (%d)" % len(json.loads(text))
    except ValueError:
        return "whole"


def ask(server, method, path, headers, body=None, timeout=300):
    """One request at full speed on a connection of its own: status, body, seconds, Retry-After."""
    conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=timeout)
    begin = time.monotonic()
    try:
        conn.request(method, path, body=body, headers=headers)
        r = conn.getresponse()
        data = r.read()
        return r.status, data, time.monotonic() - begin, r.getheader("retry-after")
    except http.client.IncompleteRead as e:
        return "cut short after %s B" % grouped(len(e.partial)), b"", \
            time.monotonic() - begin, None
    except (OSError, http.client.HTTPException) as e:
        return "failed (%s)" % e.__class__.__name__, b"", time.monotonic() - begin, None
    finally:
        conn.close()


def said(got):
    """The outcome of what `ask` got, or how it failed."""
    status, data, _, retry = got
    return outcome(status, data, retry) if isinstance(status, int) else status


def figures(got, mcp=False):
    """Status, bytes and hash of an answer (with, for a tool's, what the caller got)."""
    status, data, seconds, _ = got
    if status != 200:
        return "%s (%.1f s)" % (said(got), seconds)
    text = "200, %s B, sha256 %s, %.1f s" % (grouped(len(data)),
                                             hashlib.sha256(data).hexdigest()[:16], seconds)
    return text + (", " + outcome(status, data) if mcp else "")


def at_once(server, count, asks, bound=300):
    """`count` requests at once, each on a connection of its own (`asks(i)` gives the i-th's
    method, path, headers and body); each one's (outcome, seconds)."""
    results = [None] * count
    go = threading.Barrier(count)

    def one(i):
        method, path, headers, body = asks(i)
        go.wait()
        got = ask(server, method, path, headers, body, bound)
        results[i] = (said(got), got[2])

    threads = [threading.Thread(target=one, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(bound + 10)
    return [r or ("not done", bound) for r in results]


def counted(results):
    """The outcomes counted, and the slowest."""
    return "%s; slowest %.1f s" % (count_of(r[0] for r in results), max(r[1] for r in results))


def scaled(args, n):
    return max(1, int(round(n * args.scale)))


# ---- seeding ----

def block_note(server, who, rng, count, size):
    """A note of `count` top-level blocks of `size` bytes on the caller's board; its id and the
    path of its block list."""
    note = add_notes(server, who.board, 1, rng)[0]
    return note, outline(server, who.auth, count, size, note=note, rng=rng)


def versions(server, who, rng, count, size):
    """A block of `count` stored versions of `size` bytes each; the path of its version list."""
    note, _ = block_note(server, who, rng, 1, 100)
    con = db(server)
    block = con.execute("SELECT id FROM blocks WHERE note_id = ?", (note,)).fetchone()[0]
    with con:
        con.executemany(
            "INSERT INTO block_versions (id, block_id, block_type, content, metadata, created_at) "
            "VALUES (?, ?, 'text', ?, NULL, ?)",
            ((new_id(rng), block, rng.randbytes(size),
              "2026-01-01T%02d:%02d:%02d+00:00" % (i // 3600, i // 60 % 60, i % 60))
             for i in range(count)))
    con.close()
    return "/blocks/%s/versions" % block


def note_board(server, who, rng, count):
    add_notes(server, who.board, count, rng)
    return who.board


# ---- a to e: the answers themselves ----

def case_a(server, args):
    who = own(server, args, random.Random("a"))
    rng = random.Random("a blocks")
    parts = []
    for count, size, size_label in BLOCK_NOTES:
        _, path = block_note(server, who, rng, scaled(args, count), size)
        parts.append("%d x %s: %s" % (scaled(args, count), size_label,
                                      figures(ask(server, "GET", path, who.auth))))
    print("a  block lists | " + " | ".join(parts))


def case_b(server, args):
    who = own(server, args, random.Random("b"))
    count = scaled(args, 200)
    path = versions(server, who, random.Random("b versions"), count, 128 * KIB)
    print("b  version list of %d x 128 KiB | %s" % (
        count, figures(ask(server, "GET", path, who.auth))))


def case_c(server, args):
    who = own(server, args, random.Random("c"))
    count = scaled(args, 40000)
    board = note_board(server, who, random.Random("c notes"), count)
    mcp = ask(server, "POST", "/mcp", who.mcp(), tool_body("kuv.list_notes", {"board_id": board}))
    rest = ask(server, "GET", "/notes?board_id=" + board, who.auth)
    print("c  kuv.list_notes of %s notes | MCP: %s | REST: %s" % (
        grouped(count), figures(mcp, True), figures(rest)))


def case_d(server, args):
    who = own(server, args, random.Random("d"))
    count = scaled(args, 10000)
    note, _ = block_note(server, who, random.Random("d blocks"), count, 100)
    # A session holds 16 requests in progress (mcp_queue): the caller's calls go over four.
    sessions = [mcp_session(server.port, who.auth) for _ in range(4)]
    body = tool_body("kuv.list_blocks", {"note_id": note})
    results = at_once(server, 64, lambda i: ("POST", "/mcp", who.mcp(sessions[i % 4]), body))
    print("d  64 kuv.list_blocks at once of %s blocks, one caller over 4 sessions | %s" % (
        grouped(count), counted(results)))


def case_e(server, args):
    who = own(server, args, random.Random("e"))
    count = scaled(args, 20000)
    board = note_board(server, who, random.Random("e notes"), count)
    body = tool_body("kuv.list_notes", {"board_id": board})
    session = who.session()
    results = at_once(server, 16, lambda i: ("POST", "/mcp", who.mcp(session), body))
    print("e  16 kuv.list_notes at once of %s notes, one caller, one session | %s" % (
        grouped(count), counted(results)))


# ---- f: slow readers of each ----

def f_answers(args):
    """The answers of case f: name -> (label, seeder). A seeder makes the answer on the server
    and gives its path, its headers and its body (None for a GET)."""

    def blocks(count, size):
        def seed(server, who):
            _, path = block_note(server, who, random.Random("f"), scaled(args, count), size)
            return path, who.auth, None
        return seed

    def version_list(server, who):
        return versions(server, who, random.Random("f"), scaled(args, 200), 128 * KIB), \
            who.auth, None

    def notes_tool(count):
        def seed(server, who):
            board = note_board(server, who, random.Random("f"), scaled(args, count))
            return "/mcp", who.mcp(), tool_body("kuv.list_notes", {"board_id": board})
        return seed

    def blocks_tool(server, who):
        note, _ = block_note(server, who, random.Random("f"), scaled(args, 10000), 100)
        return "/mcp", who.mcp(), tool_body("kuv.list_blocks", {"note_id": note})

    n = lambda count: grouped(scaled(args, count))  # noqa: E731
    return {"blocks80": ("block list of %s x 256 KiB" % n(80), blocks(80, 256 * KIB)),
            "blocks12": ("block list of %s x 1.5 MB" % n(12), blocks(12, 1_500_000)),
            "blocks200": ("block list of %s x 256 KiB" % n(200), blocks(200, 256 * KIB)),
            "versions": ("version list of %s x 128 KiB" % n(200), version_list),
            "notes40k": ("kuv.list_notes of %s notes" % n(40000), notes_tool(40000)),
            "blocks10k": ("kuv.list_blocks of %s blocks" % n(10000), blocks_tool),
            "notes20k": ("kuv.list_notes of %s notes" % n(20000), notes_tool(20000))}


def heads(readers):
    """The readers' statuses counted ("no head" for one that has none yet)."""
    return count_of("no head" if r.status is None else r.status for r in readers)


def stop(readers):
    for r in readers:
        r.stop.set()
    for r in readers:
        r.join(5)
        if getattr(r, "sock", None):
            r.sock.close()


def slow_readers(server, args, label, seed, protocol, count=16):
    who = own(server, args, random.Random("f board"))
    path, headers, body = seed(server, who)
    got = ask(server, "POST" if body else "GET", path, headers, body)
    time.sleep(3)
    idle = peak = rss_mb(server.pid)
    rate, h2 = SLOW[protocol]
    readers = [Reader(server, path, rate, h2, headers, body) for _ in range(count)]
    for r in readers:
        r.start()
    end = time.monotonic() + args.hold
    while time.monotonic() < end:
        peak = max(peak, rss_mb(server.pid))
        time.sleep(0.25)
    statuses = heads(readers)
    stop(readers)
    alone = "200, %s B" % grouped(len(got[1])) if got[0] == 200 else figures(got)
    print("f  %s, %d readers %s at %d B/s for %d s | alone: %s | RSS idle %.1f MB, peak %.1f MB, "
          "added +%.1f MB | readers: %s" % (
              label, count, "HTTP/2" if h2 else "HTTP/1.1", rate, args.hold, alone, idle, peak,
              peak - idle, statuses))
    sys.stdout.flush()


# ---- g: a fourth identity beside others' slow readers ----

def case_g(server, args):
    rng = random.Random("g")
    # Two slow readers of 8 MB each fill a caller's share of 16 MiB; the fourth's list is 2.5 MB.
    count, fourth_count = scaled(args, 18000), scaled(args, 5600)
    readers = []

    def slow_identities(n):
        for _ in range(n):
            who = Caller(server, args, rng)
            board = note_board(server, who, rng, count)
            body = tool_body("kuv.list_notes", {"board_id": board})
            for _ in range(2):
                r = Reader(server, "/mcp", 200, False, who.mcp(), body)
                r.start()
                readers.append(r)

    fourth = Caller(server, args, rng)
    board = note_board(server, fourth, rng, fourth_count)
    parts = []
    idle = peak = rss_mb(server.pid)
    for n in (3, 32):
        del readers[:]
        slow_identities(n)
        end = time.monotonic() + max(3, args.hold / 4)
        while time.monotonic() < end:
            peak = max(peak, rss_mb(server.pid))
            time.sleep(0.25)
        mcp = ask(server, "POST", "/mcp", fourth.mcp(),
                  tool_body("kuv.list_notes", {"board_id": board}))
        rest = ask(server, "GET", "/notes?board_id=" + board, fourth.auth)
        peak = max(peak, rss_mb(server.pid))
        parts.append("%d identities x 2 slow readers (%s) -> fourth's MCP: %s; REST: %s" % (
            n, heads(readers), figures(mcp, True), figures(rest)))
        stop(readers)
        time.sleep(3)
    print("g  slow readers of %s-note MCP lists, fourth identity's %s notes | %s | RSS idle "
          "%.1f MB, peak +%.1f MB" % (grouped(count), grouped(fourth_count),
                                      " | ".join(parts), idle, peak - idle))


# ---- h: a steady slow reader of the export ----

def log_lines(args, name):
    with open(os.path.join(args.work, name + ".log"), errors="replace") as f:
        return f.read().splitlines()


def case_h(server, args):
    who = Caller(server, args)
    add_notes(server, who.board, 1, random.Random("h"),
              random.Random("h blob").randbytes(args.export_blob))
    size = len(ask(server, "GET", "/export", who.auth)[1])
    parts = []
    for protocol in ("h1", "h2"):
        before = len(log_lines(args, "h"))
        r = Reader(server, "/export", args.export_rate, protocol == "h2", who.auth, step=0.1)
        r.start()
        bound = time.monotonic() + size / args.export_rate * 2 + 60
        while not r.ended and not r.closed and time.monotonic() < bound:
            time.sleep(0.5)
        took = r.seconds if r.ended else time.monotonic() - r.begin
        stop([r])
        logged = log_lines(args, "h")[before:]
        parts.append("%s: %s, %s B in %.1f s, %s%s" % (
            "HTTP/2" if r.h2 else "HTTP/1.1", r.status, grouped(r.taken), took,
            "whole" if r.ended else "CUT (no end)" if r.closed else "not done",
            ", log: %r" % logged[-1][-160:] if logged else ", nothing logged"))
    print("h  export of %s B (a note of %s random bytes) at %s B/s | %s" % (
        grouped(size), grouped(args.export_blob), grouped(args.export_rate), " | ".join(parts)))


# ---- i: an export beside deletions, moves and creations ----

def dechunk(raw):
    head, _, body = bytes(raw).partition(b"\r\n\r\n")
    if b"chunked" not in head.lower():
        return body
    out, at = bytearray(), 0
    while True:
        line_end = body.index(b"\r\n", at)
        n = int(body[at:line_end].split(b";")[0], 16)
        if n == 0:
            return bytes(out)
        out += body[line_end + 2:line_end + 2 + n]
        at = line_end + 4 + n


def torn_export(server, args, seed):
    """One round of case i, for a new identity: what its export and the other requests got, and
    how many records have content their note never had."""
    who = Caller(server, args)
    board = who.board
    text = b"the body of a note, as a client would have written it. " * 13
    body = text[:700]
    ids = add_notes(server, board, args.export_notes, random.Random(seed), body)
    seeded = set(ids)
    json_auth = dict(who.auth, **{"Content-Type": "application/json"})
    done = threading.Event()
    slowest = {k: 0.0 for k in ("deleted", "moved", "created")}
    counts = {k: 0 for k in ("deleted", "moved", "created", "deleted refused", "moved refused",
                             "created refused")}

    def work(kind):
        rng = random.Random(seed + kind)
        conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=60)
        left = list(reversed(ids))
        while not done.is_set():
            if kind == "deleted":
                if not left:
                    return
                method, path, b = "DELETE", "/notes/" + left.pop(0), None
            elif kind == "moved":
                method, path = "PATCH", "/notes/" + rng.choice(ids)
                b = json.dumps({"position": rng.randrange(args.export_notes)}).encode()
            else:
                method, path = "POST", "/notes"
                b = json.dumps({"note_type": "text", "board_id": board, "blob_key": new_id(rng),
                                "size": 0, "color": "#FFFFFF", "position": 0}).encode()
            begin = time.monotonic()
            try:
                conn.request(method, path, body=b, headers=json_auth)
                r = conn.getresponse()
                r.read()
                counts[kind if r.status < 300 else kind + " refused"] += 1
                slowest[kind] = max(slowest[kind], time.monotonic() - begin)
            except (OSError, http.client.HTTPException):
                conn.close()
                conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=60)
                counts[kind + " refused"] += 1

    reader = Reader(server, "/export", 400_000, False, who.auth, step=0.01, keep=True)
    reader.start()
    time.sleep(0.5)
    workers = [threading.Thread(target=work, args=(k,)) for k in ("deleted", "moved", "created")]
    for w in workers:
        w.start()
    bound = time.monotonic() + args.export_notes * 1000 / 400_000 * 3 + 60
    while not reader.ended and not reader.closed and time.monotonic() < bound:
        time.sleep(0.2)
    done.set()
    for w in workers:
        w.join(60)
    stop([reader])
    try:
        doc = json.loads(dechunk(reader.kept))
        mine = [n["content"] for b in doc["boards"] for n in b["notes"] if n["id"] in seeded]
        torn = sum(c != body.decode() for c in mine)
        found = "%d records, %d with \"content\":\"\", %d with content the note never had" % (
            len(mine), mine.count(""), torn)
    except (ValueError, KeyError) as e:
        torn, found = None, "export not readable (%s)" % e.__class__.__name__
    return torn, "%s, %s B, %s in %.1f s, beside it %s; %s; slowest %s" % (
        reader.status, grouped(reader.taken), "whole" if reader.ended else "cut",
        reader.seconds or time.monotonic() - reader.begin,
        ", ".join("%d %s" % (v, k) for k, v in counts.items() if v), found,
        ", ".join("%s %.1f s" % kv for kv in slowest.items()))


def case_i(server, args):
    rounds = [torn_export(server, args, "i %d" % n) for n in range(args.export_rounds)]
    print("i  export of %s notes of 700 B at 400 KB/s beside deletions, %d rounds | records with "
          "content the note never had: %s | %s" % (
              grouped(args.export_notes), len(rounds), ", ".join(str(t) for t, _ in rounds),
              " | ".join(text for _, text in rounds)))


# ---- j: a paged list meeting a board's deletion ----

def case_j(server, args):
    who = own(server, args, random.Random("j"))
    seen = []
    for _ in range(args.rounds):
        board = new_board(server, who.ids["KUV_IDENTITY"])
        add_notes(server, board, args.delete_notes)
        body = tool_body("kuv.list_notes", {"board_id": board})
        headers = who.mcp()
        done = threading.Event()

        def lists():
            # One call after the other, until the deletion has answered.
            while not done.is_set():
                got = ask(server, "POST", "/mcp", headers, body, 120)
                seen.append((said(got), got[2]))

        # Four callers a tenth of a second apart, so that some list is always in its pages when
        # the deletion starts.
        callers = [threading.Thread(target=lists) for _ in range(4)]
        for c in callers:
            c.start()
            time.sleep(0.1)
        deleted = ask(server, "DELETE", "/boards/" + board, who.auth, timeout=300)
        done.set()
        for c in callers:
            c.join(130)
        seen.append(("deletion %s" % deleted[0], deleted[2]))
    sqlite_words = [s for s, _ in seen if any(w in s for w in BUSY_WORDS)]
    texts = count_of(s if not s.startswith("whole") else "whole" for s, _ in seen
                     if not s.startswith("deletion"))
    print("j  kuv.list_notes of %s notes while the board is deleted, %d rounds | %d with "
          "SQLite's words%s | calls: %s | deletions: %s" % (
              grouped(args.delete_notes), args.rounds, len(sqlite_words),
              " (after %s s)" % ", ".join("%.1f" % t for s, t in seen
                                          if any(w in s for w in BUSY_WORDS))
              if sqlite_words else "", texts,
              ", ".join("%s %.1f s" % st for st in seen if st[0].startswith("deletion"))))


# ---- k: MCP lists of a few large records ----

# The notes of case k's block lists (blocks, bytes of each), and its boards' notes (notes, bytes
# of each one's snippet or title): every record's body under the 2 MiB body limit.
K_BLOCKS = ((8, 1_500_000, "1.5 MB"), (10, 1_400_000, "1.4 MB"), (14, 1_400_000, "1.4 MB"),
            (12, 1_500_000, "1.5 MB"), (16, MIB, "1 MiB"), (34, 512 * KIB, "512 KiB"))
K_NOTES = ((11, 1_400_000, "1.4 MB", "snippet"), (12, 1_400_000, "1.4 MB", "title"),
           (30, 700_000, "700 KB", "snippet"), (40, 500_000, "500 KB", "title"))
# Bytes as text: a snippet is the note's content kept only when it is UTF-8.
LETTERS = bytes(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[i % 64]
                for i in range(256))


def large_notes(server, board, rng, count, size, member):
    """`count` notes on `board` whose snippet (their content, seeded letters) or title (seeded
    bytes) holds `size` bytes, written straight to the database."""
    con = db(server)
    with con:
        for i in range(count):
            big = rng.randbytes(size)
            if member == "snippet":
                big = big.translate(LETTERS)
            con.execute(
                "INSERT INTO notes (id, note_type, content, title, color, board_id, position, "
                "blob_key, size, created_at, updated_at) VALUES (?, 'text', ?, ?, '#FFFFFF', ?, "
                "?, ?, 0, ?, ?)",
                (new_id(rng), big if member == "snippet" else b"",
                 big if member == "title" else None, board, i,
                 "key-" + new_id(rng).replace("-", ""), STAMP, STAMP))
    con.close()


def tool_figures(got):
    """Status, the tool's isError, bytes and hash of a tool's answer, or its refusal."""
    status, data, seconds, _ = got
    if status != 200:
        return "%s (%.1f s)" % (said(got), seconds)
    try:
        m = mcp_message(data)
        error = m["result"].get("isError") if "result" in m else "rpc error"
    except (ValueError, KeyError, TypeError):
        error = "unreadable"
    text = "200, isError %s, %s B, sha256 %s, %.1f s" % (
        str(error).lower(), grouped(len(data)), hashlib.sha256(data).hexdigest()[:16], seconds)
    return text + ("" if error is False else ", " + outcome(status, data))


def asked_again(server, method, path, headers, body=None):
    """An answer, and when it is refused 503, again after its Retry-After: each one got."""
    got = [ask(server, method, path, headers, body)]
    if got[0][0] == 503:
        time.sleep(min(10.0, float(got[0][3] or 5)))
        got.append(ask(server, method, path, headers, body))
    return got


def case_k(server, args):
    who = own(server, args, random.Random("k"))
    rng = random.Random("k rows")
    asks = []
    for count, size, label in K_BLOCKS:
        note, path = block_note(server, who, rng, count, size)
        asks.append(("kuv.list_blocks of %d x %s blocks" % (count, label),
                     tool_body("kuv.list_blocks", {"note_id": note}), path))
    for count, size, label, member in K_NOTES:
        board = new_board(server, who.ids["KUV_IDENTITY"], rng)
        large_notes(server, board, rng, count, size, member)
        asks.append(("kuv.list_notes of %d notes of %s %ss" % (count, label, member),
                     tool_body("kuv.list_notes", {"board_id": board}), "/notes?board_id=" + board))
    for label, body, path in asks:
        mcp = asked_again(server, "POST", "/mcp", who.mcp(), body)
        rest = asked_again(server, "GET", path, who.auth)
        print("k  %s | MCP: %s | REST: %s" % (
            label, "; again: ".join(tool_figures(g) for g in mcp),
            "; again: ".join(figures(g) for g in rest)))
        sys.stdout.flush()


# ---- n: batches of large lists ----

N_CALLS = (12, 16)


def stream(server, headers, body, hashers):
    """POSTs `body` to "/mcp" and reads its reply a MiB at a time into each of `hashers`, so that
    hundreds of MB are never held: status, bytes, seconds."""
    conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=600)
    begin = time.monotonic()
    try:
        conn.request("POST", "/mcp", body=body, headers=headers)
        r = conn.getresponse()
        size = 0
        while True:
            piece = r.read(MIB)
            if not piece:
                break
            size += len(piece)
            for h in hashers:
                h.update(piece)
        return r.status, size, time.monotonic() - begin
    finally:
        conn.close()


def case_n(server, args):
    who = own(server, args, random.Random("n"))
    rng = random.Random("n rows")
    board = new_board(server, who.ids["KUV_IDENTITY"], rng)
    large_notes(server, board, rng, 1, 1_400_000, "snippet")
    note, _ = block_note(server, who, rng, 12, 1_400_000)
    alone = who.mcp()
    batched = who.mcp(mcp_session(server.port, who.auth, "2025-03-26"))
    for label, name, arguments in (
            ("kuv.list_notes of a note of a 1.4 MB snippet", "kuv.list_notes",
             {"board_id": board}),
            ("kuv.list_blocks of 12 blocks of 1.4 MB", "kuv.list_blocks", {"note_id": note})):
        # The call alone, as request 1: each call of a batch must be that message with its id.
        status, data, _, _ = ask(server, "POST", "/mcp", alone, tool_body(name, arguments))
        if status != 200:
            print("n  %s alone: %s" % (label, outcome(status, data)))
            continue
        data_at = data.index(b"data: ") + 6
        head, message, tail = data[:data_at], data[data_at:-2], data[-2:]
        first = b'{"jsonrpc":"2.0","id":1,'
        if not message.startswith(first) or tail != b"\n\n":
            print("n  %s alone: not one event of one message" % label)
            continue
        for calls in N_CALLS:
            body = json.dumps([{"jsonrpc": "2.0", "id": i, "method": "tools/call",
                                "params": {"name": name, "arguments": arguments}}
                               for i in range(1, calls + 1)]).encode()
            want = hashlib.sha256(head + b"[")
            for i in range(1, calls + 1):
                want.update((b"," if i > 1 else b"") + b'{"jsonrpc":"2.0","id":%d,' % i +
                            message[len(first):])
            want.update(b"]" + tail)
            got = hashlib.sha256()
            idle, peak, done = rss_mb(server.pid), [0.0], threading.Event()

            def sample():
                while not done.wait(0.05):
                    peak[0] = max(peak[0], rss_mb(server.pid))

            sampler = threading.Thread(target=sample)
            sampler.start()
            try:
                status, size, seconds = stream(server, batched, body, [got])
            finally:
                done.set()
                sampler.join()
            print("n  %d x %s | %s, %s B, sha256 %s, %.1f s, RSS %.0f MB, peak +%.0f MB, %s" % (
                calls, label, status, grouped(size), got.hexdigest()[:16], seconds, idle,
                max(0.0, peak[0] - idle),
                "every call as alone" if got.digest() == want.digest() else
                "NOT every call as alone"))
            sys.stdout.flush()


# ---- l: a device deleted while it reads ----

class Taker(threading.Thread):
    """One connection that asks for an answer and takes `rate` bytes a second of it (HTTP/1.1:
    through a receive buffer of `rcvbuf` bytes; HTTP/2: granting `rate` bytes of window a second)
    until `fast` is set, then all that comes as it comes. Keeps what it read (HTTP/1.1: every
    byte, head and chunk framing included; HTTP/2: the stream's data) and how the answer ended:
    "last chunk", "END_STREAM", "RST_STREAM <code>", "closed" (by the server, without an end),
    "reset" (the connection), or None while it goes on."""

    def __init__(self, server, path, rate, h2, headers, body=None, rcvbuf=4096):
        super().__init__(daemon=True)
        self.server, self.path, self.rate, self.h2 = server, path, rate, h2
        self.headers, self.body = headers, body
        self.status, self.taken, self.end, self.goaway = None, 0, None, None
        self.kept = bytearray()
        self.fast, self.stop = threading.Event(), threading.Event()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.sock.connect(("127.0.0.1", server.port))
        self.rcvbuf = self.sock.getsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF)

    def run(self):
        try:
            (self.run_h2 if self.h2 else self.run_h1)()
        except ConnectionResetError:
            self.end = "reset"
        except OSError as e:
            self.end = "failed (%s)" % e.__class__.__name__

    def run_h1(self):
        s = self.sock
        head = "%s %s HTTP/1.1\r\nHost: %s\r\n" % (
            "GET" if self.body is None else "POST", self.path, self.server.authority)
        head += "".join("%s: %s\r\n" % kv for kv in self.headers.items())
        if self.body is not None:
            head += "Content-Length: %d\r\n" % len(self.body)
        s.sendall((head + "\r\n").encode() + (self.body or b""))
        s.settimeout(0.2)
        start = time.monotonic()
        while not self.stop.is_set():
            want = 1 << 16
            if not self.fast.is_set():
                want = min(int(self.rate * (time.monotonic() - start + 1)) - self.taken,
                           2 * self.rate)
                if want <= 0:
                    time.sleep(0.05)
                    continue
            try:
                got = s.recv(want)
            except socket.timeout:
                continue
            if not got:
                self.end = "closed"
                return
            self.kept += got
            self.taken += len(got)
            if self.status is None and len(self.kept) >= 12:
                self.status = int(self.kept[9:12])
            if self.kept.endswith(b"\r\n0\r\n\r\n"):
                self.end = "last chunk"
                return

    def run_h2(self):
        s = self.sock
        block = header_block(self.path, self.server.authority, self.headers,
                             "GET" if self.body is None else "POST")
        if self.body is None:
            request = frame(1, 0x5, 1, block)  # END_STREAM | END_HEADERS
        else:
            request = frame(1, 0x4, 1, block) + frame(0, 0x1, 1, self.body)
        s.sendall(preface(self.rate) + request)
        s.settimeout(0.2)
        buf, granted, opened = b"", time.monotonic(), False
        while not self.stop.is_set():
            if self.fast.is_set() and not opened:
                # Room for all the rest at once, the connection's and the stream's.
                opened = True
                wide = struct.pack(">I", 1 << 30)
                s.sendall(frame(8, 0, 0, wide) + frame(8, 0, 1, wide))
            try:
                got = s.recv(1 << 16)
                if not got:
                    self.end = "closed"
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
                if kind == 1 and stream == 1 and self.status is None:
                    # ":status" 200 is indexed (0x88); another a literal of its digits.
                    self.status = 200 if payload[:1] == b"\x88" else \
                        "other %r" % bytes(payload[:8])
                elif kind == 0 and stream == 1:
                    self.kept += payload
                    self.taken += length
                elif kind == 3 and stream == 1:
                    self.end = "RST_STREAM %d" % int.from_bytes(payload[:4], "big")
                    return
                elif kind == 7:
                    self.goaway = "GOAWAY %d" % int.from_bytes(payload[4:8], "big")
                elif kind == 6 and not flags & 0x1:
                    s.sendall(frame(6, 0x1, 0, payload))
                if stream == 1 and kind in (0, 1) and flags & 0x1:
                    self.end = "END_STREAM"
                    return
            if not opened and time.monotonic() - granted >= 1:
                granted += 1
                grant = struct.pack(">I", self.rate)
                s.sendall(frame(8, 0, 0, grant) + frame(8, 0, 1, grant))


def queues(server_port, client_port):
    """What the two ends of a loopback connection hold: the server's send queue and the
    client's receive queue, in bytes (from ss)."""
    out = subprocess.run(["ss", "-tnH", "state", "established",
                          "( sport = :%d and dport = :%d ) or ( sport = :%d and dport = :%d )" %
                          (server_port, client_port, client_port, server_port)],
                         capture_output=True, text=True).stdout
    send = receive = None
    for line in out.splitlines():
        f = line.split()
        if len(f) >= 4:
            if f[2].endswith(":%d" % server_port):
                send = int(f[1])
            elif f[2].endswith(":%d" % client_port):
                receive = int(f[0])
    return send, receive


def dechunk_prefix(raw):
    """The body of an HTTP/1.1 answer read so far (its chunks, the last one as far as it came)."""
    head, _, body = bytes(raw).partition(b"\r\n\r\n")
    if b"chunked" not in head.lower():
        return body
    out, at = bytearray(), 0
    while True:
        line_end = body.find(b"\r\n", at)
        if line_end < 0:
            return bytes(out)
        n = int(body[at:line_end].split(b";")[0] or b"0", 16)
        if n == 0:
            return bytes(out)
        out += body[line_end + 2:line_end + 2 + n]
        at = line_end + 4 + n


def how_it_ended(taker, whole, mcp):
    """How the reader's answer ended, and its body's bytes against the whole answer's."""
    body = bytes(taker.kept) if taker.h2 else dechunk_prefix(taker.kept)
    ending = taker.end or "not ended"
    if taker.goaway:
        ending += " (after %s)" % taker.goaway
    if mcp and taker.end in ("last chunk", "END_STREAM"):
        try:
            m = mcp_message(body)
            if m.get("result", {}).get("isError"):
                ending += ", tool error item %r" % m["result"]["content"][-1]["text"][:100]
        except ValueError:
            ending += ", its message unreadable"
    return "%s, body %s of %s B%s" % (ending, grouped(len(body)), grouped(len(whole)),
                                      " (whole)" if body == whole else "")


def case_l(server, args):
    for protocol in ("h1", "h2", "mcp"):
        who = Caller(server, args, random.Random("l " + protocol))
        note, path = block_note(server, who, random.Random("l blocks " + protocol),
                                args.deleted_blocks, 150)
        headers, body = who.auth, None
        if protocol == "mcp":
            headers, body, path = who.mcp(), tool_body("kuv.list_blocks", {"note_id": note}), "/mcp"
        alone = ask(server, "POST" if body else "GET", path, headers, body)
        rate = 4200 if protocol == "h2" else 200
        taker = Taker(server, path, rate, protocol == "h2", headers, body)
        client_port = taker.sock.getsockname()[1]
        taker.start()
        time.sleep(args.delete_after)
        deleted = ask(server, "DELETE", "/devices/" + who.ids["KUV_DEVICE"], who.auth, timeout=60)
        at_answer = taker.taken
        send, receive = queues(server.port, client_port)
        taker.fast.set()
        taker.join(60)
        taker.stop.set()
        taker.join(5)
        taker.sock.close()
        after = taker.taken - at_answer
        print("l  %s of %s blocks (%s B alone: %s), read at %d B/s (receive buffer %s B), device "
              "deleted after %d s: %s in %.2f s | at its answer: %s B read, the server's send "
              "queue %s B, the reader's receive queue %s B | after it: %s B, %s" % (
                  {"h1": "HTTP/1.1 GET", "h2": "HTTP/2 GET", "mcp": "MCP kuv.list_blocks"}[
                      protocol], grouped(args.deleted_blocks), grouped(len(alone[1])),
                  alone[0], rate, grouped(taker.rcvbuf),
                  args.delete_after, deleted[0], deleted[2], grouped(at_answer),
                  grouped(send) if send is not None else "none",
                  grouped(receive) if receive is not None else "none", grouped(after),
                  how_it_ended(taker, alone[1], protocol == "mcp")))
        sys.stdout.flush()


# ---- m: every other list, by its hash ----

def seeded_caller(server, args, rng):
    """A caller whose identity and device have seeded ids (so that answers naming them, as the
    export does, are the same every run), written straight to the database, with a token of the
    bench caller's for them."""
    identity, device = new_id(rng), new_id(rng)
    con = db(server)
    with con:
        con.execute("INSERT INTO identities (id, friendly_name, created_at) VALUES (?, ?, ?)",
                    (identity, "seeded-" + identity[:8], STAMP))
        con.execute("INSERT INTO devices (id, identity_id, pub_key_x25519, pub_key_ed25519, name, "
                    "last_seen) VALUES (?, ?, ?, ?, 'seeded', ?)",
                    (device, identity, "0" * 64, "a" * 64, STAMP))
    con.close()
    ids = caller_ids(args.caller, os.path.join(server.data, "kuv"), server.port, "token",
                     identity, device)
    ids.update(KUV_IDENTITY=identity, KUV_DEVICE=device)
    return Caller(server, args, rng, ids)


def stamp(i):
    """A seeded time, four rows a second, so that rows of the same time show their order too."""
    return "2026-01-01T%02d:%02d:%02d+00:00" % (i // 4 // 3600, i // 4 // 60 % 60, i // 4 % 60)


def hashed(got, blank=None):
    """Status, bytes and hash of an answer, the value of member `blank` (the export's time)
    blanked before hashing."""
    status, data, seconds, _ = got
    if status != 200 or blank is None:
        return figures(got)
    data = re.sub(b'"%s":"[^"]*"' % blank.encode(), b'"%s":""' % blank.encode(), data)
    return "200, %s B, sha256 %s (%s blanked), %.1f s" % (
        grouped(len(data)), hashlib.sha256(data).hexdigest()[:16], blank, seconds)


def case_m(server, args):
    rng = random.Random("m")
    who = seeded_caller(server, args, rng)
    me = who.ids["KUV_IDENTITY"]
    # Each list but the journal's and the boards' past `whole_answer` (1 MiB), so written in pages.
    notes_count, blocks_count, links = scaled(args, 6000), scaled(args, 3000), scaled(args, 12000)
    blob = rng.randbytes(1000)
    notes = add_notes(server, who.board, notes_count, rng, blob)
    con = db(server)
    with con:
        # Titles and snippets of their own, and some journal days within the journal's window.
        today = time.strftime("%Y-%m-%d", time.gmtime())
        con.executemany("UPDATE notes SET title = ?, content = ? WHERE id = ?",
                        ((rng.randbytes(120), rng.randbytes(80).translate(LETTERS), n)
                         for n in notes))
        con.executemany("UPDATE notes SET is_journal = 1, journal_date = ?, created_at = ? "
                        "WHERE id = ?",
                        ((time.strftime("%Y-%m-%d", time.gmtime(time.time() - 86400 * d)),
                          today + "T00:00:00+00:00", notes[d]) for d in range(20)))
        con.executemany("INSERT INTO boards (id, identity_id, name, position, created_at) VALUES "
                        "(?, ?, ?, ?, ?)", ((new_id(rng), me, "board %d" % i, i + 2, STAMP)
                                            for i in range(200)))
    con.close()
    note, blocks_path = block_note(server, who, rng, blocks_count, 300)
    sources, _ = block_note(server, who, rng, links, 100)
    con = db(server)

    def blocks_of(n):
        return [r[0] for r in con.execute("SELECT id FROM blocks WHERE note_id = ? ORDER BY "
                                          "position", (n,))]

    blocks = blocks_of(note)
    target_note, target_block = notes[-1], blocks[0]
    with con:
        con.executemany("INSERT INTO block_comments (id, block_id, author_id, content, "
                        "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
                        ((new_id(rng), target_block, me, rng.randbytes(300), stamp(i), stamp(i))
                         for i in range(scaled(args, 4000))))
        for kind, target, link in (("note", target_note, "page_ref"),
                                   ("block", target_block, "block_ref")):
            con.executemany("INSERT INTO block_links (id, source_block_id, target_kind, "
                            "target_id, link_kind, created_at) VALUES (?, ?, ?, ?, ?, ?)",
                            ((new_id(rng), b, kind, target, link, stamp(i))
                             for i, b in enumerate(blocks_of(sources))))
    con.close()
    rest = [("notes of the board", "/notes?board_id=" + who.board, None),
            ("note titles", "/notes/titles", None),
            ("blocks", blocks_path, None),
            ("comments of a block", "/blocks/%s/comments" % target_block, None),
            ("backlinks of a note", "/notes/%s/backlinks" % target_note, None),
            ("backlinks of a block", "/blocks/%s/backlinks" % target_block, None),
            ("journal", "/journal", None),
            ("boards", "/boards", None),
            ("export", "/export", "exported_at")]
    for label, path, blank in rest:
        print("m  REST %s (GET %s) | %s" % (label, path.split("?")[0],
                                            hashed(ask(server, "GET", path, who.auth), blank)))
    tools = [("kuv.list_notes", {"board_id": who.board}), ("kuv.list_blocks", {"note_id": note}),
             ("kuv.list_boards", {}), ("kuv.list_journal", {})]
    for name, arguments in tools:
        print("m  MCP %s | %s" % (name, tool_figures(ask(server, "POST", "/mcp", who.mcp(),
                                                          tool_body(name, arguments)))))
    # The tool's note list is the REST list as MCP clients get it (same_answer.py's rule).
    got = ask(server, "GET", "/notes?board_id=" + who.board, who.auth)
    mcp = ask(server, "POST", "/mcp", who.mcp(), tool_body("kuv.list_notes",
                                                          {"board_id": who.board}))
    try:
        text = mcp_message(mcp[1])["result"]["content"][0]["text"]
        want = json.dumps(for_mcp(json.loads(got[1])), indent=2, sort_keys=True,
                          ensure_ascii=False)
        print("m  kuv.list_notes against GET /notes?board_id= (%s notes) | %s" % (
            grouped(notes_count), "the REST list as MCP clients get it" if text == want else
            "DIFFERENT: %r against %r" % (text[:120], want[:120])))
    except (ValueError, KeyError, TypeError) as e:
        print("m  kuv.list_notes against GET /notes?board_id= | not compared (%s)" %
              e.__class__.__name__)
    sys.stdout.flush()


def main():
    parser = arguments("a,b,c,d,e,f,g,h,i,j,k,l,m,n", 20)
    parser.add_argument("--scale", type=float, default=1.0,
                        help="counts of blocks, versions, notes of cases a to g and m, times this")
    parser.add_argument("--export-blob", type=int, default=2 * 1024 * 1024,
                        help="h: bytes of the note's random blob")
    parser.add_argument("--export-rate", type=int, default=25000, help="h: bytes a second read")
    parser.add_argument("--export-notes", type=int, default=8000, help="i: notes of the board")
    parser.add_argument("--export-rounds", type=int, default=3, help="i: exports, each of its own")
    parser.add_argument("--delete-notes", type=int, default=30000,
                        help="j: notes of each board deleted")
    parser.add_argument("--rounds", type=int, default=4, help="j: boards deleted")
    parser.add_argument("--deleted-blocks", type=int, default=60002,
                        help="l: blocks of the note its deleted device reads")
    parser.add_argument("--delete-after", type=int, default=5,
                        help="l: seconds of slow reading before the device is deleted")
    args = parser.parse_args()
    cases = {"a": case_a, "b": case_b, "c": case_c, "d": case_d, "e": case_e, "g": case_g,
             "h": case_h, "i": case_i, "j": case_j, "k": case_k, "l": case_l, "m": case_m,
             "n": case_n}
    f_names = []
    for name, (label, seed) in f_answers(args).items():
        for protocol in SLOW:
            f_names.append("f-%s-%s" % (name, protocol))
            cases[f_names[-1]] = functools.partial(slow_readers, label=label, seed=seed,
                                                   protocol=protocol)
    # "f" names all its answers and protocols, "f-notes40k" both protocols of one.
    names = []
    for name in args.cases.split(","):
        names += [name] if name in cases else [n for n in f_names if n.startswith(name + "-")]
    run_cases(args, names, {n: functools.partial(c, args=args) for n, c in cases.items()})


if __name__ == "__main__":
    main()
