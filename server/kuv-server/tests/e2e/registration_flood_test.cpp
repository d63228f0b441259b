// The per-address counts of client and open registrations under a flood from many addresses and
// networks, as big as the counts' sizes are made for: fresh addresses stay admitted, spent ones
// stay refused, however many others came.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "live_server.hpp"

using namespace kuv::testing;

namespace {

struct Registration {
    std::string name;
    std::vector<std::string> args;
    std::string rows;  // the prefix of its limits' rows
    std::string path;
    std::string body;
    int admitted;
};

const Registration kRegistrations[] = {
    {"client",
     {},
     "client_register",
     "/oauth/register",
     R"({"client_name":"App","redirect_uris":["https://app.example/cb"]})",
     201},
    {"open", {"--open-registration"}, "open_register", "/register", "{}", 200},
};

// Distinct addresses, two in each /24 (the flood's), or one in each of other /24s (fresh).
std::string flood_address(int i) {
    const int net = i / 2;
    return "127." + std::to_string(1 + net / 250) + "." + std::to_string(1 + net % 250) + "." +
           std::to_string(1 + i % 2);
}
std::string fresh_address(int i) {
    return "127." + std::to_string(100 + i / 250) + "." + std::to_string(1 + i % 250) + ".1";
}

}  // namespace

// Sizes in proportion to the defaults: counters times the allowance three times the
// registrations of a flood, which here all count in one half window. Each flooding address
// spends its allowance of 2 and each flooding /24 its share of 4; then 200 fresh addresses of
// fresh networks register, at least 99 % of them admitted, and an address spent before the flood
// is still refused for about its window.
TEST(RegistrationFlood, FreshAddressesAreAdmittedAndSpentOnesStayRefused) {
    constexpr int kPer = 2, kCounters = 900, kFlood = kCounters * kPer / 3, kFresh = 200;
    for (const auto& r : kRegistrations) {
        SCOPED_TRACE(r.name);
        LiveServer server(r.args, {}, std::nullopt,
                          {"KUV_LIMITS=" + r.rows + "_per_address=2,register_network_share=2," +
                           r.rows + "_counters=" + std::to_string(kCounters)});
        const auto post = [&](const std::string& source) {
            return server.request_from(source, "POST", r.path, r.body,
                                       {{"Content-Type", "application/json"}});
        };
        const std::string spent = "127.0.0.2";
        for (int i = 0; i < kPer; ++i) ASSERT_EQ(post(spent).status, r.admitted) << i;
        ASSERT_EQ(post(spent).status, 429);

        int flood_refused = 0;
        for (int i = 0; i < kFlood / kPer; ++i)
            for (int n = 0; n < kPer; ++n) flood_refused += post(flood_address(i)).status == 429;
        EXPECT_LE(flood_refused, kFlood / 100);
        // The flood's addresses and networks are spent too.
        EXPECT_EQ(post(flood_address(0)).status, 429);
        EXPECT_EQ(post("127.1.1.9").status, 429);

        int fresh_admitted = 0;
        for (int i = 0; i < kFresh; ++i)
            fresh_admitted += post(fresh_address(i)).status == r.admitted;
        EXPECT_GE(fresh_admitted, kFresh * 99 / 100);

        auto refused = post(spent);
        EXPECT_EQ(refused.status, 429);
        ASSERT_FALSE(refused.header("retry-after").empty());
        // A registration counts for between one window and one and a half.
        EXPECT_GT(std::stoi(refused.header("retry-after")), 3000);
        EXPECT_LE(std::stoi(refused.header("retry-after")), 5400);
    }
}
