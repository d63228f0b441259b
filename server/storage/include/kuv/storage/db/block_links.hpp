#pragma once
// Block links: a block's outgoing links to a note, another block or a tag, from which backlinks
// and tag listings are read. The target is free text, never parsed: a note or block id, a tag
// name, or, for an unresolved page reference, the title the client chose. A block's links are a
// set that `replace_block_links` replaces whole, in one transaction.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kuv/storage/db/block_sizes.hpp"
#include "kuv/storage/query.hpp"

namespace kuv::storage {

enum class TargetKind { Note, Block, Tag };
enum class LinkKind { PageRef, PageRefUnresolved, BlockRef, BlockEmbed, Tag };

// Stored words: "note", "block", "tag" and "page_ref", "page_ref_unresolved", "block_ref",
// "block_embed", "tag".
std::string_view target_kind_word(TargetKind k);
std::string_view link_kind_word(LinkKind k);
// Never fail: a word that is none of the listed ones (byte for byte) reads as the first value,
// Note and PageRef. Serve stored rows and words taken from requests alike.
TargetKind target_kind_from_word(std::string_view word);
LinkKind link_kind_from_word(std::string_view word);

struct BlockLink {
    Uuid id;
    Uuid source_block_id;
    TargetKind target_kind = TargetKind::Note;
    std::string target_id;
    LinkKind link_kind = LinkKind::PageRef;
    Timestamp created_at{};
};

// Strict, except the two kind words, which read leniently as above.
Result<BlockLink> block_link_from_row(const Row& row);

// Deletes the block's links and inserts `links` in list order, all in one transaction, with
// `source_block_id` (not each link's own field) as the source. On any failure (a repeated
// (target kind, target id, link kind) among them) the block keeps exactly its previous links.
Result<void> replace_block_links(Connection& conn, const Uuid& source_block_id,
                                 const std::vector<BlockLink>& links);

// A link seen from its target: the link, the source block, the note that block lies in, and
// the kind.
struct Backlink {
    Uuid id;
    Uuid source_block_id;
    Uuid source_note_id;
    LinkKind link_kind = LinkKind::PageRef;
};

// Takes each link as it is read; false stops the read there.
using BacklinkSink = std::function<bool(Backlink&&)>;

// Links of kind target "block" aimed at this block, oldest first, whose source block still
// exists, each with the source block's note, handed to `each` as they are read, so that only the
// caller keeps them: one statement, however many links.
Result<void> for_each_block_backlink(Connection& conn, const Uuid& block_id,
                                     const BacklinkSink& each);
// Links of kind target "note" aimed at this note, the same way (unresolved titles excluded).
Result<void> for_each_note_backlink(Connection& conn, const Uuid& note_id,
                                    const BacklinkSink& each);
// The number of either list's links, to admit them before they are read ("block" or "note").
Result<std::int64_t> count_backlinks(Connection& conn, std::string_view target_kind,
                                     const Uuid& target_id);
// The links of `ids` whose source block still exists, in no defined order.
Result<std::vector<Backlink>> fetch_backlinks_by_id(Connection& conn, std::span<const Uuid> ids);
// The distinct source blocks of the links to the tag `tag` (exact text) whose block lies in a
// note on a board of `identity_id`; in no defined order.
Result<std::vector<Uuid>> fetch_tag_source_block_ids(Connection& conn, std::string_view tag,
                                                     const Uuid& identity_id);

// The distinct source blocks of every link to the tag `tag` (exact text), whoever owns them; in no
// defined order. Which of them a caller may see is the caller's test.
Result<std::vector<Uuid>> fetch_tag_block_ids(Connection& conn, std::string_view tag);

}  // namespace kuv::storage
