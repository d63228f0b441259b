#pragma once
// Test helpers: a temporary directory removed afterwards, and a freshly migrated database in it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kuv/platform/crypto.hpp"
#include "kuv/platform/encoding.hpp"
#include "kuv/storage/migrations.hpp"
#include "kuv/storage/query.hpp"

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

}  // namespace kuv::storage::testing
