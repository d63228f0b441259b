#pragma once
// A long list before its rows are read: how many rows it has, so that a caller can set their ids'
// memory aside first, and each row's id and bytes in list order (ListedRow, handed to a ListedSink
// as it is read, so that only the caller keeps them), so that the rows themselves can be read
// again a few at a time by id. The outline, a block's versions, its
// comments and the note titles are listed so (their modules' `count_*`, `list_*` and
// `fetch_*_by_id`).
#include <cstdint>
#include <functional>

#include "kuv/storage/query.hpp"

namespace kuv::storage {

struct ListedRow {
    Uuid id;
    std::int64_t bytes = 0;  // its content and metadata
};

using ListedSink = std::function<void(const ListedRow&)>;

}  // namespace kuv::storage
