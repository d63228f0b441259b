// The rule of short reads, which REST routes and MCP tool calls share: in place, a handler keeps
// its answer only when no read in it would have waited and it did not fail; on the pool it runs
// as it is.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kuv/api/reads_in_place.hpp"
#include "kuv/storage/query.hpp"
#include "test_db.hpp"

namespace kuv::api {
namespace {

using storage::testing::TempDir;

class ReadsInPlace : public ::testing::Test {
  protected:
    void SetUp() override {
        auto pool = storage::connect_pool("sqlite://" + path);
        ASSERT_TRUE(pool);
        ASSERT_TRUE(pool->run(storage::execute, "CREATE TABLE t (n INTEGER)"));
        state = std::make_shared<const AppState>(AppState::Options{
            .pool = *pool, .blocking = std::make_shared<platform::BlockingPool>(2)});
    }

    // A handler that counts a row of `t` and answers `status`, noting whether it ran.
    std::function<http::Response(http::Request&)> counting(http::Status status) {
        return [this, status](http::Request&) {
            ++runs;
            auto n = state->pool.run(storage::fetch_optional, "SELECT COUNT(*) FROM t",
                                     storage::first_i64);
            return http::text_response(n ? status : http::Status::service_unavailable, "x");
        };
    }

    http::Response on_pool(const std::function<http::Response(http::Request&)>& handler,
                           const std::function<bool(const http::Request&)>& fits = {}) {
        return *state->blocking->run(
            [&] { return reads_in_place_first(*state, req, handler, fits); });
    }

    TempDir dir;
    std::string path = (dir.path() / "x.db").string();
    std::shared_ptr<const AppState> state;
    http::Request req{http::Request::Message{http::Method::get, "/x", 11}, {}, {}};
    int runs = 0;
};

TEST_F(ReadsInPlace, KeepsAnAnswerOnlyWhenNothingWaitedOrFailed) {
    struct Case {
        const char* what;
        http::Status status;
        bool file_held;
        bool fits;
        bool kept;
        int runs;
    };
    const Case cases[] = {
        {"a read that did not wait", http::Status::ok, false, true, true, 1},
        {"an error answer other than 500", http::Status::not_found, false, true, true, 1},
        {"a 500", http::Status::internal_server_error, false, true, false, 1},
        {"a read that would wait", http::Status::ok, true, true, false, 1},
        {"a request that does not fit", http::Status::ok, false, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        runs = 0;
        auto other = storage::Connection::open(path);
        ASSERT_TRUE(other);
        if (c.file_held) ASSERT_TRUE((*other)->exec("BEGIN EXCLUSIVE"));
        http::Response r = reads_in_place_first(*state, req, counting(c.status),
                                                [&](const http::Request&) { return c.fits; });
        if (c.file_held) ASSERT_TRUE((*other)->exec("COMMIT"));
        EXPECT_EQ(!r.elsewhere, c.kept);
        if (c.kept) EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(runs, c.runs);
    }
}

// On the pool the answer is the handler's, a 500 included, and nothing is asked first.
TEST_F(ReadsInPlace, OnThePoolTheHandlerJustRuns) {
    http::Response r = on_pool(counting(http::Status::internal_server_error),
                               [](const http::Request&) { return false; });
    EXPECT_FALSE(r.elsewhere);
    EXPECT_EQ(r.status, http::Status::internal_server_error);
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace kuv::api
