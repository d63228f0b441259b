#pragma once
// How REST handlers are written and registered. A handler is a plain function
//
//     HandlerResult get_note(const AppState&, const Caller& caller, http::Request&);
//
// that answers a Response, or fails with a Rejection: an ApiError (JSON error body) or a framework
// rejection from an extractor (plain text). `reject(x)` wraps either, and a StorageError too:
//
//     auto id = http::path_uuid(req, "id");
//     if (!id) return reject(id.error());
//     auto note = state.pool.run(storage::fetch_note, *id);
//     if (!note) return reject(note.error());
//
// `bearer`, `optional_caller` and `public_route` adapt handlers to the router, running the bearer
// authenticator first (so a refusal answers 401 before any path value or body is read). A route's
// row in the route table (src/routes/route_table.hpp) names its handler and the adapter.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "kuv/api/answer_admission.hpp"
#include "kuv/api/api_error.hpp"
#include "kuv/api/auth.hpp"
#include "kuv/api/error_response.hpp"
#include "kuv/api/held_answer.hpp"
#include "kuv/api/list_answer.hpp"
#include "kuv/api/state.hpp"
#include "kuv/http/json_extract.hpp"
#include "kuv/http/response.hpp"
#include "kuv/http/router.hpp"
#include "kuv/platform/json/record.hpp"

namespace kuv::api {

class Rejection {
  public:
    Rejection(ApiError e) : value_(std::move(e)) {}  // NOLINT: implicit on purpose
    Rejection(storage::StorageError e) : value_(ApiError(std::move(e))) {}  // NOLINT
    Rejection(http::Response r) : value_(std::move(r)) {}                   // NOLINT
    http::Response into_response() &&;
    // The API error, when it is one (not a framework rejection).
    const ApiError* api_error() const { return std::get_if<ApiError>(&value_); }

  private:
    std::variant<ApiError, http::Response> value_;
};

using HandlerResult = std::expected<http::Response, Rejection>;

template <class E>
std::unexpected<Rejection> reject(E&& e) {
    return std::unexpected(Rejection(std::forward<E>(e)));
}

// The answer to a request that failed: every failure of a handler or its authenticator passes
// here, and a 500 is logged here, once, with the request's method, path and the cause.
http::Response failure_answer(const http::Request& request, Rejection rejection);

// A response record (or a list of them) as "application/json".
template <class T>
http::Response json_reply(const T& value, http::Status status = http::Status::ok) {
    return http::json_response(status, json::write(value));
}

// An operation's record as JSON, or its error.
template <class T>
HandlerResult answer_json(const ApiResult<T>& result, http::Status status = http::Status::ok) {
    if (!result) return reject(result.error());
    return json_reply(*result, status);
}

// An operation's success as an empty answer with `status`, or its error.
inline HandlerResult answer_empty(const ApiResult<void>& result, http::Status status) {
    if (!result) return reject(result.error());
    return http::empty_response(status);
}

// Opens a list with `open(AnswerAdmission&)`, which gives ApiResult<std::optional<ListAnswer>>
// (none when the admission refused it), and answers it through the pump; a refusal is answered as
// refused_answer (kuv/api/held_answer.hpp) says.
template <class Open>
HandlerResult answer_list(const AppState& state, const Caller& caller, const http::Request& request,
                          Open open) {
    AnswerAdmission admission(state, caller);
    auto opened = open(admission);
    if (!opened) return reject(opened.error());
    if (!*opened) {
        auto refusal = AnswerRefusal::of_list(state, admission);
        return refusal ? refused_answer(*refusal, request) : answers_busy();
    }
    AnswerPieces pieces;
    pieces.next = std::move((*opened)->pieces);
    pieces.whole = (*opened)->whole;
    pieces.expected = (*opened)->expected;
    auto answered = pump_answer(state, std::move(pieces), admission.load());
    if (!answered) return reject(answered.error());
    return std::move(*answered);
}

// The request's JSON body read as T, or the framework's rejection.
template <class T>
std::expected<T, Rejection> read_json_body(const http::Request& req) {
    auto r = http::json_body<T>(req);
    if (!r) return std::unexpected(Rejection(std::move(r.error())));
    return std::move(*r);
}

// The request's query read as T, or the framework's rejection.
template <class T>
std::expected<T, Rejection> read_query(const http::Request& req) {
    auto r = http::query<T>(req);
    if (!r) return std::unexpected(Rejection(std::move(r.error())));
    return std::move(*r);
}

using BearerHandler = std::function<HandlerResult(const AppState&, const Caller&, http::Request&)>;
using OptionalHandler =
    std::function<HandlerResult(const AppState&, const std::optional<Caller>&, http::Request&)>;
using PublicHandler = std::function<HandlerResult(const AppState&, http::Request&)>;

http::Handler bearer(std::shared_ptr<const AppState> state, BearerHandler handler);
http::Handler optional_caller(std::shared_ptr<const AppState> state, OptionalHandler handler);
http::Handler public_route(std::shared_ptr<const AppState> state, PublicHandler handler);

}  // namespace kuv::api
