/*
 * Turns an ApiError into what the client gets: an HTTP status, a message and a JSON body. Both
 * status and display look first for a busy or full database, which have their own status and text,
 * and then fall back on the error's kind. body_json puts code and display together and adds the
 * OAuth members when the error was made from an OAuth refusal.
 */
#include "kuv/api/api_error.hpp"

#include <nlohmann/json.hpp>

#include "kuv/api/records/error_records.hpp"

namespace kuv::api {

// The words are those the schema declares.
std::string_view code_word(ApiErrorCode code) {
    return json::word_of(code);
}

int code_status(ApiErrorCode code) {
    switch (code) {
        case ApiErrorCode::Unauthorized:
            return 401;
        case ApiErrorCode::Forbidden:
            return 403;
        case ApiErrorCode::NotFound:
            return 404;
        case ApiErrorCode::BadRequest:
            return 400;
        case ApiErrorCode::Conflict:
            return 409;
        case ApiErrorCode::ValidationFailed:
            return 422;
        case ApiErrorCode::RateLimited:
            return 429;
        case ApiErrorCode::Internal:
            return 500;
    }
    // Reached only by a value outside the enum, as the switch names its cases without a default.
    return 500;
}

// A busy or full database keeps its storage error, so that status can answer 503 or 507. Any other
// storage failure becomes an internal error with the given reason.
ApiError ApiError::failed(const storage::StorageError& e, std::string reason) {
    if (e.kind() == storage::StorageError::Kind::Busy ||
        e.kind() == storage::StorageError::Kind::Full)
        return ApiError(e);
    return internal(std::move(reason));
}

ApiError ApiError::internal(const storage::OAuthStoreError& e) {
    // With a storage cause the error goes through failed, so a busy database is still reported as
    // busy here.
    if (const auto& cause = e.storage_error()) return failed(*cause, e.message());
    return internal(e.message());
}

ApiError ApiError::oauth(OAuthRefusal refusal) {
    // The reason is read before the refusal is moved into the error on the next line.
    ApiError e(Kind::BadRequest, refusal.reason());
    e.oauth_ = std::move(refusal);
    return e;
}

ApiErrorCode ApiError::code() const {
    switch (kind_) {
        case Kind::NotFound:
            return ApiErrorCode::NotFound;
        case Kind::Unauthorized:
            return ApiErrorCode::Unauthorized;
        case Kind::Forbidden:
            return ApiErrorCode::Forbidden;
        case Kind::BadRequest:
            return ApiErrorCode::BadRequest;
        case Kind::RateLimited:
            return ApiErrorCode::RateLimited;
        // Storage errors share the internal code, so a busy database has the code word of Internal
        // but the status 503. Clients tell the two apart by status or message.
        case Kind::Storage:
        case Kind::Internal:
            return ApiErrorCode::Internal;
    }
    return ApiErrorCode::Internal;
}

bool ApiError::busy() const {
    // storage_ is read only after the kind is known to be Storage, the kind that carries it.
    return kind_ == Kind::Storage && storage_->kind() == storage::StorageError::Kind::Busy;
}

bool ApiError::full() const {
    return kind_ == Kind::Storage && storage_->kind() == storage::StorageError::Kind::Full;
}

int ApiError::status() const {
    // Has to come before code_status, which would give 500 for every storage error.
    if (busy()) return 503;
    if (full()) return 507;
    return code_status(code());
}

std::string ApiError::display() const {
    if (busy()) return std::string(kBusyMessage);
    if (full()) return std::string(kFullMessage);
    switch (kind_) {
        case Kind::NotFound:
            return "not found";
        case Kind::Unauthorized:
            return "unauthorized";
        case Kind::Forbidden:
            return "forbidden: " + reason_;
        case Kind::BadRequest:
            return "bad request: " + reason_;
        case Kind::RateLimited:
            return "rate limited: " + reason_;
        case Kind::Storage:
            return "storage error: " + storage_->display();
        case Kind::Internal:
            return "internal error: " + reason_;
    }
    return reason_;
}

std::string ApiError::body_json() const {
    // Built by hand so the member order is fixed: code, message, protocol_version.
    auto text = [](std::string_view s) {
        // Invalid UTF-8 is replaced rather than thrown on, so an error whose text holds bad bytes
        // can still be answered. dump also adds the surrounding quotes.
        return nlohmann::json(std::string(s))
            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    std::string body = "{\"code\":\"";
    // Appended without escaping, so the code words must not hold quotes or backslashes.
    body += code_word(code());
    body += "\",\"message\":";
    body += text(display());
    body += ",\"protocol_version\":\"1.0\"";
    if (oauth_) {
        body += ",\"error\":\"";
        body += oauth_code_word(oauth_->code);
        body += "\",\"error_description\":";
        body += text(oauth_->description);
    }
    body += '}';
    return body;
}

}  // namespace kuv::api
