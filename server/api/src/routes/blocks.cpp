// The block routes: a note's outline, tree moves, versions, explicit block permissions, links and
// backlinks, and comments. Each handler reads the path and body and calls its operation.
#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "kuv/api/handler.hpp"
#include "kuv/api/held_answer.hpp"
#include "kuv/api/ops/blocks.hpp"
#include "kuv/api/records/error_records.hpp"
#include "kuv/api/streamed_answer.hpp"
#include "kuv/platform/json/writer.hpp"
#include "ops/block_records.hpp"
#include "routes/handlers.hpp"

namespace kuv::api {
namespace {

using platform::Uuid;

HandlerResult done(const ApiResult<void>& r) {
    return answer_empty(r, http::Status::no_content);
}

// Handlers of "/blocks/:id/..." without a body.
template <auto Op>
HandlerResult on_block(const AppState& state, const Caller& caller, http::Request& req) {
    auto id = http::path_uuid(req, "id");
    if (!id) return reject(std::move(id.error()));
    if constexpr (std::is_same_v<decltype(Op(state, caller, *id)), ApiResult<void>>)
        return done(Op(state, caller, *id));
    else
        return answer_json(Op(state, caller, *id));
}

// Handlers of "/blocks/:id/..." with a JSON body.
template <class Body, auto Op>
HandlerResult on_block_with(const AppState& state, const Caller& caller, http::Request& req) {
    auto id = http::path_uuid(req, "id");
    if (!id) return reject(std::move(id.error()));
    auto body = read_json_body<Body>(req);
    if (!body) return reject(body.error());
    if constexpr (std::is_same_v<decltype(Op(state, caller, *id, *body)), ApiResult<void>>)
        return done(Op(state, caller, *id, *body));
    else
        return answer_json(Op(state, caller, *id, *body));
}

// Fewer bytes than any block's record or any backlink's takes.
constexpr std::size_t kLeastBlockBytes = 150;
constexpr std::size_t kLeastBacklinkBytes = 100;

// Rows read whole in one view, counted as their records and each record's own bytes
// (`row_bytes`), answered as records made a few at a time.
template <class Row, class ToRecord, class RowBytes>
HandlerResult list_answer(const AppState& state, const Caller& caller, const http::Request& req,
                          std::function<ApiResult<std::vector<Row>>()> read, ToRecord to_record,
                          RowBytes row_bytes, std::size_t least_bytes) {
    return held_read(
        state, caller.identity, req,
        [&](AnswerAdmission& admission) -> ApiResult<std::optional<std::vector<Row>>> {
            auto rows = read();
            if (!rows) return std::unexpected(rows.error());
            std::size_t bytes = rows->capacity() * sizeof(Row);
            for (const auto& row : *rows) bytes += row_bytes(row);
            if (!admission.admit(bytes)) return std::nullopt;
            return std::move(*rows);
        },
        [&](std::vector<Row> rows, std::shared_ptr<AnswerLoad> load) {
            const std::size_t count = rows.size();
            load->unmade = load->hold.bytes();
            auto records = [rows = std::move(rows), to_record](std::size_t begin, std::size_t end) {
                std::vector<decltype(to_record(rows.front()))> out;
                out.reserve(end - begin);
                for (std::size_t i = begin; i < end; ++i) out.push_back(to_record(rows[i]));
                return out;
            };
            return streamed_answer(state, json_array_pieces(count, std::move(records)),
                                   whole_budget(count, least_bytes), std::move(load));
        });
}

// What a block's bytes take on the heap beside its record: each buffer and the allocator's word
// before it.
std::size_t block_heap_bytes(const storage::Block& b) {
    constexpr std::size_t kPerAllocation = 16;
    std::size_t n = b.content.capacity() + kPerAllocation;
    if (b.metadata) n += b.metadata->capacity() + kPerAllocation;
    return n;
}

// A note's blocks as records; each block's bytes are let go once its record is text, and `load`
// follows what is left: the blocks' records until the answer is done, the bytes not yet made
// into text.
HandlerResult block_list_answer(const AppState& state, std::vector<storage::Block> blocks,
                                std::shared_ptr<AnswerLoad> load) {
    const std::size_t count = blocks.size();
    load->unmade = blocks.capacity() * sizeof(storage::Block);
    for (const auto& b : blocks) load->unmade += block_heap_bytes(b);
    load->hold.resize(load->unmade);  // the read's own growth is over
    auto records = [blocks = std::move(blocks), load](std::size_t begin, std::size_t end) mutable {
        std::vector<BlockDto> out;
        out.reserve(end - begin);
        for (std::size_t i = begin; i < end; ++i) {
            out.push_back(ops::to_block_dto(blocks[i]));
            load->unmade -= block_heap_bytes(blocks[i]);
            blocks[i].content = {};
            blocks[i].metadata.reset();
        }
        return out;
    };
    return streamed_answer(state, json_array_pieces(count, std::move(records)),
                           whole_budget(count, kLeastBlockBytes), std::move(load));
}

HandlerResult backlinks_answer(const AppState& state, const Caller& caller,
                               const http::Request& req,
                               std::function<ApiResult<std::vector<storage::Backlink>>()> read) {
    // A backlink keeps nothing beside its record.
    return list_answer(
        state, caller, req, std::move(read), ops::to_backlink_dto,
        [](const storage::Backlink&) { return std::size_t(0); }, kLeastBacklinkBytes);
}

}  // namespace

// What the rows of a note's blocks take while read and held: each block's record, with room
// for the list's growth while it is read, and one allocation for its bytes.
std::size_t block_rows_bytes(const storage::NoteBlocksSize& size) {
    constexpr std::size_t kPerBlock = 2 * sizeof(storage::Block) + 32;
    return static_cast<std::size_t>(size.blocks) * kPerBlock + static_cast<std::size_t>(size.bytes);
}

HandlerResult list_note_blocks(const AppState& state, const Caller& caller, http::Request& req) {
    auto note = http::path_uuid(req, "note_id");
    if (!note) return reject(std::move(note.error()));
    // The rows wait in memory for as long as the client takes to read the answer, so they are
    // admitted before they are read, from the note's count of blocks and their bytes.
    return held_read(
        state, caller.identity, req,
        [&](AnswerAdmission& admission) {
            return ops::read_note_blocks(state, caller, *note,
                                         [&](const storage::NoteBlocksSize& size) {
                                             return admission.admit(block_rows_bytes(size));
                                         });
        },
        [&](std::vector<storage::Block> blocks, std::shared_ptr<AnswerLoad> load) {
            return block_list_answer(state, std::move(blocks), std::move(load));
        });
}

HandlerResult create_block(const AppState& state, const Caller& caller, http::Request& req) {
    auto note = http::path_uuid(req, "note_id");
    if (!note) return reject(std::move(note.error()));
    auto body = read_json_body<CreateBlockBody>(req);
    if (!body) return reject(body.error());
    return answer_json(ops::create_block(state, caller, *note, *body), http::Status::created);
}

HandlerResult restore_block_version(const AppState& state, const Caller& caller,
                                    http::Request& req) {
    auto block = http::path_uuid(req, "block_id");
    if (!block) return reject(std::move(block.error()));
    auto version = http::path_uuid(req, "version_id");
    if (!version) return reject(std::move(version.error()));
    return done(ops::restore_block_version(state, caller, *block, *version));
}

HandlerResult delete_block_permission(const AppState& state, const Caller& caller,
                                      http::Request& req) {
    auto block = http::path_uuid(req, "id");
    if (!block) return reject(std::move(block.error()));
    auto identity = http::path_uuid(req, "identity_id");
    if (!identity) return reject(std::move(identity.error()));
    return done(ops::delete_block_permission(state, caller, *block, *identity));
}

HandlerResult list_note_backlinks(const AppState& state, const Caller& caller, http::Request& req) {
    auto note = http::path_uuid(req, "id");
    if (!note) return reject(std::move(note.error()));
    return backlinks_answer(state, caller, req,
                            [&] { return ops::list_note_backlinks(state, caller, *note); });
}

HandlerResult create_comment(const AppState& state, const Caller& caller, http::Request& req) {
    auto id = http::path_uuid(req, "id");
    if (!id) return reject(std::move(id.error()));
    auto body = read_json_body<CreateCommentBody>(req);
    if (!body) return reject(body.error());
    return answer_json(ops::create_comment(state, caller, *id, *body), http::Status::created);
}

HandlerResult delete_comment(const AppState& state, const Caller& caller, http::Request& req) {
    auto block = http::path_uuid(req, "block_id");
    if (!block) return reject(std::move(block.error()));
    auto comment = http::path_uuid(req, "comment_id");
    if (!comment) return reject(std::move(comment.error()));
    return done(ops::delete_comment(state, caller, *block, *comment));
}

HandlerResult get_comment_counts(const AppState& state, const Caller& caller, http::Request& req) {
    auto note = http::path_uuid(req, "id");
    if (!note) return reject(std::move(note.error()));
    auto counts = ops::comment_counts(state, caller, *note);
    if (!counts) return reject(std::move(counts.error()));
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [block, n] : *counts) out[block] = n;
    return http::json_response(http::Status::ok, json::write_json(out));
}

