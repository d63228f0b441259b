#pragma once
// How an operation writes: on one pooled connection, in one IMMEDIATE transaction, which holds
// the write lock from its first read, so that the checks and the writes of an operation see and
// change one state. `write_as` first checks again, inside that transaction, what the bearer check
// checked before it: that the caller's device still exists for its identity. A request that
// passed the bearer check just before its device or identity was deleted then writes nothing
// after the deletion and is refused as a request with that device's token would be from then on
// (Unauthorized): a deleted identity gets no device, row or board back, and a deleted device
// makes no new one.
//
// Every operation of a caller that writes rows goes through `write_as`; `write_transaction` is
// for a write that has no caller (a link session opened without a token).
#include <type_traits>
#include <utility>

#include "kuv/api/api_error.hpp"
#include "kuv/api/auth.hpp"
#include "kuv/api/state.hpp"
#include "kuv/storage/query.hpp"

namespace kuv::api::ops {

// Runs `write(conn)` (giving an ApiResult) in the transaction and commits it when the write
// succeeded; a refusal or failure rolls everything back.
template <class F>
auto write_transaction(const AppState& state, F&& write)
    -> std::invoke_result_t<F&, storage::Connection&> {
    using Out = std::invoke_result_t<F&, storage::Connection&>;
    return state.pool.run([&](storage::Connection& c) -> Out {
        auto tx = storage::Transaction::begin(c, /*immediate=*/true);
        if (!tx) return std::unexpected(ApiError(tx.error()));
        Out out = write(c);
        if (!out) return out;
        if (auto r = tx->commit(); !r) return std::unexpected(ApiError(r.error()));
        return out;
    });
}

template <class F>
auto write_as(const AppState& state, const Caller& caller, F&& write)
    -> std::invoke_result_t<F&, storage::Connection&> {
    using Out = std::invoke_result_t<F&, storage::Connection&>;
    return write_transaction(state, [&](storage::Connection& c) -> Out {
        if (auto r = require_admitted(c, caller); !r) return std::unexpected(r.error());
        return write(c);
    });
}

}  // namespace kuv::api::ops
