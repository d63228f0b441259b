#pragma once
// The one error type of the REST boundary (and of the OAuth endpoints). Every failure inside a
// handler becomes one of these and is answered with its status and the JSON `ApiErrorResponse`
// body; the display text goes to the client unchanged and nothing is logged on the way.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kuv/api/oauth_refusal.hpp"
#include "kuv/storage/oauth/store_error.hpp"
#include "kuv/storage/storage_error.hpp"

namespace kuv::api {

// The wire codes in their documented order.
enum class ApiErrorCode {
    Unauthorized,
    Forbidden,
    NotFound,
    BadRequest,
    Conflict,
    ValidationFailed,
    RateLimited,
    Internal,
};

std::string_view code_word(ApiErrorCode code);

// The message of a 503: a storage wait ran out (the database locked past its bound, the writer
// gate's turn or a pooled connection not given in time). Nothing was changed.
inline constexpr std::string_view kBusyMessage = "unavailable: the database is busy, retry later";
// The message of a 507: a write refused because the disk is full. Nothing was written.
inline constexpr std::string_view kFullMessage = "insufficient storage: the disk is full";
int code_status(ApiErrorCode code);

class ApiError {
  public:
    enum class Kind {
        NotFound,
        Unauthorized,
        Forbidden,
        BadRequest,
        RateLimited,
        Storage,
        Internal
    };

    static ApiError not_found() { return ApiError(Kind::NotFound, {}); }
    static ApiError unauthorized() { return ApiError(Kind::Unauthorized, {}); }
    static ApiError forbidden(std::string reason) {
        return ApiError(Kind::Forbidden, std::move(reason));
    }
    static ApiError bad_request(std::string reason) {
        return ApiError(Kind::BadRequest, std::move(reason));
    }
    static ApiError rate_limited(std::string reason) {
        return ApiError(Kind::RateLimited, std::move(reason));
    }
    static ApiError internal(std::string reason) {
        return ApiError(Kind::Internal, std::move(reason));
    }
    // BadRequest with the refusal's reason; the body adds the refusal's "error" and
    // "error_description".
    static ApiError oauth(OAuthRefusal refusal);
    // Internal with the failure's display text, for routes that report storage failures so.
    // A busy database (or a full disk) stays a Storage error, answered 503 (507) like every other.
    static ApiError internal(const storage::StorageError& e) { return failed(e, e.display()); }
    // Internal with the OAuth store failure's message, for the OAuth endpoints; a busy database
    // underneath it is answered as above.
    static ApiError internal(const storage::OAuthStoreError& e);
    // Storage failures pass on implicitly, as in `return std::unexpected(r.error());`.
    ApiError(storage::StorageError e) : kind_(Kind::Storage), storage_(std::move(e)) {}

    Kind kind() const { return kind_; }
    const std::string& reason() const { return reason_; }
    // The wrapped storage error of a Storage error; none for every other kind.
    const std::optional<storage::StorageError>& storage_error() const { return storage_; }
    // The refusal of an error made by `oauth`; none for every other.
    const std::optional<OAuthRefusal>& oauth_refusal() const { return oauth_; }
    ApiErrorCode code() const;
    // The code's status; 503 for a busy database (a Storage error of the Busy kind) and 507 for
    // a full disk (of the Full kind), both keeping the code "internal".
    int status() const;
    // True for a Storage error of the Busy kind: the request may be repeated as it is.
    bool busy() const;
    // True for a Storage error of the Full kind: it may be repeated once there is room.
    bool full() const;
    // "not found", "unauthorized", "forbidden: {}", "bad request: {}", "rate limited: {}",
    // "storage error: {}", "internal error: {}"; for a busy database `kBusyMessage`, for a full
    // disk `kFullMessage`.
    std::string display() const;
    // The compact JSON `ApiErrorResponse`: {"code","message","protocol_version":"1.0"}, followed
    // by {"error","error_description"} for an OAuth refusal.
    std::string body_json() const;

  private:
    ApiError(Kind k, std::string reason) : kind_(k), reason_(std::move(reason)) {}
    // A busy database or a full disk stays a Storage error; any other storage failure is
    // Internal with `reason`.
    static ApiError failed(const storage::StorageError& e, std::string reason);
    Kind kind_;
    std::string reason_;
    std::optional<storage::StorageError> storage_;
    std::optional<OAuthRefusal> oauth_;
};

template <class T>
using ApiResult = std::expected<T, ApiError>;

}  // namespace kuv::api
