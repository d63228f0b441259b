#pragma once
// The effective permission of an identity on a block, the one rule every block reader uses (REST
// routes, suggestions, the MCP block tools). Over the note permission (note_permission.hpp):
//
//   1. the note permission is Delete                        -> Delete, whatever the block's rows
//   2. the block has explicit rows (for any identity)       -> the caller's row, or None
//   3. otherwise                                            -> the note permission
//
// A stored word that is no level counts as None. Explicit rows can lift a caller above the note
// permission as well as shut it out.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kuv/api/api_error.hpp"
#include "kuv/api/ops/note_permission.hpp"
#include "kuv/storage/connection.hpp"
#include "kuv/storage/db/blocks.hpp"

namespace kuv::api::ops {

// The rule itself, on values already read. `caller_row` is the caller's stored word, if any.
PermissionLevel block_rule(PermissionLevel note_level, bool block_has_rows,
                           std::optional<std::string_view> caller_row);

// For one block: the note permission, then (unless Delete) the block's rows.
ApiResult<PermissionLevel> block_permission(storage::Connection& conn, const storage::Block& block,
                                            std::string_view identity);

// Forbidden "no {read|write|delete} permission on block" when the rule does not cover `needed`.
ApiResult<void> require_block_permission(storage::Connection& conn, const storage::Block& block,
                                         std::string_view identity, PermissionLevel needed);

// Managing explicit rows needs Delete on the block's note itself; the rows play no part.
// Forbidden "only the note owner can manage block permissions".
ApiResult<void> require_note_delete(storage::Connection& conn, const storage::Block& block,
                                    std::string_view identity);

// The rule for every block of one note at once: the note permission and the note's explicit rows
// are read once (one statement for the rows), then each block is answered from memory.
class NoteBlockRule {
  public:
    static ApiResult<NoteBlockRule> load(storage::Connection& conn, const storage::Uuid& note_id,
                                         PermissionLevel note_level, std::string_view identity);
    PermissionLevel of(const storage::Uuid& block_id) const;

  private:
    PermissionLevel note_level_ = PermissionLevel::None;
    // Blocks that carry rows -> the caller's word among them (none: rows for others only).
    std::unordered_map<std::string, std::optional<std::string>> rows_;
};

}  // namespace kuv::api::ops
