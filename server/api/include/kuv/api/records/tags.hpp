#pragma once
// Records of tags, embeddings and related-block suggestions, and the two output records of the
// external vector-search tool. The records check only JSON kinds; the routes and the backend
// decide what the values may be.
#include <cstdint>
#include <optional>
#include <string>

#include "kuv/platform/json/describe.hpp"
#include "kuv/platform/uuid.hpp"

namespace kuv::api {

// ---- tags ----

// Body of PUT "/tags/:name"; a none colour clears the tag's colour.
struct PutTagBody {
    std::optional<std::string> color;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("PutTagBody", field("color", &PutTagBody::color));
    }
};

// Element of the answer of GET "/tags"; `color` is written null when none.
struct TagDto {
    std::string name;
    std::optional<std::string> color;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("TagDto", field("name", &TagDto::name), field("color", &TagDto::color));
    }
};

// ---- embeddings ----

// Body of PUT "/embeddings/enabled".
struct EnableBody {
    bool enabled = false;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("EnableBody", field("enabled", &EnableBody::enabled));
    }
};

// Body of POST "/embeddings/upsert".
struct UpsertBody {
    platform::Uuid block_id;
    std::string plaintext;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("UpsertBody", field("block_id", &UpsertBody::block_id),
                      field("plaintext", &UpsertBody::plaintext));
    }
};

// Answer of GET "/embeddings/status".
struct StatusResponse {
    bool enabled = false;
    std::int64_t indexed = 0;
    std::int64_t total = 0;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("StatusResponse", field("enabled", &StatusResponse::enabled),
                      field("indexed", &StatusResponse::indexed),
                      field("total", &StatusResponse::total));
    }
};

// ---- suggestions ----

// Query of GET "/suggestions/related". That it names a note or a tag is the route's test.
struct RelatedQuery {
    std::optional<platform::Uuid> note_id;
    std::optional<std::string> tag;      // the empty value is the empty tag, not none
    std::optional<std::uint64_t> top_k;  // none: the route uses 5

    static constexpr auto describe() {
        using namespace kuv::json;
        return record(
            "RelatedQuery", field("note_id", &RelatedQuery::note_id),
            field("tag", &RelatedQuery::tag),
            field("top_k", &RelatedQuery::top_k).schema(R"({"type":"integer","minimum":0.0})"));
    }
};

// Element of the answer of GET "/suggestions/related". A score that is not finite is written
// null.
struct SuggestionHit {
    std::string block_id;
    std::string source_note_id;
    float score = 0;
    std::string snippet_b64;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("SuggestionHit", field("block_id", &SuggestionHit::block_id),
                      field("source_note_id", &SuggestionHit::source_note_id),
                      field("score", &SuggestionHit::score),
                      field("snippet_b64", &SuggestionHit::snippet_b64));
    }
};

// ---- output of the vector-search tool (read with json::read_document) ----

// One result of "knn"; its output is a JSON array of these. A number beyond the 32-bit range
// reads as infinite.
struct Hit {
    std::string embedding_id;
    float score = 0;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("Hit", field("embedding_id", &Hit::embedding_id),
                      field("score", &Hit::score));
    }
};

// The result of "embed".
struct R {
    std::string embedding_id;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("R", field("embedding_id", &R::embedding_id));
    }
};

}  // namespace kuv::api
