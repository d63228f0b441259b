// HTTP/2 requests that push at the limits of one connection: header lists past the head limit,
// bodies held open to pin memory, and peers that go away in the middle. Driven with nghttp2 on
// the client side, so the tests can send what curl would not.
#include <gtest/gtest.h>

#include <string>

#include "h2_client.hpp"
#include "test_client.hpp"
#include "test_routes.hpp"

namespace kuv::http::test {
namespace {

class Http2Limits : public ::testing::Test {
  protected:
    Hooks hooks;
    RunningServer server{test_routes(hooks)};
};

TEST_F(Http2Limits, HeaderListsOverTheLimitAre431) {
    H2Client::Fields crumbs;
    for (int i = 0; i < 700; ++i)
        crumbs.emplace_back("cookie", "c" + std::to_string(i) + "=" + std::string(90, 'v'));
    struct Case {
        const char* what;
        H2Client::Fields fields;
        int status;
    } cases[] = {
        {"a value of 60,000 bytes", {{"x-big", std::string(60'000, 'a')}}, 200},
        {"a value of 65,534 bytes", {{"x-big", std::string(65'534, 'a')}}, 431},
        {"cookie crumbs that join past 65,534 bytes", crumbs, 431},
        {"many fields together past the limit",
         {{"x-a", std::string(30'000, 'a')},
          {"x-b", std::string(30'000, 'b')},
          {"x-c", std::string(30'000, 'c')}},
         431},
    };
    H2Client client(server.endpoint());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto id = client.request("GET", "/hello", c.fields);
        ASSERT_TRUE(client.pump_until([&] { return client.reply(id).closed; }));
        EXPECT_EQ(client.reply(id).status, c.status);
        EXPECT_EQ(client.reply(id).body,
                  c.status == 200 ? "hello" : "Request header fields too large");
    }
    // Refused streams leave the connection usable.
    auto id = client.request("GET", "/hello");
    ASSERT_TRUE(client.pump_until([&] { return client.reply(id).closed; }));
    EXPECT_EQ(client.reply(id).body, "hello");
}

TEST_F(Http2Limits, AHeaderTooLargeToDecodeEndsTheConnectionWithAGoaway) {
    // Past what the header decoder holds for one field the library ends the connection itself;
    // the rest of the block is still on its way, and must not reset the GOAWAY away.
    H2Client client(server.endpoint());
    auto id = client.request("GET", "/hello", {{"x-big", std::string(200'000, 'a')}});
    EXPECT_TRUE(client.pump_until([&] { return client.connection_ended(); }));
    EXPECT_TRUE(client.goaway());
    EXPECT_NE(client.reply(id).status, 200);
}

// The peer of a refused request goes away: the server lets go of the connection.
TEST_F(Http2Limits, ConnectionsEndWhenThePeerGoes) {
    if (open_descriptors() < 0) GTEST_SKIP() << "no /proc/self/fd";
    int before = open_descriptors();
    for (int round = 0; round < 3; ++round) {
        H2Client client(server.endpoint());
        auto id = client.request("GET", "/hello", {{"x-big", std::string(65'534, 'a')}});
        client.pump_until([&] { return client.reply(id).closed; });
    }
    EXPECT_TRUE(eventually([&] { return open_descriptors() <= before; }, std::chrono::seconds(10)))
        << open_descriptors() << " descriptors open, " << before << " before";
}

TEST_F(Http2Limits, BodiesHeldOpenPinOnlyAFewMebibytes) {
    // Every stream a connection may open posts a megabyte and never ends. The server's flow
    // control must stop the client long before it has sent them all.
    H2Client client(server.endpoint());
    for (int i = 0; i < 40; ++i)
        client.request("POST", "/echo", {}, std::string(1 << 20, 'x'), false);
    // A window update may trail the answer to a ping; a few rounds in a row without progress
    // mean that nothing more is let through.
    std::size_t sent = 0;
    for (int round = 0, still = 0; round < 400 && still < 3; ++round) {
        ASSERT_TRUE(client.round_trip());
        still = client.data_sent() == sent ? still + 1 : 0;
        sent = client.data_sent();
    }
    EXPECT_GT(sent, 1u << 20) << "one upload goes on past its first window";
    EXPECT_LE(sent, 6u << 20) << sent << " bytes let through";
}

TEST_F(Http2Limits, ParallelUploadsTakeTurnsAndAllFinish) {
    H2Client client(server.endpoint());
    std::vector<std::int32_t> ids;
    for (int i = 0; i < 4; ++i)
        ids.push_back(client.request("PUT", "/echo", {}, std::string(kBodyLimit, 'u')));
    // A small request passes the waiting uploads.
    ids.push_back(client.request("POST", "/echo", {}, "small"));
    ASSERT_TRUE(client.pump_until([&] {
        for (auto id : ids)
            if (!client.reply(id).closed) return false;
        return true;
    }));
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(client.reply(ids[i]).status, 200);
        EXPECT_EQ(client.reply(ids[i]).body, "len=2097152");
    }
    EXPECT_EQ(client.reply(ids[4]).body, "len=5");
}

}  // namespace
}  // namespace kuv::http::test