HandlerResult get_block(const AppState& s, const Caller& c, http::Request& r) {
    return on_block<ops::get_block>(s, c, r);
}
HandlerResult patch_block(const AppState& s, const Caller& c, http::Request& r) {
    return on_block_with<PatchBlockBody, ops::patch_block>(s, c, r);
}
HandlerResult delete_block(const AppState& s, const Caller& c, http::Request& r) {
    return on_block<ops::delete_block>(s, c, r);
}
HandlerResult move_block(const AppState& s, const Caller& c, http::Request& r) {
    return on_block_with<MoveBlockBody, ops::move_block>(s, c, r);
}
HandlerResult indent_block(const AppState& s, const Caller& c, http::Request& r) {
    return on_block<ops::indent_block>(s, c, r);
}
HandlerResult outdent_block(const AppState& s, const Caller& c, http::Request& r) {
    return on_block<ops::outdent_block>(s, c, r);
}
HandlerResult list_block_versions(const AppState& s, const Caller& c, http::Request& r) {
    return on_block<ops::list_block_versions>(s, c, r);
}
HandlerResult list_block_permissions(const AppState& s, const Caller& c, http::Request& r) {
    return on_block<ops::list_block_permissions>(s, c, r);
}
HandlerResult set_block_permission(const AppState& s, const Caller& c, http::Request& r) {
    return on_block_with<SetBlockPermissionBody, ops::set_block_permission>(s, c, r);
}
HandlerResult put_block_links(const AppState& s, const Caller& c, http::Request& r) {
    return on_block_with<PutLinksBody, ops::put_block_links>(s, c, r);
}
HandlerResult list_block_backlinks(const AppState& s, const Caller& c, http::Request& r) {
    auto id = http::path_uuid(r, "id");
    if (!id) return reject(std::move(id.error()));
    return backlinks_answer(s, c, r, [&] { return ops::list_block_backlinks(s, c, *id); });
}
HandlerResult list_comments(const AppState& s, const Caller& c, http::Request& r) {
    return on_block<ops::list_comments>(s, c, r);
}

}  // namespace kuv::api
