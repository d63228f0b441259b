#pragma once
// How a block list's pages are opened (kuv/api/ops/row_pages.hpp), in one read transaction:
// what the caller must be allowed is checked, the list's size admitted to the answer memory
// before its ids are read, then its ids and its first page are read. The list operations of
// blocks.cpp, block_links.cpp, block_versions.cpp and block_comments.cpp open theirs here; the
// rows of one block (its versions, its comments) through `open_block_pages`.
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kuv/api/answer_admission.hpp"
#include "kuv/api/auth.hpp"
#include "kuv/api/ops/row_pages.hpp"
#include "kuv/api/state.hpp"
#include "kuv/storage/query.hpp"
#include "ops/block_records.hpp"

namespace kuv::api::ops {

// `check(c)` fails the list (the caller may not read it); `size(c)` and `list(c)` give its
// storage::ListSize and ids (`list` may leave out rows the caller may not read); `read` reads a
// later page, checking again first. None when `admission` refused the list's hold; a hold that
// could never fit, however long the caller waits, fails with what to change.
template <class Row, class Check, class Size, class List>
ApiResult<std::optional<RowPages<Row>>> open_pages(const AppState& state,
                                                   AnswerAdmission* admission, Check check,
                                                   Size size, List list,
                                                   typename RowPages<Row>::ReadPage read) {
    return state.pool.run([&](storage::Connection& c) -> ApiResult<std::optional<RowPages<Row>>> {
        auto tx = storage::ReadTransaction::begin(c);
        if (!tx) return std::unexpected(tx.error());
        if (auto r = check(c); !r) return std::unexpected(r.error());
        if (admission) {
            auto n = size(c);
            if (!n) return std::unexpected(n.error());
            const std::size_t bytes = RowPages<Row>::bytes_for(*n);
            if (!admission->admit(bytes)) {
                if (!state.answer_memory->may_fit(bytes))
                    return std::unexpected(ApiError::internal(
                        "a page of this list is larger than answer_share lets one caller hold: "
                        "the server's answer_share must be raised"));
                return std::nullopt;
            }
        }
        auto ids = list(c);
        if (!ids) return std::unexpected(ids.error());
        RowPages<Row> pages(state.pool, std::move(*ids), std::move(read));
        if (auto first = pages.read_first_page(c); !first) return std::unexpected(first.error());
        return std::optional<RowPages<Row>>(std::move(pages));
    });
}

// The check of what hangs on a block (its versions, comments, backlinks): the caller may read
// the block.
inline auto block_readable(const storage::Uuid& block_id, std::string identity) {
    return [block_id, me = std::move(identity)](storage::Connection& c) -> ApiResult<void> {
        auto block = load_block_for(c, block_id, me, PermissionLevel::Read);
        if (!block) return std::unexpected(block.error());
        return {};
    };
}

// The rows of a block, read on the block: `size(c, block_id)`, `list(c, block_id)` and
// `by_id(c, ids)` are its list's storage functions, and the caller's read on the block is
// checked before the list is opened and again before each later page.
template <class Row, class Size, class List, class ById>
ApiResult<std::optional<RowPages<Row>>> open_block_pages(const AppState& state,
                                                         const Caller& caller,
                                                         const storage::Uuid& block_id,
                                                         AnswerAdmission* admission, Size size,
                                                         List list, ById by_id) {
    auto readable = block_readable(block_id, caller.identity);
    return open_pages<Row>(
        state, admission, readable, [&](storage::Connection& c) { return size(c, block_id); },
        [&](storage::Connection& c) { return list(c, block_id); },
        [readable, by_id](storage::Connection& c,
                          std::span<const storage::Uuid> ids) -> ApiResult<std::vector<Row>> {
            if (auto r = readable(c); !r) return std::unexpected(r.error());
            auto rows = by_id(c, ids);
            if (!rows) return std::unexpected(rows.error());
            return std::move(*rows);
        });
}

}  // namespace kuv::api::ops
