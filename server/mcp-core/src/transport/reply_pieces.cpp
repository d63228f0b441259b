#include "transport/reply_pieces.hpp"

#include <algorithm>

#include "kuv/http/sse.hpp"

namespace kuv::mcp {

ReplyPieces::ReplyPieces(unsigned retry_ms, std::vector<Response> responses, bool batch)
    : retry_ms_(retry_ms),
      responses_(std::move(responses)),
      batch_(batch),
      whole_(api::kWholeAnswer) {
    for (const Response& r : responses_) {
        whole_ = std::min(whole_, r.answer.whole);
        expected_ += r.answer.expected;
    }
}

std::expected<bool, RpcAnswer::Failure> ReplyPieces::step(std::string& out) {
    if (!begun_) {
        http::begin_sse_data(out, {.retry_ms = retry_ms_});
        if (batch_) out.push_back('[');
        begun_ = true;
    }
    if (!in_value_) {
        if (at_ == responses_.size()) {
            if (batch_) out.push_back(']');
            http::end_sse_data(out);
            return false;
        }
        const Response& r = responses_[at_];
        if (batch_ && at_ > 0) out.push_back(',');
        out += R"({"jsonrpc":"2.0","id":)";
        out += r.id;
        out += r.answer.is_error ? R"(,"error":)" : R"(,"result":)";
        value_at_ = out.size();
        in_value_ = true;
    }
    auto more = responses_[at_].answer.append_piece(out);
    if (!more || *more) return more;
    end_response(out);
    return true;
}

void ReplyPieces::end_response(std::string& out) {
    out.push_back('}');
    responses_[at_].answer = {};  // what it kept goes with it
    in_value_ = false;
    ++at_;
}

bool ReplyPieces::next(std::string& out) {
    auto more = step(out);
    if (more) return *more;
    if (streamed_) {
        out += more.error().end;
    } else {
        out.resize(value_at_);
        out += more.error().instead;
    }
    end_response(out);
    return true;
}

}  // namespace kuv::mcp
