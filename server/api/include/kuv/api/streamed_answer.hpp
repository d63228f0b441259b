#pragma once
// An answer whose JSON text is made a piece at a time from rows already read (no connection or
// transaction is held while it is written): sent whole, with its length, when it comes to at
// most `whole` bytes, else streamed as the client takes it (chunked over HTTP/1.1), with the same
// bytes, at most `kAhead` bytes of text and one piece waiting beside the rows. Lists, the export,
// the other long answers and the MCP replies share it.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kuv/api/api_error.hpp"
#include "kuv/api/handler.hpp"
#include "kuv/api/held_answer.hpp"
#include "kuv/api/state.hpp"
#include "kuv/platform/json/record.hpp"
#include "kuv/platform/limits.hpp"

namespace kuv::api {

inline constexpr std::size_t kAhead = platform::kDefaultLimits.answer_ahead;
// A piece ends once its text reaches this, however few records that takes, so that a list of a
// few large records waits as text no more than one of many small ones.
inline constexpr std::size_t kPiece = platform::kDefaultLimits.answer_piece;

// Appends the next piece of the text to `out`; true while more pieces follow, false after the
// last. It runs on the blocking pool (it may read files). A failure before anything was sent
// answers the error; after, the body ends there, short of its closing brackets, so that no
// client takes it for a complete document.
using NextPiece = std::move_only_function<ApiResult<bool>(std::string& out)>;

// `load` counts what the answer keeps for its reader (kuv/api/held_answer.hpp): the pieces' maker
// keeps its `unmade` up to date, and its hold goes with the body, so it is given back only once
// the connection is done with the answer (sent, or the client gone).
HandlerResult streamed_answer(const AppState& state, NextPiece next, std::size_t whole,
                              std::shared_ptr<AnswerLoad> load);

// The pump under streamed_answer, for an answer whose maker has made `head` itself (the MCP
// replies, whose failure before anything was sent is an answer of their own): `head` sent at
// once, then the pieces `next` makes as the client takes them, of the given "content-type".
// `load`, when given, follows what the answer keeps, as above.
http::Response stream_pieces(const AppState& state, std::string head, NextPiece next,
                             std::shared_ptr<AnswerLoad> load, std::string_view content_type);

// The budget of a whole answer for `count` records of at least `least_bytes` each: a list too
// long to fit however short its records is streamed from its first piece on, rather than after
// a budget's worth of text was made and held.
inline std::size_t whole_budget(std::size_t count, std::size_t least_bytes) {
    return count < kWholeAnswer / least_bytes ? kWholeAnswer : kAhead;
}

// The JSON array of `count` records, `records(begin, end)` giving those of [begin, end) as a
// vector (or an ApiResult of one, failing the answer), asked one at a time and ending a piece at
// kPiece bytes: the bytes json::write gives the vector of all records given. A record may be left
// out (its vector empty: a note deleted since).
template <class Records>
NextPiece json_array_pieces(std::size_t count, Records records) {
    return [count, records = std::move(records), next = std::size_t(0),
            written = std::size_t(0)](std::string& out) mutable -> ApiResult<bool> {
        const std::size_t begin = out.size();
        if (next == 0) out += '[';
        while (next < count && out.size() - begin < kPiece) {
            auto put = [&](const auto& list) {
                for (const auto& record : list) {
                    if (written++ > 0) out += ',';
                    json::append(out, record);
                    // Room for the head, judged by the first record (the others are much
                    // alike): a whole answer's text, or a stream's first pieces when it looks
                    // longer, rather than copied at each doubling.
                    if (written == 1) {
                        const std::size_t guess = (out.size() - begin) * (count - next) / 4 * 5;
                        out.reserve(out.size() + (guess <= kWholeAnswer ? guess : kAhead + kPiece));
                    }
                }
            };
            auto got = records(next, next + 1);
            ++next;
            if constexpr (requires { got.error(); }) {
                if (!got) return std::unexpected(got.error());
                put(*got);
            } else {
                put(got);
            }
        }
        if (next < count) return true;
        out += ']';
        return false;
    };
}

}  // namespace kuv::api
