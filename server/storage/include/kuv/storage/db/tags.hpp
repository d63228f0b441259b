#pragma once
// The tags table: one row per tag word and identity (the row goes with its identity).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kuv/storage/pool.hpp"

namespace kuv::storage {

struct Tag {
    std::string name;
    Uuid identity_id;
    std::optional<std::string> color;
    Timestamp created_at;
};

// Inserts the tag stamped with the current time, or on an existing (name, identity) replaces only
// its colour (an absent colour clears it) and keeps its `created_at`. Fails when the identity has
// no row.
Result<void> upsert_tag(Connection& conn, std::string_view name, const Uuid& identity_id,
                        const std::optional<std::string>& color);

// By name in binary order (capitals before small letters).
Result<std::vector<Tag>> fetch_identity_tags(Connection& conn, const Uuid& identity_id);

}  // namespace kuv::storage
