#pragma once
// Small shared shapes of the block table groups' storage functions (private).
#include <utility>

#include "kuv/storage/query.hpp"

namespace kuv::storage::block_detail {

// Drops the changed-row count: writes by id that match no row succeed.
inline Result<void> done(const Result<std::int64_t>& r) {
    if (!r) return std::unexpected(r.error());
    return {};
}

// The pool form of a function written on a connection: borrow one for the call.
template <class F>
auto on_pool(const Pool& pool, F f) -> decltype(f(std::declval<Connection&>())) {
    auto c = pool.acquire();
    if (!c) return std::unexpected(c.error());
    return f(**c);
}

}  // namespace kuv::storage::block_detail
