// Behind a reverse proxy named by --trusted-proxy, the per-address limits count each client by
// the address the proxy forwarded; the same headers from any other peer change nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "live_server.hpp"

using namespace kuv::testing;

namespace {

constexpr int kClients = 32;
constexpr int kAllowance = 2;  // each limit below, lowered through KUV_LIMITS

struct Route {
    std::string target;
    std::string body;
    int admitted;  // the status of an admitted call
    std::vector<std::string> args;
    std::string limit;
};

const std::vector<Route>& routes() {
    static const std::vector<Route> all = {
        {"/oauth/register",
         R"({"client_name":"App","redirect_uris":["https://app.example/cb"]})",
         201,
         {},
         "client_register_per_address"},
        {"/register", "{}", 200, {"--open-registration"}, "open_register_per_address"},
        {"/link/init", "", 201, {}, "link_start_per_address"},
    };
    return all;
}

// Client i as the proxy names it: an IPv4 address in X-Forwarded-For, or an IPv6 address quoted
// with a port in Forwarded; each in a network of its own (/24, /48), which the registrations
// also count.
HeaderList forwarded_for(int i, bool rfc7239) {
    HeaderList h = {{"Content-Type", "application/json"}};
    if (rfc7239)
        h.emplace_back("Forwarded", "for=\"[2001:db8:" + std::to_string(i + 1) +
                                        "::7]:4711\";proto=https, for=127.0.0.1");
    else
        h.emplace_back("X-Forwarded-For", "198.51.100.9, 198.18." + std::to_string(i + 1) + ".7");
    return h;
}

std::unique_ptr<LiveServer> start(const Route& route, const std::string& proxies) {
    std::vector<std::string> args = route.args;
    args.insert(args.end(), {"--trusted-proxy", proxies});
    return std::make_unique<LiveServer>(
        args, std::filesystem::path{}, std::nullopt,
        std::vector<std::string>{"KUV_LIMITS=" + route.limit + "=" + std::to_string(kAllowance)});
}

}  // namespace

// Through the trusted proxy (127.0.0.1) each of 32 clients gets its own allowance, named by
// either header; the peer's own allowance is untouched by them.
TEST(TrustedProxy, EachForwardedClientHasItsOwnAllowance) {
    for (const Route& route : routes()) {
        auto server = start(route, "192.0.2.0/24,127.0.0.1");
        for (bool rfc7239 : {false, true}) {
            for (int i = 0; i < kClients; ++i) {
                HeaderList h = forwarded_for(i, rfc7239);
                for (int n = 0; n < kAllowance; ++n)
                    ASSERT_EQ(server->request("POST", route.target, route.body, h).status,
                              route.admitted)
                        << route.target << " client " << i << " call " << n;
                ASSERT_EQ(server->request("POST", route.target, route.body, h).status, 429)
                    << route.target << " client " << i;
            }
        }
        // The proxy's own requests (no header) still have their allowance.
        EXPECT_EQ(
            server
                ->request("POST", route.target, route.body, {{"Content-Type", "application/json"}})
                .status,
            route.admitted)
            << route.target;
        EXPECT_NE(server->log().find("client addresses forwarded by trusted proxies are believed "
                                     "proxies=192.0.2.0/24,127.0.0.1"),
                  std::string::npos);
    }
}

// The same headers from a peer that is not trusted (127.0.0.2, while only 127.0.0.1 is) count
// as that one peer, and spend nothing of the clients they name. Without the option no peer is
// trusted, the proxy included.
TEST(TrustedProxy, ForgedHeadersFromAnotherPeerChangeNothing) {
    for (const Route& route : routes()) {
        auto server = start(route, "127.0.0.1");
        for (int i = 0; i < kClients; ++i)
            ASSERT_EQ(server
                          ->request_from("127.0.0.2", "POST", route.target, route.body,
                                         forwarded_for(i, i % 2 == 1))
                          .status,
                      i < kAllowance ? route.admitted : 429)
                << route.target << " forged " << i;
        for (int i = 0; i < kClients; ++i)
            ASSERT_EQ(
                server->request("POST", route.target, route.body, forwarded_for(i, false)).status,
                route.admitted)
                << route.target << " client " << i;

        LiveServer plain(route.args, {}, std::nullopt,
                         {"KUV_LIMITS=" + route.limit + "=" + std::to_string(kAllowance)});
        for (int i = 0; i < kAllowance + 1; ++i)
            ASSERT_EQ(
                plain.request("POST", route.target, route.body, forwarded_for(i, false)).status,
                i < kAllowance ? route.admitted : 429)
                << route.target << " without the option " << i;
    }
}
