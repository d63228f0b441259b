#pragma once
// Private helpers of the table-group modules: every storage function has a form on a
// `Connection&` (so callers can run several inside one `Transaction`) and a form on the pool that
// borrows a connection and calls it.
#include <cstdint>
#include <utility>

#include "kuv/storage/query.hpp"

namespace kuv::storage::pooled {

// Runs `f` on a connection borrowed from the pool for the length of the call.
template <class F>
auto run(const Pool& pool, F&& f) -> decltype(f(std::declval<Connection&>())) {
    return pool.run(std::forward<F>(f));
}

// For writes that ignore the count of changed rows.
inline Result<void> done(const Result<std::int64_t>& changed) {
    if (!changed) return std::unexpected(changed.error());
    return {};
}

}  // namespace kuv::storage::pooled
