#pragma once
// The two special boards every identity gets on demand: the pages board ("Pages", position -1,
// kind "pages") and the journal board ("Journal", position -2, kind "journal").
//
// Each function finds the identity's board of its kind or, when there is none, writes a new one
// and returns it. The find and the insert run in one IMMEDIATE transaction, so two first calls at
// the same moment (on any connections) make one board, not two. Called while the connection is
// already inside a transaction, each runs in that transaction instead (SQLite
// has no nested BEGIN); the caller's transaction should then be IMMEDIATE too, for the same
// guarantee over its whole sequence (for example: find the day's journal note, else find or create
// the journal board and insert the note).
#include "kuv/storage/db/boards.hpp"

namespace kuv::storage {

Result<Board> find_or_create_pages_board(Connection& conn, const Uuid& identity_id);

Result<Board> find_or_create_journal_board(Connection& conn, const Uuid& identity_id);

}  // namespace kuv::storage
