/*
 * Brings a database schema up to date by running numbered SQL files embedded in the program and
 * recording each in _kuv_migrations. The files are parsed once into a sorted list; run_migrations
 * then checks the recorded history against that list before it applies what is new. Each migration
 * commits together with its record, so a failure keeps the earlier ones and a later run resumes
 * after them. The schema version reported before and after is the highest one recorded as
 * successful.
 */
#include "kuv/storage/migrations.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>

#include "kuv/platform/crypto.hpp"
#include "kuv/platform/embedded.hpp"
#include "kuv/storage/query.hpp"

namespace kuv::storage::migrations_sql {
const std::vector<platform::EmbeddedFile>& embedded_files();
}

namespace kuv::storage {
namespace {

// File names are "NNNN_description_words.sql"; the description is the words with spaces.
Migration from_file(const platform::EmbeddedFile& f) {
    // For example, "0012_add_share_words.sql" has its first underscore at 4 and its last dot at
    // 20, which gives version 12 and the description "add share words".
    std::string_view name = f.name;
    auto underscore = name.find('_');
    auto dot = name.rfind('.');
    // std::stoll throws when the name does not start with a number, so a misnamed file surfaces as
    // an exception and not as a Result.
    std::int64_t version = std::stoll(std::string(name.substr(0, underscore)));
    // A deque keeps references to its elements valid across push_back, which a vector would not.
    // It has no lock: the only caller runs inside the one-time initialisation of
    // embedded_migrations.
    static std::deque<std::string> descriptions;  // stable addresses for the views
    std::string desc(name.substr(underscore + 1, dot - underscore - 1));
    std::replace(desc.begin(), desc.end(), '_', ' ');
    descriptions.push_back(std::move(desc));
    // The checksum covers the exact text of the file, so even a changed space or comment in an
    // applied migration makes apply_all refuse it.
    return {version, descriptions.back(), f.text(), platform::sha384(platform::as_bytes(f.text()))};
}

std::string runner_failure(const StorageError& e) {
    return fmt::format("while executing migrations: {}", e.detail());
}

}  // namespace

const std::vector<Migration>& embedded_migrations() {
    static const std::vector<Migration> all = [] {
        std::vector<Migration> v;
        const auto& files = migrations_sql::embedded_files();
        v.reserve(files.size());
        for (const auto& f : files) v.push_back(from_file(f));
        // apply_all runs migrations in the order of the list it is given, so the order has to be
        // set here.
        std::sort(v.begin(), v.end(), [](auto& a, auto& b) { return a.version < b.version; });
        return v;
    }();
    return all;
}

Result<std::int64_t> read_schema_version(const Pool& pool) {
    auto conn = pool.acquire();
    if (!conn) return std::unexpected(conn.error());
    auto exists = fetch_optional(
        **conn, "SELECT COUNT(*) > 0 FROM sqlite_master WHERE type = 'table' AND name = ?",
        first_flag, kMigrationsTable);
    // Before the first run there is no migrations table, and the version is 0.
    if (!exists || !*exists || !**exists) return 0;
    auto max = fetch_optional(
        **conn, "SELECT MAX(version) FROM _kuv_migrations WHERE success = TRUE", first_opt_i64);
    if (!max) return std::unexpected(max.error());
    // MAX over no rows still returns one row, holding NULL. The first value_or covers a missing
    // row, the second the NULL, and both end as 0.
    return max->value_or(std::nullopt).value_or(0);
}

namespace {

Result<void> apply_all(Connection& conn, const std::vector<Migration>& set) {
    auto fail = [](std::string text) {
        return std::unexpected(StorageError::migration(std::move(text)));
    };
    if (auto r = conn.exec(R"(CREATE TABLE IF NOT EXISTS _kuv_migrations (
    version BIGINT PRIMARY KEY,
    description TEXT NOT NULL,
    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    success BOOLEAN NOT NULL,
    checksum BLOB NOT NULL,
    execution_time BIGINT NOT NULL
))");
        !r)
        return fail(runner_failure(r.error()));

