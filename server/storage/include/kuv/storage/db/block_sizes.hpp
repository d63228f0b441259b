#pragma once
// A block list before its rows are read: how many rows it has and what their bytes take
// (ListSize), so that a caller can set memory aside first, and each row's id and bytes in list
// order (ListedRow), so that the rows themselves can be read again a few at a time by id. The
// outline, a block's versions, its comments and the note titles are listed so (their modules'
// `*_size`, `list_*` and `fetch_*_by_id`).
#include <cstdint>

#include "kuv/storage/query.hpp"

namespace kuv::storage {

struct ListSize {
    std::int64_t rows = 0;
    std::int64_t bytes = 0;    // content and metadata of all of them
    std::int64_t largest = 0;  // of the largest row
};

struct ListedRow {
    Uuid id;
    std::int64_t bytes = 0;  // its content and metadata
};

}  // namespace kuv::storage
