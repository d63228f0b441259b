/*
 * Writes a reply as a resumable run of pieces, each next() going on from where the last stopped.
 * step() opens the event, then takes the answer for at_ from make_, writes its envelope and adds
 * pieces until it ends. next() turns a failed answer into the end of its own response, so the
 * responses after it are still written.
 */
#include "transport/reply_pieces.hpp"

#include <algorithm>
#include <utility>

#include "kuv/http/sse.hpp"

namespace kuv::mcp {

ReplyPieces::ReplyPieces(unsigned retry_ms, std::vector<Response> responses, bool batch)
    : retry_ms_(retry_ms), batch_(batch), whole_(api::kWholeAnswer) {
    for (const Response& r : responses) {
        ids_.push_back(r.id);
        whole_ = std::min(whole_, r.answer.whole);
        expected_ += r.answer.expected;
    }
    // Must follow the loop, which reads the responses before they are moved in here. Each answer
    // is moved out, so an index can be asked for once; at_ only goes up.
    make_ = [made = std::move(responses)](std::size_t at, bool) mutable -> Made {
        return std::move(made[at].answer);
    };
}

// What a batch's answers will take is known only as each is made: its head is a whole answer's.
ReplyPieces::ReplyPieces(unsigned retry_ms, std::vector<std::string> ids, MakeAnswer make)
    : retry_ms_(retry_ms),
      ids_(std::move(ids)),
      make_(std::move(make)),
      batch_(true),
      whole_(api::kWholeAnswer) {}

std::optional<http::RunAgain> ReplyPieces::room_wait() {
    return std::exchange(wait_, std::nullopt);
}

std::expected<bool, RpcAnswer::Failure> ReplyPieces::step(std::string& out) {
    if (!begun_) {
        http::begin_sse_data(out, {.retry_ms = retry_ms_});
        if (batch_) out.push_back('[');
        begun_ = true;
    }
    if (!answer_) {
        if (at_ == ids_.size()) {
            if (batch_) out.push_back(']');
            http::end_sse_data(out);
            return false;
        }
        // A wait returns before the comma and envelope are written, so the next call can ask for
        // the same at_ again.
        Made made = make_(at_, streamed_);
        if (auto* wait = std::get_if<http::RunAgain>(&made)) {
            wait_ = std::move(*wait);
            return true;
        }
        answer_ = std::move(std::get<RpcAnswer>(made));
        if (batch_ && at_ > 0) out.push_back(',');
        out += R"({"jsonrpc":"2.0","id":)";
        out += ids_[at_];
        out += answer_->is_error ? R"(,"error":)" : R"(,"result":)";
        value_at_ = out.size();
    }
    auto more = answer_->append_piece(out);
    if (!more || *more) return more;
    end_response(out);
    return true;
}

void ReplyPieces::end_response(std::string& out) {
    out.push_back('}');
    answer_.reset();  // what it kept goes with it
    ++at_;
}

bool ReplyPieces::next(std::string& out) {
    auto more = step(out);
    if (more) return *more;
    if (streamed_) {
        out += more.error().end;
    } else {
        // Cuts back to just after the "result" or "error" key, whose value the replacement
        // becomes.
        out.resize(value_at_);
        out += more.error().instead;
    }
    end_response(out);
    return true;
}

}  // namespace kuv::mcp