    // A row marked as failed blocks every further migration until someone resolves it by hand. The
    // insert below only ever writes TRUE.
    auto dirty = fetch_optional(
        conn, "SELECT version FROM _kuv_migrations WHERE success = FALSE ORDER BY version LIMIT 1",
        first_i64);
    if (!dirty) return fail(runner_failure(dirty.error()));
    if (*dirty)
        return fail(
            fmt::format("migration {} is partially applied; fix and remove row from `{}` table",
                        **dirty, kMigrationsTable));

    auto applied =
        fetch_all(conn, "SELECT version, checksum FROM _kuv_migrations ORDER BY version",
                  [](const Row& row) -> Result<std::pair<std::int64_t, Bytes>> {
                      RowReader r(row);
                      std::pair<std::int64_t, Bytes> v{r.i64("version"), r.blob("checksum")};
                      return r.finish(std::move(v));
                  });
    if (!applied) return fail(runner_failure(applied.error()));
    std::map<std::int64_t, Bytes> recorded(applied->begin(), applied->end());

    // Refuses a database that is ahead of the program: with 1, 2 and 3 recorded but only 1 and 2
    // in the set, it stops at 3 before running anything.
    for (const auto& [version, _] : recorded) {
        bool known = std::any_of(set.begin(), set.end(),
                                 [v = version](const Migration& m) { return m.version == v; });
        if (!known)
            return fail(fmt::format(
                "migration {} was previously applied but is missing in the resolved migrations",
                version));
    }

    for (const auto& m : set) {
        // An applied migration is skipped once its checksum matches in length and content. Gaps
        // are filled: with 1 and 3 recorded and 2 in the set, 2 runs now.
        if (auto it = recorded.find(m.version); it != recorded.end()) {
            if (!std::equal(it->second.begin(), it->second.end(), m.checksum.begin(),
                            m.checksum.end()))
                return fail(fmt::format("migration {} was previously applied but has been modified",
                                        m.version));
            continue;
        }
        auto started = std::chrono::steady_clock::now();
        // One transaction per migration holds both its SQL and its record, and a return before the
        // commit rolls both back. The SQL must therefore not begin or commit a transaction itself.
        auto tx = Transaction::begin(conn);
        if (!tx) return fail(runner_failure(tx.error()));
        if (auto r = conn.exec(m.sql); !r)
            return fail(
                fmt::format("while executing migration {}: {}", m.version, r.error().detail()));
        Bytes checksum(m.checksum.begin(), m.checksum.end());
        // The -1 stands in for the duration, which is known only after the commit.
        auto ins = execute(conn,
                           "INSERT INTO _kuv_migrations (version, description, success, checksum, "
                           "execution_time) VALUES (?, ?, TRUE, ?, -1)",
                           m.version, m.description, checksum);
        if (!ins) return fail(runner_failure(ins.error()));
        if (auto c = tx->commit(); !c) return fail(runner_failure(c.error()));
        auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();
        // This runs outside the transaction so that the time includes the commit. If it fails the
        // run reports an error, but the migration stays applied and the next run skips it.
        auto upd = execute(conn, "UPDATE _kuv_migrations SET execution_time = ? WHERE version = ?",
                           static_cast<std::int64_t>(elapsed), m.version);
        if (!upd) return fail(runner_failure(upd.error()));
    }
    return {};
}

}  // namespace

// Returns the versions before and after, such as {3, 5}, or two equal numbers when nothing was
// new.
Result<std::pair<std::int64_t, std::int64_t>> run_migrations(const Pool& pool,
                                                             const std::vector<Migration>& set) {
    auto before = read_schema_version(pool);
    if (!before) return std::unexpected(before.error());
    {
        // The inner scope gives the connection back to the pool before read_schema_version
        // acquires one again.
        auto conn = pool.acquire();
        if (!conn) return std::unexpected(StorageError::migration(runner_failure(conn.error())));
        if (auto r = apply_all(**conn, set); !r) return std::unexpected(r.error());
    }
    auto after = read_schema_version(pool);
    if (!after) return std::unexpected(after.error());
    return std::pair{*before, *after};
}

Result<std::pair<std::int64_t, std::int64_t>> run_migrations(const Pool& pool) {
    return run_migrations(pool, embedded_migrations());
}

}  // namespace kuv::storage
