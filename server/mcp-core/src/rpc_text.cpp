/*
 * Reads JSON-RPC messages from the text of a POST body and sorts them into requests, notifications
 * and responses. A batch is walked element by element, and each element's text goes through
 * read_rpc_message, so a message is judged alike alone or in a batch. The id and method are
 * copied, but `params` is a view into the text that was read, which must outlive the message.
 */
#include "rpc_text.hpp"

#include "kuv/platform/json/writer.hpp"

namespace kuv::mcp {
namespace {

constexpr std::string_view kRefusal = "fail to deserialize request body ";

std::string mismatch_text() {
    return std::string(kRefusal) + "data did not match any variant of JSON-RPC message";
}

// A request id is a string or an integer; it is echoed as this server writes JSON. Its first byte
// tells which to read, so no refusal is made only to be dropped.
std::optional<std::string> id_text(std::string_view value) {
    if (value.starts_with('"')) {
        auto s = json::JsonReader(value).text();
        if (!s) return std::nullopt;
        std::string out;
        json::append_string(out, *s);
        return out;
    }
    // Unsigned first, then signed, to cover the range of both: 18446744073709551615 fits the first
    // alone, -1 the second alone. A null is neither and counts as no id.
    if (auto u = json::JsonReader(value).u64()) return std::to_string(*u);
    if (auto i = json::JsonReader(value).i64()) return std::to_string(*i);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> string_value(std::optional<std::string_view> value) {
    if (!value) return std::nullopt;
    auto s = json::JsonReader(*value).text();
    if (!s) return std::nullopt;
    return std::move(*s);
}

std::expected<RpcMessage, std::string> read_rpc_message(std::string_view body) {
    static constexpr std::array<std::string_view, 6> names = {"jsonrpc", "id",     "method",
                                                              "params",  "result", "error"};
    enum { jsonrpc, id, method, params, result, error };
    const std::string mismatch = mismatch_text();

    std::array<std::optional<std::string_view>, names.size()> v{};
    json::JsonReader reader(body, {.max_depth = kMaxNesting});
    auto read = reader.members(names, v);
    // A syntax error is reported in the reader's words. Another kind of failure waits until the
    // end of the document is checked, then becomes the mismatch text.
    if (!read && read.error().category == json::ErrorCategory::Syntax)
        return std::unexpected(std::string(kRefusal) + read.error().text());
    if (auto end = reader.end_document(); !end)
        return std::unexpected(std::string(kRefusal) + end.error().text());
    // An absent version reads as none, which differs from "2.0", so it is refused like a wrong
    // one.
    if (!read || string_value(v[jsonrpc]) != "2.0") return std::unexpected(mismatch);

    RpcMessage m;
    auto request_id = v[id] ? id_text(*v[id]) : std::nullopt;
    const bool has_id = request_id.has_value();
    if (has_id) m.id = std::move(*request_id);
    if (v[method]) {
        auto name = string_value(v[method]);
        // The first byte of the raw text decides: params that are an array or null make the
        // message a mismatch, while absent params are fine.
        if (!name || (v[params] && !v[params]->starts_with('{'))) return std::unexpected(mismatch);
        m.method = std::move(*name);
        if (v[params]) m.params = *v[params];
        if (has_id) return m;
        // An id was given but is neither string nor integer, such as null. Taken as a
        // notification, the message would go unanswered without the client knowing why.
        if (v[id]) return std::unexpected(mismatch);
        m.kind = RpcMessage::Kind::notification;
        return m;
    }
    // With no method, an id plus a result or an error makes a response; the outcome itself is not
    // kept.
    if (has_id && (v[result] || v[error])) {
        m.kind = RpcMessage::Kind::response;
        return m;
    }
    return std::unexpected(mismatch);
}

bool is_batch(std::string_view body) {
    // Skips JSON's four whitespace bytes; an empty or blank body is no batch.
    auto at = body.find_first_not_of(" \t\r\n");
    return at != std::string_view::npos && body[at] == '[';
}

std::expected<std::vector<RpcMessage>, BatchRefusal> read_rpc_batch(std::string_view body,
                                                                    std::size_t max_messages) {
    auto refused = [](std::string text) {
        return std::unexpected(BatchRefusal{false, std::move(text)});
    };
    auto unreadable = [&](const json::ReadError& e) {
        return refused(std::string(kRefusal) + e.text());
    };
    json::JsonReader reader(body, {.max_depth = kMaxNesting});
    if (auto begun = reader.begin_sequence(); !begun) return unreadable(begun.error());
    std::vector<RpcMessage> batch;
    bool first = true;
    for (;;) {
        auto more = reader.next_element(first);
        if (!more) return unreadable(more.error());
        if (!*more) break;
        // Tested once a further element is known to follow, but before it is read: with a bound of
        // 2, a third message is refused as too long whatever it holds.
        if (batch.size() == max_messages)
            return std::unexpected(BatchRefusal{
                true, "a batch holds at most " + std::to_string(max_messages) + " messages"});
        auto element = reader.raw_value();
        if (!element) return unreadable(element.error());
        auto message = read_rpc_message(*element);
        if (!message) return refused(std::move(message.error()));
        batch.push_back(std::move(*message));
    }
    // Steps over the closing bracket, so that the end check sees just what follows the array.
    reader.bump();
    if (auto end = reader.end_document(); !end) return unreadable(end.error());
    if (batch.empty()) return refused(mismatch_text());
    return batch;
}

}  // namespace kuv::mcp
