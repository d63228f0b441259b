#pragma once
// Private helper of the table-group modules: the one spelling of a note's blob key with "\" read
// as "/". The start-up index is built over this very expression, and SQLite uses an expression
// index only for queries that write the same expression.
#define KUV_SLASHED_BLOB_KEY "REPLACE(blob_key, '\\', '/')"
