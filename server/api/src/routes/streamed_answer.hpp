#pragma once
// An answer whose JSON text is made a piece at a time from rows already read (no connection or
// transaction is held while it is written): sent whole, with its length, when it comes to at
// most `whole` bytes, else streamed as the client takes it (chunked over HTTP/1.1), with the same
// bytes, at most `kAhead` bytes of text waiting beside the rows. Lists, the export and the other
// long answers share it.
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kuv/api/api_error.hpp"
#include "kuv/api/handler.hpp"
#include "kuv/api/state.hpp"
#include "kuv/platform/json/writer.hpp"

namespace kuv::api {

inline constexpr std::size_t kWholeAnswer = 1024 * 1024;
inline constexpr std::size_t kAhead = 256 * 1024;

// Appends the next piece of the text to `out`; true while more pieces follow, false after the
// last. It runs on the blocking pool (it may read files). A failure before anything was sent
// answers the error; after, the body ends there, short of its closing brackets, so that no
// client takes it for a complete document.
using NextPiece = std::move_only_function<ApiResult<bool>(std::string& out)>;

HandlerResult streamed_answer(const AppState& state, NextPiece next,
                              std::size_t whole = kWholeAnswer);

// The budget of a whole answer for `count` records of at least `least_bytes` each: a list too
// long to fit however short its records is streamed from its first piece on, rather than after
// a budget's worth of text was made and held.
inline std::size_t whole_budget(std::size_t count, std::size_t least_bytes) {
    return count < kWholeAnswer / least_bytes ? kWholeAnswer : kAhead;
}

// Records are written a few at a time, so that no more than a batch waits as JSON text.
inline constexpr std::size_t kRecordBatch = 64;

// The JSON array of `count` records, `records(begin, end)` giving records [begin, end) as a
// vector, kRecordBatch at a time: the bytes json::write gives the whole vector.
template <class Records>
NextPiece json_array_pieces(std::size_t count, Records records) {
    return [count, records = std::move(records),
            next = std::size_t(0)](std::string& out) mutable -> ApiResult<bool> {
        if (count == 0) {
            out += "[]";
            return false;
        }
        const std::size_t to = std::min(count, next + kRecordBatch);
        std::string batch = json::write(records(next, to));
        batch.pop_back();                       // "]"
        batch.front() = next == 0 ? '[' : ',';  // "[" of the batch's own array
        out += batch;
        next = to;
        if (next < count) return true;
        out += ']';
        return false;
    };
}

}  // namespace kuv::api
