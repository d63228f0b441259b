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

Each case prints one line of results (f one per answer and protocol). Counts scale with --scale;
the slow readers are held --hold seconds; h, i and j have sizes of their own. Standard library
only; the server from bench/kuv_server.py, the readers and the block seeder from
bench/transport/slow_lists.py, the note seeder from slow_answers.py."""

import functools
import hashlib
import http.client
import json
import os
import random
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

KIB = 1024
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


def main():
    parser = arguments("a,b,c,d,e,f,g,h,i,j", 20)
    parser.add_argument("--scale", type=float, default=1.0,
                        help="counts of blocks, versions and notes of cases a to g, times this")
    parser.add_argument("--export-blob", type=int, default=2 * 1024 * 1024,
                        help="h: bytes of the note's random blob")
    parser.add_argument("--export-rate", type=int, default=25000, help="h: bytes a second read")
    parser.add_argument("--export-notes", type=int, default=8000, help="i: notes of the board")
    parser.add_argument("--export-rounds", type=int, default=3, help="i: exports, each of its own")
    parser.add_argument("--delete-notes", type=int, default=30000,
                        help="j: notes of each board deleted")
    parser.add_argument("--rounds", type=int, default=4, help="j: boards deleted")
    args = parser.parse_args()
    cases = {"a": case_a, "b": case_b, "c": case_c, "d": case_d, "e": case_e, "g": case_g,
             "h": case_h, "i": case_i, "j": case_j}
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
