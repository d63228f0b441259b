#!/usr/bin/env python3
"""The address limits against the real kuv-server, at its default limits: an address that spent its
registrations, then one registration from each of many other addresses (client registration,
or open registration), and whether the spent address is admitted again; and a victim's unused
client through a flood of registrations at the unused-client bound.

    floods.py BINARY client LIMITS OTHERS     floods.py BINARY open LIMITS OTHERS
    floods.py BINARY victim LIMITS BOUND FLOOD

LIMITS is a KUV_LIMITS text ("" for the defaults); BOUND names the unused-client bound it sets.

Sources are 127.0.0.0/8 addresses (IPv4 /24s stand in for IPv6 networks)."""
import http.client, json, os, socket, sqlite3, subprocess, sys, tempfile, time

BIN = sys.argv[1]
WHICH = sys.argv[2]
ENV_LIMITS = sys.argv[3] if len(sys.argv) > 3 else ""

def free_port():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); p = s.getsockname()[1]; s.close(); return p

def start(extra):
    home = tempfile.mkdtemp(prefix="addrlim-")
    port = free_port()
    env = {k: v for k, v in os.environ.items() if k not in ("HOME", "XDG_DATA_HOME", "KUV_LIMITS")}
    env.update(HOME=home, XDG_DATA_HOME=home, KUV_LOG="warn", NO_COLOR="1")
    if ENV_LIMITS: env["KUV_LIMITS"] = ENV_LIMITS
    p = subprocess.Popen([BIN, "serve", "--bind", f"127.0.0.1:{port}"] + extra, env=env,
                         stdout=open(home + "/log", "w"), stderr=subprocess.STDOUT)
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close(); break
        except OSError: time.sleep(0.05)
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

def addr(i):  # distinct addresses, 250 per /24
    return f"127.{1 + i // 62500}.{1 + i // 250 % 250}.{1 + i % 250}"

def cycling(path, body, per, others, extra):
    p, port, home = start(extra)
    try:
        spent = "127.0.0.2"
        got = [post(port, spent, path, body)[0] for _ in range(per + 1)]
        assert got[:per] == [got[0]] * per and got[0] in (200, 201) and got[per] == 429, got
        t = time.time(); refused = 0
        for i in range(others):
            if post(port, addr(i), path, body)[0] == 429: refused += 1
        dt = time.time() - t
        after = [post(port, spent, path, body) for _ in range(per)]
        admitted = sum(1 for s, _, _ in after if s in (200, 201))
        print(f"{path}: {per} spent, then {others} other addresses once each ({others/dt:.0f}/s, "
              f"{dt:.0f} s, {refused} refused): spent address admitted {admitted} of {per} more; "
              f"first answer {after[0][0]} Retry-After {after[0][1]}")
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

if WHICH == "client":
    cycling("/oauth/register", CLIENT, 30, int(sys.argv[4]), [])
elif WHICH == "open":
    cycling("/register", {}, 10, int(sys.argv[4]), ["--open-registration"])
elif WHICH == "victim":
    victim(int(sys.argv[4]), int(sys.argv[5]), 30)
