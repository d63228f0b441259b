#pragma once
// Test helpers: a temporary directory removed afterwards, a freshly migrated database in it, and
// that database as the server opens it for the OAuth table groups.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kuv/platform/crypto.hpp"
#include "kuv/platform/encoding.hpp"
#include "kuv/storage/migrations.hpp"
#include "kuv/storage/oauth/auth_codes.hpp"
#include "kuv/storage/oauth/clients.hpp"
#include "kuv/storage/query.hpp"
#include "kuv/storage/startup_schema.hpp"

namespace kuv::storage::testing {

class TempDir {
  public:
    TempDir() {
        path_ = std::filesystem::temp_directory_path() /
                ("kuv-test-" + platform::hex_encode(platform::random_bytes(8)));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// A pool over a new file, migrated to the newest schema.
class DbTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto p = connect_pool("sqlite://" + (dir.path() / "kuv.db").string());
        ASSERT_TRUE(p) << p.error().display();
        pool = *p;
        auto m = run_migrations(pool);
        ASSERT_TRUE(m) << m.error().display();
    }
    TempDir dir;
    Pool pool;
};

// The migrated database with the tables and indexes of our own that every start makes (the
// OAuth grants and unused clients live there), and the rows of one public client.
class OAuthRowsTest : public DbTest {
  protected:
    void SetUp() override {
        DbTest::SetUp();
        ASSERT_TRUE(ensure_startup_schema(pool));
    }
    // A public client of "https://app.example/cb" for codes with scope "notes:read".
    static OAuthClient public_client(std::string id) {
        return OAuthClient{std::move(id),
                           std::nullopt,
                           ClientType::Public,
                           "App",
                           {"https://app.example/cb"},
                           {"authorization_code"},
                           {"code"},
                           "notes:read",
                           "none"};
    }
    // A code of that client not yet exchanged.
    static AuthCode unexchanged_code(std::string code, std::string client_id,
                                     const platform::Uuid& identity, const platform::Uuid& device,
                                     platform::Timestamp expires_at) {
        return AuthCode{
            std::move(code), std::move(client_id), identity,   device, "https://app.example/cb",
            "notes:read",    "challenge",          expires_at, false};
    }
};

}  // namespace kuv::storage::testing
