#pragma once
// Embeddings of block text for identities that opt in, through the vector-search backend, and the
// related-block suggestions made from them. The backend runs outside the database: no pooled
// connection is held while it works.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kuv/api/api_error.hpp"
#include "kuv/api/auth.hpp"
#include "kuv/api/records/tags.hpp"
#include "kuv/api/state.hpp"
#include "kuv/platform/uuid.hpp"

namespace kuv::api::ops {

// Stores the embedding of `plaintext` for a block the caller may write. An unchanged text (same
// SHA-256) does nothing. A changed one is embedded first, then its row is written, then the old
// embedding id is forgotten, so a failed embed leaves the old state whole.
ApiResult<void> upsert_embedding(const AppState& state, const Caller& caller,
                                 const platform::Uuid& block_id, std::string_view plaintext);
ApiResult<StatusResponse> embeddings_status(const AppState& state, const Caller& caller);
ApiResult<void> set_embeddings_enabled(const AppState& state, const Caller& caller, bool enabled);
// Announces the caller's counts with block id "*"; embeds nothing.
ApiResult<void> reindex_embeddings(const AppState& state, const Caller& caller);

// Blocks related to the query's tag that the caller may read, in the backend's order, at most
// top_k (5 when none). Empty for an identity without embeddings, for a note query and for an
// empty tag; BadRequest "note_id or tag required" when neither is given.
ApiResult<std::vector<SuggestionHit>> suggest_related(const AppState& state, const Caller& caller,
                                                      const RelatedQuery& query);

}  // namespace kuv::api::ops
