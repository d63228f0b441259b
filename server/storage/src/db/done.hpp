#pragma once
// Private helper of the table-group modules.
#include <cstdint>

#include "kuv/storage/query.hpp"

namespace kuv::storage::detail {

// For writes that ignore the count of changed rows.
inline Result<void> done(const Result<std::int64_t>& changed) {
    if (!changed) return std::unexpected(changed.error());
    return {};
}

}  // namespace kuv::storage::detail
