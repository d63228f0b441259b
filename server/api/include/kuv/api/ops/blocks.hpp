#pragma once
// The block operations: a note's outline (list, create, read, change, delete), tree moves,
// versions, explicit block permissions, outgoing links and backlinks, and comments. Each takes
// the typed caller and typed inputs and answers the record or an ApiError; the REST routes and
// the MCP block tools both call them. Who may do what is block_permission.hpp's rule.
//
// Changes that read and then write (append after the last sibling, a move's checks, the version
// kept before a content change, a restore) run in one IMMEDIATE transaction, so what was checked
// is what is written, and a refused or failed request writes nothing.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kuv/api/answer_admission.hpp"
#include "kuv/api/api_error.hpp"
#include "kuv/api/auth.hpp"
#include "kuv/api/list_answer.hpp"
#include "kuv/api/records/blocks.hpp"
#include "kuv/api/state.hpp"
#include "kuv/platform/uuid.hpp"
#include "kuv/storage/db/block_comments.hpp"
#include "kuv/storage/db/block_links.hpp"
#include "kuv/storage/db/block_versions.hpp"
#include "kuv/storage/db/blocks.hpp"

namespace kuv::api::ops {

using platform::Uuid;

// ---- outline ----

// The lists below are opened for their answers in the face's form (kuv/api/list_answer.hpp): their
// rows are read in one view, admitted to the caller's share before they are read (none when
// `admission` refused them), and read again a page at a time as the answer is written
// (row_pages.hpp), each page checking the caller's credential and rights again.

// The blocks of the note that the caller may read, top level first, each sibling group by
// position. Forbidden "no read permission on note" without read on the note. Each later page
// checks the caller's read on the note again and leaves out blocks an explicit row now keeps from
// it.
ApiResult<std::optional<ListAnswer>> open_note_blocks(const AppState& state, const Caller& caller,
                                                      const Uuid& note_id,
                                                      AnswerAdmission& admission, ListForm form);
// A block's record, as the lists above answer it.
BlockDto to_block_dto(const storage::Block& block);
// Forbidden "no write permission on note"; BadRequest "invalid base64"; a parent in another note
// is refused (a parent that names no block fails on the schema's foreign key).
ApiResult<BlockDto> create_block(const AppState& state, const Caller& caller, const Uuid& note_id,
                                 const CreateBlockBody& body);
ApiResult<BlockDto> get_block(const AppState& state, const Caller& caller, const Uuid& id);
// Keeps the earlier state as a version when the body carries content and the newest version is
// at least 60 whole seconds old (or there is none).
ApiResult<BlockDto> patch_block(const AppState& state, const Caller& caller, const Uuid& id,
                                const PatchBlockBody& body);
ApiResult<void> delete_block(const AppState& state, const Caller& caller, const Uuid& id);

// ---- tree moves ----

// Refused when the new parent is in another note, is the block itself or lies below it.
ApiResult<void> move_block(const AppState& state, const Caller& caller, const Uuid& id,
                           const MoveBlockBody& body);
// Last child of the preceding sibling.
ApiResult<void> indent_block(const AppState& state, const Caller& caller, const Uuid& id);
// Sibling of the former parent, at its position + 0.5.
ApiResult<void> outdent_block(const AppState& state, const Caller& caller, const Uuid& id);

// ---- versions ----

// The 200 newest, newest first; each page checks the caller's read on the block again.
ApiResult<std::optional<ListAnswer>> open_block_versions(const AppState& state,
                                                         const Caller& caller, const Uuid& id,
                                                         AnswerAdmission& admission, ListForm form);
// Keeps the current state as a version, then takes the version's state whole.
ApiResult<void> restore_block_version(const AppState& state, const Caller& caller,
                                      const Uuid& block_id, const Uuid& version_id);

// ---- explicit block permissions (Delete on the note required) ----

ApiResult<std::vector<BlockPermissionDto>> list_block_permissions(const AppState& state,
                                                                  const Caller& caller,
                                                                  const Uuid& id);
ApiResult<void> set_block_permission(const AppState& state, const Caller& caller, const Uuid& id,
                                     const SetBlockPermissionBody& body);
ApiResult<void> delete_block_permission(const AppState& state, const Caller& caller, const Uuid& id,
                                        const Uuid& identity_id);

// ---- links and backlinks ----

// Replaces the block's outgoing links whole, or (on any failure) not at all.
ApiResult<void> put_block_links(const AppState& state, const Caller& caller, const Uuid& id,
                                const PutLinksBody& body);
// Links whose source block lies in a note the caller may read, oldest first; each page leaves out
// the links whose source note the caller may no longer read, and those of a block check its read
// on the block again.
ApiResult<std::optional<ListAnswer>> open_block_backlinks(const AppState& state,
                                                          const Caller& caller, const Uuid& id,
                                                          AnswerAdmission& admission,
                                                          ListForm form);
ApiResult<std::optional<ListAnswer>> open_note_backlinks(const AppState& state,
                                                         const Caller& caller, const Uuid& note_id,
                                                         AnswerAdmission& admission, ListForm form);

// ---- comments ----

// Oldest first; each page checks the caller's read on the block again.
ApiResult<std::optional<ListAnswer>> open_block_comments(const AppState& state,
                                                         const Caller& caller, const Uuid& id,
                                                         AnswerAdmission& admission, ListForm form);
ApiResult<BlockCommentDto> create_comment(const AppState& state, const Caller& caller,
                                          const Uuid& id, const CreateCommentBody& body);
// The author, or a caller whose word on the block covers delete.
ApiResult<void> delete_comment(const AppState& state, const Caller& caller, const Uuid& block_id,
                               const Uuid& comment_id);
// Block id text -> number of comments, for the note's blocks that have any; read on the note.
ApiResult<std::map<std::string, std::int64_t>> comment_counts(const AppState& state,
                                                              const Caller& caller,
                                                              const Uuid& note_id);

}  // namespace kuv::api::ops
