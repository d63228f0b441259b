ALTER TABLE note_shares ADD COLUMN permission TEXT NOT NULL DEFAULT 'read';
