#!/usr/bin/env python3
"""The address limits against the real kuv-server: a flood of registrations from distinct
addresses and networks at the server's full rate (client registration, or open registration),
and the fraction of fresh addresses admitted after it; and a victim's unused client through a
flood of registrations at the unused-client bound.

    floods.py BINARY client LIMITS SECONDS PROCESSES [spend|once]
    floods.py BINARY open LIMITS SECONDS PROCESSES [spend|once]
    floods.py BINARY victim LIMITS BOUND FLOOD

LIMITS is a KUV_LIMITS text ("" for the defaults); `spend` (the default) has each flooding address
spend its allowance, ten of each /24, `once` each register once from a /24 of its own; BOUND names
the unused-client bound it sets.

Sources are 127.0.0.0/8 addresses (IPv4 /24s stand in for IPv6 networks)."""
import http.client, json, os, sqlite3, sys, tempfile, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import kuv_server  # noqa: E402

BIN = sys.argv[1]
WHICH = sys.argv[2]
ENV_LIMITS = sys.argv[3] if len(sys.argv) > 3 else ""

def start(extra):
    home = tempfile.mkdtemp(prefix="addrlim-")
    env = {k: v for k, v in os.environ.items() if k not in ("HOME", "XDG_DATA_HOME", "KUV_LIMITS")}
    env.update(KUV_LOG="warn", NO_COLOR="1")
    if ENV_LIMITS: env["KUV_LIMITS"] = ENV_LIMITS
    p, port = kuv_server.start(BIN, kuv_server.free_port(), home, home, home + "/log", extra=extra,
                               env=env)
    return p, port, home

class Src(http.client.HTTPConnection):
    def __init__(self, port, source):
        super().__init__("127.0.0.1", port, source_address=(source, 0), timeout=30)

def post(port, source, path, body):
    c = Src(port, source)
    c.request("POST", path, body=json.dumps(body), headers={"Content-Type": "application/json"})
    r = c.getresponse(); data = r.read(); c.close()
    return r.status, r.getheader("retry-after"), data

CLIENT = {"client_name": "App", "redirect_uris": ["https://app.example/cb"]}

def spend(port, path, body, per, source):
    got = [post(port, source, path, body)[0] for _ in range(per + 1)]
    assert got[:per] == [got[0]] * per and got[0] in (200, 201) and got[per] == 429, got

def flood_worker(args):
    """One of the flood's processes: addresses of its own, `share` of each /24, each registering
    `per` times on one connection, until `seconds` have passed."""
    port, path, body, per, share, procs, p, seconds = args
    admitted = refused = 0; g = p; end = time.time() + seconds
    while time.time() < end:
        # 63,750 /24s (127.1-255.1-250.0), then again with the next hosts
        net, host = g // share % 63750, 1 + g % share + share * (g // share // 63750)
        src = f"127.{1 + net // 250}.{1 + net % 250}.{host}"; g += procs
        c = Src(port, src)
        for _ in range(per):
            c.request("POST", path, body=json.dumps(body), headers={"Content-Type": "application/json"})
            r = c.getresponse(); r.read()
            if r.status in (200, 201): admitted += 1
            else: refused += 1
        c.close()
    return admitted, refused

def flood(path, body, per, flood_per, share, seconds, procs, fresh, extra):
    """A spent address; then a flood from distinct addresses and networks at the server's full
    rate for `seconds`, each address registering `flood_per` times, and the spent address
    again half-way; then `fresh` addresses of networks the flood did not use."""
    import multiprocessing
    p, port, home = start(extra)
    try:
        spent = "127.0.0.2"
        spend(port, path, body, per, spent)
        t = time.time()
        with multiprocessing.Pool(procs) as pool:
            running = pool.map_async(flood_worker, [(port, path, body, flood_per, share, procs, i, seconds)
                                                    for i in range(procs)])
            time.sleep(seconds / 2)
            mid, mid_retry, _ = post(port, spent, path, body)
            got = running.get()
        dt = time.time() - t
        admitted = sum(a for a, _ in got); refused = sum(r for _, r in got)
        ok = sum(1 for i in range(fresh)
                 if post(port, f"127.0.{1 + i % 250}.{1 + i // 250}", path, body)[0] in (200, 201))
        print(f"{path}: flood of {seconds} s from {procs} processes: {admitted} admitted "
              f"({admitted / dt:.0f}/s), {refused} refused; then fresh addresses admitted {ok} of "
              f"{fresh} ({100.0 * ok / fresh:.1f} %); the spent address half-way {mid} "
              f"(Retry-After {mid_retry})")
    finally:
        p.terminate(); p.wait()

def victim(bound, flood, per_addr):
    p, port, home = start([])
    try:
        s, _, data = post(port, "127.0.0.1", "/oauth/register", CLIENT)
        victim_id = json.loads(data)["client_id"]
        t = time.time()
        for i in range(flood):
            src = f"127.{1 + i // per_addr // 250}.{1 + i // per_addr % 250}.1"
            s, _, _ = post(port, src, "/oauth/register", CLIENT)
            assert s == 201, (i, s)
        dt = time.time() - t
        db = sqlite3.connect(f"file:{home}/kuv/kuv.db?mode=ro", uri=True)
        kept = db.execute("SELECT COUNT(*) FROM oauth_clients WHERE client_id = ?", (victim_id,)).fetchone()[0]
        print(f"unused bound {bound}: victim registered, then {flood} registrations from "
              f"{(flood + per_addr - 1) // per_addr} addresses ({flood/dt:.0f}/s): victim's client "
              f"{'kept' if kept else 'removed'}")
    finally:
        p.terminate(); p.wait()

def flood_case(path, body, allowance, extra):
    # "spend": each address spends its allowance, 10 of each /24 (a network's share); "once": each
    # address registers once, from a /24 of its own (what fills tables of addresses and networks).
    once = len(sys.argv) > 6 and sys.argv[6] == "once"
    flood(path, body, allowance, 1 if once else allowance, 1 if once else 10, int(sys.argv[4]),
          int(sys.argv[5]), 1000, extra)

if WHICH == "client":
    flood_case("/oauth/register", CLIENT, 30, [])
elif WHICH == "open":
    flood_case("/register", {}, 10, ["--open-registration"])
elif WHICH == "victim":
    victim(int(sys.argv[4]), int(sys.argv[5]), 30)
