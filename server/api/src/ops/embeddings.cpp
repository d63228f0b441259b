/*
 * Ties the text of blocks to embeddings in a vector backend and answers similarity queries, with a
 * switch and counts per identity. The database row of a block holds its embedding id and a hash of
 * the embedded text. Storing runs in stages: checks on a pooled connection, the backend call, the
 * row in a `write_as` transaction, then an event with the new counts. A query goes the other way:
 * the backend gives embedding ids, which are mapped to blocks and filtered by the caller's
 * permission.
 */
#include "kuv/api/ops/embeddings.hpp"

#include <limits>

#include "kuv/api/ops/block_permission.hpp"
#include "kuv/platform/crypto.hpp"
#include "kuv/platform/encoding.hpp"
#include "kuv/storage/db/block_embeddings.hpp"
#include "kuv/storage/db/identity.hpp"
#include "ops/block_records.hpp"
#include "ops/caller_write.hpp"

namespace kuv::api::ops {

using storage::Connection;

namespace {

// The SHA-256 digest as 64 hex characters, so that an unchanged text is noticed by comparing
// hashes.
std::string text_hash(std::string_view text) {
    return platform::hex_encode(platform::sha256(platform::as_bytes(text)));
}

ApiResult<storage::EmbeddingCounts> counts_of(Connection& conn, const Caller& caller) {
    auto c = storage::count_embeddings(conn, caller.identity_id);
    if (!c) return std::unexpected(c.error());
    return *c;
}

}  // namespace

ApiResult<void> upsert_embedding(const AppState& state, const Caller& caller,
                                 const platform::Uuid& block_id, std::string_view plaintext) {
    const std::string hash = text_hash(plaintext);
    // Checks and the stored row, on a connection given back before the backend runs.
    auto old = state.pool.run([&](Connection& conn) -> ApiResult<std::optional<std::string>> {
        auto enabled = storage::fetch_embeddings_enabled(conn, caller.identity_id);
        if (!enabled) return std::unexpected(enabled.error());
        if (!*enabled)
            return std::unexpected(ApiError::forbidden("embeddings disabled for this identity"));
        auto block = load_block_for(conn, block_id, caller.identity, PermissionLevel::Write);
        if (!block) return std::unexpected(block.error());
        auto row = storage::fetch_block_embedding(conn, block_id);
        if (!row) return std::unexpected(row.error());
        // The result has three meanings: an empty optional says the stored hash matches and there
        // is nothing to do, an empty string says the block has no row yet, and any other string is
        // the embedding id about to be replaced.
        if (*row && (*row)->text_hash == hash) return std::optional<std::string>();
        return std::optional<std::string>((*row) ? (*row)->embedding_id : std::string());
    });
    if (!old) return std::unexpected(old.error());
    if (!*old) return {};               // the same text is stored already
    const std::string& old_id = **old;  // empty when the block had no row

    // This runs before the write transaction because the row needs the id returned here, and so
    // that the write lock is not held while the backend works. If it fails, the old row and its
    // embedding stay in place.
    auto embedded = state.vector_backend->embed(plaintext);
    if (!embedded) return std::unexpected(ApiError::internal("ruvector: " + embedded.error()));

    auto written = write_as(state, caller, [&](Connection& c) -> ApiResult<void> {
        if (auto r = storage::upsert_block_embedding(c, block_id, *embedded, hash); !r)
            return std::unexpected(r.error());
        return {};
    });
    if (!written) return std::unexpected(written.error());
    // The old id is forgotten only once no row names it, and its answer is not looked at. A
    // backend that gave the new text the same id keeps it.
    if (!old_id.empty() && old_id != *embedded) (void)state.vector_backend->remove(old_id);

    // Counted after the commit, so that the event's numbers take in the row just written.
    auto counts = state.pool.run(
        [&](Connection& c) -> ApiResult<storage::EmbeddingCounts> { return counts_of(c, caller); });
    if (!counts) return std::unexpected(counts.error());
    publish_event(state, caller.identity,
                  WsEvent::embedding_indexed(block_id.to_string(), counts->indexed, counts->total));
    return {};
}

ApiResult<StatusResponse> embeddings_status(const AppState& state, const Caller& caller) {
    return state.pool.run([&](Connection& conn) -> ApiResult<StatusResponse> {
        auto enabled = storage::fetch_embeddings_enabled(conn, caller.identity_id);
        if (!enabled) return std::unexpected(enabled.error());
        auto counts = counts_of(conn, caller);
        if (!counts) return std::unexpected(counts.error());
        return StatusResponse{*enabled, counts->indexed, counts->total};
    });
}

ApiResult<void> set_embeddings_enabled(const AppState& state, const Caller& caller, bool enabled) {
    return write_as(state, caller, [&](Connection& c) -> ApiResult<void> {
        auto stored = storage::update_embeddings_enabled(c, enabled, caller.identity_id);
        if (!stored) return std::unexpected(stored.error());
        // As for the public key: no row, nothing stored, and no answer that says otherwise.
        if (!*stored) return std::unexpected(ApiError::not_found());
        return {};
    });
}

ApiResult<void> reindex_embeddings(const AppState& state, const Caller& caller) {
    auto counts = state.pool.run(
        [&](Connection& c) -> ApiResult<storage::EmbeddingCounts> { return counts_of(c, caller); });
    if (!counts) return std::unexpected(counts.error());
    publish_event(state, caller.identity,
                  WsEvent::embedding_indexed("*", counts->indexed, counts->total));
    return {};
}

ApiResult<std::vector<SuggestionHit>> suggest_related(const AppState& state, const Caller& caller,
                                                      const RelatedQuery& query) {
    auto enabled = state.pool.run(
        [&](Connection& c) { return storage::fetch_embeddings_enabled(c, caller.identity_id); });
    if (!enabled) return std::unexpected(enabled.error());
    if (!*enabled) return std::vector<SuggestionHit>{};
    if (query.note_id) return std::vector<SuggestionHit>{};  // a note gives no query text
    // Having neither a note nor a tag is an error, but an empty tag just gets an empty answer
    // without asking the backend.
    if (!query.tag) return std::unexpected(ApiError::bad_request("note_id or tag required"));
    if (query.tag->empty()) return std::vector<SuggestionHit>{};

    const std::uint64_t top_k = query.top_k.value_or(5);
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    // More hits are asked for than wanted because the loop below drops some: the default of 5 asks
    // for 15. A `top_k` above a third of the 64-bit maximum would wrap when tripled, so the
    // maximum is asked for instead.
    const std::uint64_t asked = top_k > kMax / 3 ? kMax : top_k * 3;
    auto hits = state.vector_backend->knn(*query.tag, asked);
    if (!hits) return std::unexpected(ApiError::internal("ruvector: " + hits.error()));

    return state.pool.run([&](Connection& conn) -> ApiResult<std::vector<SuggestionHit>> {
        std::vector<SuggestionHit> out;
        for (const auto& hit : *hits) {
            auto id = storage::fetch_embedding_block_id(conn, hit.embedding_id);
            if (!id) return std::unexpected(id.error());
            if (!*id) continue;
            auto block = storage::fetch_block(conn, **id);
            if (!block) return std::unexpected(block.error());
            if (!*block) continue;
            auto level = block_permission(conn, **block, caller.identity);
            if (!level) return std::unexpected(level.error());
            // The backend is not told who is asking, so each hit's block is checked against the
            // caller's own permission before its content is put in the answer.
            if (*level < PermissionLevel::Read) continue;
            out.push_back({(*block)->id.to_string(), (*block)->note_id.to_string(), hit.score,
                           platform::base64_encode((*block)->content)});
            // Hits are taken in the backend's order. If 12 of 15 are dropped, the answer has 3
            // entries although 5 were wanted; no second query is made.
            if (out.size() >= top_k) break;
        }
        return out;
    });
}

}  // namespace kuv::api::ops
