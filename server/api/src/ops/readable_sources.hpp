#pragma once
// The filter that backlink and tag listings share: a source block is shown when it still exists
// and the caller may read its note. Only the note permission counts here, not the source block's
// explicit rows.
#include <optional>
#include <string>
#include <unordered_map>

#include "kuv/api/api_error.hpp"
#include "kuv/api/ops/note_permission.hpp"
#include "kuv/storage/connection.hpp"
#include "kuv/storage/db/blocks.hpp"

namespace kuv::api::ops {

class ReadableSources {
  public:
    ReadableSources(storage::Connection& conn, std::string identity)
        : conn_(conn), identity_(std::move(identity)) {}
    // The source block when the caller may read its note; none when it is gone or closed.
    ApiResult<std::optional<storage::Block>> source(const storage::Uuid& block_id);
    // Whether the caller may read the note of a source block already read.
    ApiResult<bool> readable_note(const std::string& note_id);

  private:
    storage::Connection& conn_;
    std::string identity_;
    std::unordered_map<std::string, bool> readable_notes_;  // one resolution per note
};

}  // namespace kuv::api::ops
