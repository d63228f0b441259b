#include "transport/reply_pieces.hpp"

#include "kuv/http/sse.hpp"

namespace kuv::mcp {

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
    in_value_ = false;
    ++at_;
}

bool ReplyPieces::head(std::string& out, std::size_t budget) {
    for (;;) {
        auto more = step(out);
        if (!more) {
            out.resize(value_at_);
            out += more.error().instead;
            end_response(out);
            continue;
        }
        if (!*more) return false;
        if (out.size() >= budget) return true;
    }
}

bool ReplyPieces::next(std::string& out) {
    auto more = step(out);
    if (more) return *more;
    out += more.error().end;
    end_response(out);
    return true;
}

}  // namespace kuv::mcp
