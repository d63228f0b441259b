ALTER TABLE identities ADD COLUMN public_key_x25519 BLOB;
