#pragma once
// The OAuth store's error: one general value carrying the display message of its cause (the
// SQL driver's text, a column that does not decode, the JSON reader's text, or "unknown
// client_type: {}"). The OAuth endpoints answer it as an internal error with that message, or,
// when the cause is a busy database, as every busy database is answered.
#include <expected>
#include <optional>
#include <string>

#include "kuv/storage/storage_error.hpp"

namespace kuv::storage {

class OAuthStoreError {
  public:
    explicit OAuthStoreError(std::string message) : message_(std::move(message)) {}
    // The storage failure's own cause, without the "database error: " prefix; the failure is
    // kept too, so that its kind (a busy database) is not lost on the way out.
    static OAuthStoreError from(const StorageError& e) {
        OAuthStoreError error(e.cause());
        error.storage_ = e;
        return error;
    }

    const std::string& message() const { return message_; }
    // The storage failure this one came from; none for a value that did not decode.
    const std::optional<StorageError>& storage_error() const { return storage_; }

  private:
    std::string message_;
    std::optional<StorageError> storage_;
};

template <class T>
using OAuthResult = std::expected<T, OAuthStoreError>;

}  // namespace kuv::storage
