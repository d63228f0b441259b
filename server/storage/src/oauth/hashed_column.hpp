#pragma once
// The column of a code or a refresh token, which keeps only its hash (private).
#include <string>
#include <string_view>

#include "oauth_detail.hpp"
#include "row_columns.hpp"

namespace kuv::storage::oauth_detail {

// Read strictly as text but not kept: the record carries the secret its caller presented.
struct Hashed {
    template <class M>
    static M read(RowReader& r, std::string_view col) {
        (void)r.text(col);
        return M{};
    }
    static std::string bind(std::string_view secret) { return secret_hash(secret); }
    static std::string bind(const platform::Uuid& secret) {
        return secret_hash(secret.to_string());
    }
};

}  // namespace kuv::storage::oauth_detail
