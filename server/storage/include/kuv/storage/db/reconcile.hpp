#pragma once
// Page links and note titles: turning a title's unresolved page links into links to a page, and
// the list of note titles that clients decrypt to resolve page links themselves, read as a long
// list is (kuv/storage/db/block_sizes.hpp): its size and ids first, its rows a few at a time.
// Both keep to the given identity's notes. Both take a `Connection&`, so that a page can be
// written and its links re-pointed in one transaction.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kuv/storage/db/block_sizes.hpp"
#include "kuv/storage/pool.hpp"

namespace kuv::storage {

struct NoteTitle {
    Uuid id;
    Uuid board_id;
    std::optional<Bytes> title;  // client-encrypted; a value that is not bytes reads as absent
    std::string updated_at;      // exactly as stored, not parsed
};

// Re-points the identity's "page_ref_unresolved" links to a "note" whose target is exactly
// `title` (case-sensitive) at `note_id`, as "page_ref"; returns how many changed. One statement:
// when a change would duplicate a link its source block already has, nothing changes and the
// database error is returned. The note is not checked.
Result<std::uint64_t> resolve_page_refs(Connection& conn, const Uuid& identity_id,
                                        std::string_view title, const Uuid& note_id);

// The titles listed are every note on every board of the identity (all kinds), most recently
// updated first; a row's bytes are its title's.
Result<std::int64_t> count_note_titles(Connection& conn, const Uuid& identity_id);
Result<void> list_note_titles(Connection& conn, const Uuid& identity_id, const ListedSink& add);
// The titles of those of `ids` still on a board of the identity, in no defined order.
Result<std::vector<NoteTitle>> fetch_note_titles_by_id(Connection& conn, const Uuid& identity_id,
                                                       std::span<const Uuid> ids);

}  // namespace kuv::storage
