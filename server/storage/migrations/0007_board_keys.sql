CREATE TABLE IF NOT EXISTS board_keys (
    board_id TEXT NOT NULL,
    identity_id TEXT NOT NULL,
    encrypted_bek BLOB NOT NULL,
    created_at TEXT NOT NULL,
    PRIMARY KEY (board_id, identity_id)
);

-- Owners derive their own note data keys, so self-shares are never needed.
DELETE FROM note_shares WHERE owner_identity_id = shared_with_id;
