#pragma once
// The thirteen schema migrations, embedded in the program and applied once each, in order, each
// in its own transaction, and recorded (with a SHA-384 checksum of the embedded text) in the
// bookkeeping table `_kuv_migrations`.
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "kuv/storage/pool.hpp"

namespace kuv::storage {

inline constexpr std::string_view kMigrationsTable = "_kuv_migrations";

struct Migration {
    std::int64_t version;
    std::string_view description;
    std::string_view sql;
    std::array<std::uint8_t, 48> checksum;
};

// The embedded migrations in ascending version order.
const std::vector<Migration>& embedded_migrations();

// Brings the schema up to the newest migration; gives (version before, version after).
Result<std::pair<std::int64_t, std::int64_t>> run_migrations(const Pool& pool);
// Runs the given migrations instead of the embedded ones (tests of the runner's refusals).
Result<std::pair<std::int64_t, std::int64_t>> run_migrations(const Pool& pool,
                                                             const std::vector<Migration>& set);

// The highest successfully applied version; 0 when none is recorded or there is no table.
Result<std::int64_t> read_schema_version(const Pool& pool);

}  // namespace kuv::storage
