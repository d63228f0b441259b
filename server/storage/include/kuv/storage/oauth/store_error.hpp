#pragma once
// The OAuth store's error: one general value carrying the display message of its cause (the
// SQL driver's text, a column that does not decode, the JSON reader's text, or "unknown
// client_type: {}"). The OAuth endpoints answer it as an internal error with that message.
#include <expected>
#include <string>

#include "kuv/storage/storage_error.hpp"

namespace kuv::storage {

class OAuthStoreError {
  public:
    explicit OAuthStoreError(std::string message) : message_(std::move(message)) {}
    // The storage failure's own cause, without the "database error: " prefix.
    static OAuthStoreError from(const StorageError& e) { return OAuthStoreError(e.cause()); }

    const std::string& message() const { return message_; }

  private:
    std::string message_;
};

template <class T>
using OAuthResult = std::expected<T, OAuthStoreError>;

}  // namespace kuv::storage
