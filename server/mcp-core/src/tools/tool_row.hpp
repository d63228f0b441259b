#pragma once
// A row of the tool table and what is derived from it. A row names the tool, describes it,
// gives the scope it needs and a thin adapter: a lambda that takes the operations, the caller
// and the tool's argument record (none for a tool without arguments) and returns the outcome of
// the one McpOps operation it calls. From the adapter's types follow the record read from the
// call's arguments, the input schema, and how the outcome is written:
//
//   McpResult<void>   "ok"
//   McpResult<ListText>  the list's text, made a piece at a time as the reply is written
//   McpResult<R>      R (a record, a list of records or the bytes as numbers) written indented
//                     as its generic JSON value would be, a list a few elements at a time
//   an McpError       its display text, as an error result
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "kuv/api/list_pieces.hpp"
#include "kuv/auth/scopes.hpp"
#include "kuv/mcp/error.hpp"
#include "kuv/mcp/list_text.hpp"
#include "kuv/mcp/ops.hpp"
#include "kuv/mcp/server.hpp"
#include "kuv/platform/json/indented_pieces.hpp"
#include "kuv/platform/json/writer.hpp"
#include "kuv/protocol/mcp.hpp"
#include "rpc_codes.hpp"

namespace kuv::mcp::tools {

// How a tool with arguments advertises its record: as a root schema document, or as the bare
// object schema.
enum class Schema { root, object };

struct ToolRow {
    std::string_view name;
    std::string_view description;
    std::string_view scope;  // required before the operation runs
    Schema schema_form = Schema::root;
    nlohmann::json (*input_schema)(Schema form) = nullptr;
    // Reads the arguments object's text into the record, tests the scope, runs the operation.
    RpcAnswer (*call)(const McpOps& ops, const CallerContext& caller, std::string_view scope,
                      std::string_view arguments) = nullptr;
    // The operation only reads a few rows: it may run on the connection's thread first.
    bool short_read = false;
};

namespace detail {

// The argument record of an adapter, void for one without.
template <class Run>
struct adapter_traits : adapter_traits<decltype(&Run::operator())> {};
template <class Run, class R>
struct adapter_traits<R (Run::*)(const McpOps&, const CallerContext&) const> {
    using args = void;
};
template <class Run, class R, class A>
struct adapter_traits<R (Run::*)(const McpOps&, const CallerContext&, const A&) const> {
    using args = A;
};

// The envelope of a tool's result, written here only: {"content":[{"text":S,"type":"text"}],
// "isError":B}, S the JSON string of its text. An error that ends a text already on its way adds
// a second text item (failed_result).
inline void begin_text_item(std::string& out) {
    out += R"({"text":)";
}
inline void end_text_item(std::string& out) {
    out += R"(,"type":"text"})";
}
inline void begin_result(std::string& out) {
    out += R"({"content":[)";
    begin_text_item(out);
}
inline void end_result(std::string& out, bool is_error) {
    end_text_item(out);
    out += is_error ? R"(],"isError":true})" : R"(],"isError":false})";
}

// A result whose text `text(out)` appends a piece at a time, straight into the reply: true while
// more follow, or the Failure that stands for the result.
template <class TextPieces>
RpcAnswer result(TextPieces text, bool is_error, std::size_t whole = api::kWholeAnswer,
                 std::size_t expected = 0) {
    return RpcAnswer::written(
        [text = std::move(text), is_error,
         begun = false](std::string& out) mutable -> std::expected<bool, RpcAnswer::Failure> {
            if (!begun) {
                begin_result(out);
                begun = true;
            }
            auto more = text(out);
            if (!more) return std::unexpected(std::move(more.error()));
            if (*more) return true;
            end_result(out, is_error);
            return false;
        },
        whole, expected);
}

// A text result whose page failed: whole where none of it was sent, or else its text so far ended
// and followed by the error's (two text items, the result an error).
inline RpcAnswer::Failure failed_result(std::string_view why) {
    RpcAnswer::Failure f;
    begin_result(f.instead);
    json::append_string(f.instead, why);
    end_result(f.instead, true);
    f.end = "\"";
    end_text_item(f.end);
    f.end.push_back(',');
    begin_text_item(f.end);
    json::append_string(f.end, why);
    end_result(f.end, true);
    return f;
}

inline RpcAnswer text_result(std::string text, bool is_error) {
    return result(
        [text = std::move(text)](std::string& out) -> std::expected<bool, RpcAnswer::Failure> {
            json::append_string(out, text);
            return false;
        },
        is_error);
}

inline RpcAnswer failure(const McpError& error) {
    return text_result(error.display(), true);
}

inline RpcAnswer success(McpResult<void>&&) {
    return text_result("ok", false);
}
// A list's text, made as the reply is written a piece at a time; a piece that cannot be made makes
// the result that tool error (failed_result).
inline RpcAnswer success(McpResult<ListText>&& outcome) {
    return result(
        [pieces = std::move(outcome->pieces)](
            std::string& out) mutable -> std::expected<bool, RpcAnswer::Failure> {
            auto more = pieces(out);
            if (!more) return std::unexpected(failed_result(more.error().display()));
            return *more;
        },
        false, outcome->whole, outcome->expected);
}
// Any other outcome is kept, and written indented, escaped as it is made, when the reply is: a
// list a piece of about api::kPiece bytes at a time, so that a long one is sent as it is made.
template <class T>
RpcAnswer success(McpResult<T>&& outcome) {
    return result(
        [text = json::IndentedStringPieces<T>(std::move(*outcome))](std::string& out) mutable
        -> std::expected<bool, RpcAnswer::Failure> { return text.next(out, api::kPiece); },
        false);
}

template <class T>
RpcAnswer answer(McpResult<T>&& outcome) {
    if (!outcome) return failure(outcome.error());
    return success(std::move(outcome));
}

inline std::optional<RpcAnswer> scope_refusal(const CallerContext& caller, std::string_view scope) {
    if (auth::has_scope(caller.scopes, scope)) return std::nullopt;
    return failure(McpError::missing_scope(std::string(scope)));
}

template <class Run>
nlohmann::json input_schema(Schema form) {
    using Args = typename adapter_traits<Run>::args;
    if constexpr (std::is_void_v<Args>) {
        return empty_object_schema();
    } else {
        return form == Schema::root ? protocol::mcp::root_schema<Args>()
                                    : protocol::mcp::object_schema<Args>();
    }
}

// Arguments first (a bad one is refused even without the scope), then the scope.
template <class Run>
RpcAnswer call(const McpOps& ops, const CallerContext& caller, std::string_view scope,
               std::string_view arguments) {
    using Args = typename adapter_traits<Run>::args;
    if constexpr (std::is_void_v<Args>) {
        if (auto refused = scope_refusal(caller, scope)) return std::move(*refused);
        return answer(Run{}(ops, caller));
    } else {
        auto args = protocol::mcp::read_args<Args>(arguments);
        if (!args) return RpcAnswer::error(rpc_code::kInvalidParams, std::move(args.error()));
        if (auto refused = scope_refusal(caller, scope)) return std::move(*refused);
        return answer(Run{}(ops, caller, *args));
    }
}

}  // namespace detail

template <class Run>
constexpr ToolRow tool(std::string_view name, std::string_view description, std::string_view scope,
                       Run, Schema schema_form = Schema::root) {
    return {name, description, scope, schema_form, &detail::input_schema<Run>, &detail::call<Run>};
}

// Marks a row whose operation reads a few rows and writes nothing.
constexpr ToolRow short_read(ToolRow row) {
    row.short_read = true;
    return row;
}

}  // namespace kuv::mcp::tools
