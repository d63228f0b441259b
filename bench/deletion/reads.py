#!/usr/bin/env python3
"""The reader's side of the deletion benchmark (run.sh): GET "/notes/:id" of its own note, one
request every 0.2 s on a new connection, until the stop file exists (or, with a number of reads,
that many). Prints one line: reads, 503s, other failures, p50, p99 and max in ms.

Usage: reads.py <server URL> <token> <note id> <stop file | count>
"""
import http.client
import os
import statistics
import sys
import time
import urllib.parse

base, token, note, until = sys.argv[1:5]
url = urllib.parse.urlparse(base)
times, busy, other = [], 0, 0


def done():
    return len(times) >= int(until) if until.isdigit() else os.path.exists(until)


while not done():
    started = time.monotonic()
    conn = http.client.HTTPConnection(url.hostname, url.port, timeout=60)
    try:
        conn.request("GET", "/notes/" + note, headers={"Authorization": "Bearer " + token})
        status = conn.getresponse().status
    except OSError:
        status = 0
    finally:
        conn.close()
    times.append((time.monotonic() - started) * 1000)
    busy += status == 503
    other += status not in (200, 503)
    time.sleep(max(0.0, 0.2 - (time.monotonic() - started)))
if not times:
    sys.exit(f"reads.py: no read made, {until} was there before the first")
# Inclusive: the 99th percentile of the reads made, never past the slowest.
p99 = statistics.quantiles(times, n=100, method="inclusive")[98] if len(times) > 1 else times[0]
print(f"{len(times)} {busy} {other} {statistics.median(times):.2f} {p99:.2f} {max(times):.2f}")
