"""The wait of the deletion benchmarks for every removal to end, read from the database file as
another reader would: a deleted board is sealed (owned by the nil identity) until its removal
has ended."""
import sqlite3
import time

SEALED = "SELECT COUNT(*) FROM boards WHERE identity_id = '00000000-0000-0000-0000-000000000000'"


def wait_unsealed(db_path, started, limit):
    """Waits, reading every 0.1 s, until no sealed board is left or `limit` seconds after
    `started` (time.monotonic()) have passed; a read that finds the file locked is tried again."""
    db = sqlite3.connect(f"file:{db_path}?mode=ro", uri=True, timeout=5)
    try:
        while time.monotonic() - started < limit:
            try:
                if db.execute(SEALED).fetchone()[0] == 0:
                    return
            except sqlite3.OperationalError:
                pass
            time.sleep(0.1)
    finally:
        db.close()
