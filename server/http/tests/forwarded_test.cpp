// The client address behind trusted reverse proxies: the trusted list, the two headers read from
// the right, what stops the walk, and the request's client over both protocols.
#include "kuv/http/forwarded.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "test_client.hpp"

namespace kuv::http::test {
namespace {

namespace ip = boost::asio::ip;

// Uses EXPECT because ASSERT returns without a value and cannot stand in a function that returns
// one. A bad entry therefore fails the test but still gives a list, without that entry. The error
// text is read only when the expectation fails.
TrustedProxies trusting(const std::vector<std::string>& entries) {
    TrustedProxies t;
    for (const auto& e : entries) {
        auto added = t.add(e);
        EXPECT_TRUE(added) << e << ": " << added.error();
    }
    return t;
}

TEST(TrustedProxies, EntriesAndWhatTheyContain) {
    struct Case {
        std::string entry;
        std::string address;
        bool contained;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.2", false},
        {"127.0.0.1", "::ffff:127.0.0.1", true},  // a mapped peer is its IPv4 address
        {"10.0.0.0/8", "10.255.1.2", true},
        {"10.0.0.0/8", "11.0.0.0", false},
        {"10.1.2.3/8", "10.200.0.1", true},  // bits past the prefix ignored
        {"192.0.2.128/25", "192.0.2.127", false},
        {"192.0.2.128/25", "192.0.2.255", true},
        {"0.0.0.0/0", "203.0.113.7", true},
        {"0.0.0.0/0", "2001:db8::1", false},
        {"::1", "::1", true},
        {"::1", "127.0.0.1", false},
        {"2001:db8::/32", "2001:db8:ffff::1", true},
        {"2001:db8::/33", "2001:db8:8000::1", false},
        {"::ffff:192.0.2.0/120", "192.0.2.9", true},
        {"::ffff:127.0.0.1", "127.0.0.1", true},
    };
    for (const auto& c : cases) {
        // A fresh list for each case, so that no earlier entry can account for a match.
        TrustedProxies t = trusting({c.entry});
        EXPECT_EQ(t.contains(ip::make_address(c.address)), c.contained)
            << c.entry << " " << c.address;
    }
    // An empty list contains nothing, not even the loopback address; trust has to be given by an
    // entry.
    EXPECT_TRUE(TrustedProxies().empty());
    EXPECT_FALSE(TrustedProxies().contains(ip::make_address("127.0.0.1")));

    // The prefix length must be plain digits within the family's range, 32 or 128, so a sign, a
    // blank, an empty length or a second slash is refused. The address must be a bare numeric one:
    // no host name, no scope such as %eth0, no brackets and no blanks around it.
    for (const char* bad : {"", "localhost", "1.2.3", "10.0.0.0/33", "10.0.0.0/", "10.0.0.0/-1",
                            "10.0.0.0/+8", "10.0.0.0/ 8", "10.0.0.0/8 ", " 10.0.0.1", "::1/129",
                            "fe80::1%eth0", "10.0.0.1/8/8", "[::1]"}) {
        auto added = TrustedProxies().add(bad);
        ASSERT_FALSE(added) << bad;
        // The message has to open with the entry in quotes, so that whoever wrote a long list can
        // tell which one was refused.
        EXPECT_TRUE(added.error().starts_with("'" + std::string(bad) + "' ")) << added.error();
    }
}

// Trusted: 127.0.0.1 (the proxy in front), 10.0.0.0/8 and 2001:db8:ffff::/48 (proxies behind
// it). The peer is 127.0.0.1 unless a case says otherwise.
TEST(ForwardedClient, HeaderCases) {
    const TrustedProxies trusted = trusting({"127.0.0.1", "10.0.0.0/8", "2001:db8:ffff::/48"});
    using Fields = std::vector<std::pair<std::string, std::string>>;
    // `peer` comes last and has a default, so most cases can leave it out and give just a
    // description, the fields and the expected client.
    struct Case {
        std::string what;
        Fields fields;
        std::string client;
        std::string peer = "127.0.0.1";
    };
    auto hops = [](int trusted_hops) {
        std::string list = "203.0.113.7";
        for (int i = 0; i < trusted_hops; ++i) list += ", 10.0.0." + std::to_string(i + 1);
        return list;
    };
    const std::vector<Case> cases = {
        {"no header: the peer", {}, "127.0.0.1"},
        {"an untrusted peer's header is ignored",
         {{"X-Forwarded-For", "203.0.113.7"}},
         "192.0.2.200",
         "192.0.2.200"},
        {"an untrusted peer's Forwarded too",
         {{"Forwarded", "for=203.0.113.7"}},
         "192.0.2.200",
         "192.0.2.200"},
        {"single", {{"X-Forwarded-For", "203.0.113.7"}}, "203.0.113.7"},
        {"a mapped trusted peer",
         {{"X-Forwarded-For", "203.0.113.7"}},
         "203.0.113.7",
         "::ffff:127.0.0.1"},
        {"a trusted IPv6 peer",
         {{"X-Forwarded-For", "2001:db8:1::9"}},
         "2001:db8:1::9",
         "2001:db8:ffff:1::1"},
        {"hops: the right-most untrusted",
         {{"X-Forwarded-For", "198.51.100.1, 203.0.113.7, 10.1.2.3"}},
         "203.0.113.7"},
        {"what the client wrote left of itself counts for nothing",
         {{"X-Forwarded-For", "10.9.9.9, 203.0.113.7"}},
         "203.0.113.7"},
        {"all trusted: the left-most", {{"X-Forwarded-For", "10.0.0.9,10.0.0.8"}}, "10.0.0.9"},
        {"several fields: the last is nearest",
         {{"X-Forwarded-For", "203.0.113.9"}, {"X-Forwarded-For", "10.0.0.2"}},
         "203.0.113.9"},
        {"IPv4 with port", {{"X-Forwarded-For", "203.0.113.7:5555"}}, "203.0.113.7"},
        {"IPv6 bracketed with port", {{"X-Forwarded-For", "[2001:db8::7]:443"}}, "2001:db8::7"},
        {"IPv6 plain", {{"X-Forwarded-For", "2001:db8::7"}}, "2001:db8::7"},
        {"a mapped client", {{"X-Forwarded-For", "::ffff:203.0.113.7"}}, "203.0.113.7"},
        {"a mapped client bracketed",
         {{"X-Forwarded-For", "[::ffff:203.0.113.7]:80"}},
         "203.0.113.7"},
        {"IPv4 bracketed", {{"X-Forwarded-For", "[203.0.113.7]"}}, "127.0.0.1"},
        {"empty elements are skipped", {{"X-Forwarded-For", " ,203.0.113.7,, \t"}}, "203.0.113.7"},
        {"malformed: the trusted hop nearest it",
         {{"X-Forwarded-For", "203.0.113.7, garbage, 10.0.0.5"}},
         "10.0.0.5"},
        {"malformed next to the peer", {{"X-Forwarded-For", "not-an-address"}}, "127.0.0.1"},
        {"unknown", {{"X-Forwarded-For", "unknown"}}, "127.0.0.1"},
        {"a bad port", {{"X-Forwarded-For", "203.0.113.7:123456"}}, "127.0.0.1"},
        {"a scoped address", {{"X-Forwarded-For", "fe80::1%eth0"}}, "127.0.0.1"},
        {"a hostname", {{"X-Forwarded-For", "client.example"}}, "127.0.0.1"},
        {"trusted hops up to the bound",
         {{"X-Forwarded-For", hops(kForwardedHops - 1)}},
         "203.0.113.7"},
        {"past the bound: the last trusted hop read",
         {{"X-Forwarded-For", hops(kForwardedHops)}},
         "10.0.0.1"},

        {"Forwarded single", {{"Forwarded", "for=203.0.113.7"}}, "203.0.113.7"},
        {"Forwarded parameter names in any case",
         {{"Forwarded", "For=203.0.113.7"}},
         "203.0.113.7"},
        {"Forwarded IPv6 quoted with port",
         {{"Forwarded", R"(for="[2001:db8::7]:4711";proto=https;by=10.0.0.1)"}},
         "2001:db8::7"},
        {"Forwarded IPv4 quoted with port",
         {{"Forwarded", R"(for="203.0.113.7:80")"}},
         "203.0.113.7"},
        {"Forwarded hops",
         {{"Forwarded", "for=198.51.100.1, for=203.0.113.7;proto=http, for=10.0.0.3"}},
         "203.0.113.7"},
        {"Forwarded several fields",
         {{"Forwarded", "for=203.0.113.7"}, {"Forwarded", "for=10.0.0.3;by=127.0.0.1"}},
         "203.0.113.7"},
        {"Forwarded: a comma inside a quoted value separates nothing",
         {{"Forwarded", R"(for=203.0.113.7;ext="a,b\"c,d")"}},
         "203.0.113.7"},
        {"Forwarded: the client's own unclosed quote left of it",
         {{"Forwarded", R"(for="198.51.100.1, for=203.0.113.7)"}},
         "203.0.113.7"},
        {"Forwarded unclosed quote", {{"Forwarded", R"(for="203.0.113.7)"}}, "127.0.0.1"},
        {"Forwarded obfuscated, behind a trusted hop",
         {{"Forwarded", "for=_hidden, for=10.0.0.3"}},
         "10.0.0.3"},
        {"Forwarded obfuscated port", {{"Forwarded", R"(for="203.0.113.7:_p1")"}}, "203.0.113.7"},
        {"Forwarded unknown", {{"Forwarded", "for=unknown"}}, "127.0.0.1"},
        {"Forwarded without for", {{"Forwarded", "proto=https;by=10.0.0.1"}}, "127.0.0.1"},
        {"Forwarded for twice", {{"Forwarded", "for=203.0.113.7;for=198.51.100.1"}}, "127.0.0.1"},
        {"Forwarded IPv6 unquoted", {{"Forwarded", "for=[2001:db8::7]"}}, "127.0.0.1"},
        {"Forwarded IPv6 unbracketed", {{"Forwarded", R"(for="2001:db8::7")"}}, "2001:db8::7"},
        {"Forwarded an escape in the value", {{"Forwarded", R"(for="203.0.113.\7")"}}, "127.0.0.1"},
        {"Forwarded pair without value", {{"Forwarded", "for=;proto=http"}}, "127.0.0.1"},
        {"Forwarded text after a pair", {{"Forwarded", "for=203.0.113.7 x"}}, "127.0.0.1"},
        {"Forwarded empty pairs and spaces",
         {{"Forwarded", " ; for=203.0.113.7 ;; "}},
         "203.0.113.7"},

        {"both, naming the same client",
         {{"Forwarded", R"(for="203.0.113.7:1")"}, {"X-Forwarded-For", "203.0.113.7"}},
         "203.0.113.7"},
        {"both, naming different clients: neither",
         {{"Forwarded", "for=198.51.100.1"}, {"X-Forwarded-For", "203.0.113.7"}},
         "127.0.0.1"},
        {"both, one forged left of the real one",
         {{"Forwarded", "for=198.51.100.1"}, {"X-Forwarded-For", "198.51.100.1, 203.0.113.7"}},
         "127.0.0.1"},
    };
    for (const auto& c : cases) {
        Headers headers;
        // insert keeps fields of the same name side by side in their order, where set would
        // replace the earlier one; the cases with several fields depend on that.
        for (const auto& [name, value] : c.fields) headers.insert(name, value);
        // Compares addresses and not text, so the spelling of an IPv6 address does not matter. A
        // mapped address and its IPv4 form are unequal here, which makes the mapped cases prove
        // that the result was converted.
        EXPECT_EQ(client_address(headers, ip::make_address(c.peer), trusted),
                  ip::make_address(c.client))
            << c.what;
    }
    // Without trusted proxies nothing is read.
    Headers forged;
    forged.insert("X-Forwarded-For", "203.0.113.7");
    EXPECT_EQ(client_address(forged, ip::make_address("127.0.0.1"), TrustedProxies()),
              ip::make_address("127.0.0.1"));
}

// The request's client over HTTP/1.1 and HTTP/2, from the server's trusted proxies; the peer
// stays what it is.
TEST(ForwardedClient, EachRequestTakesItsClientFromTheServersTrustedProxies) {
    for (const char* proxy : {"127.0.0.1", "127.0.0.2"}) {
        Router router;
        // Reports both addresses, so that one comparison shows the client changing and the peer
        // staying the same.
        router.get("/client", [](Request& req) {
            return text_response(Status::ok, req.client().to_string() + " via " +
                                                 req.remote().address().to_string());
        });
        ServerOptions options{2, 4};
        // Has to come before the options are moved into the server; a refused entry would leave
        // the list empty and make the first round meaningless.
        ASSERT_TRUE(options.trusted_proxies.add(proxy));
        RunningServer server(std::move(router), std::move(options));
        const bool trusted = std::string(proxy) == "127.0.0.1";
        const std::string want =
            std::string(trusted ? "203.0.113.7" : "127.0.0.1") + " via 127.0.0.1";
        Client c(server.endpoint());
        auto one = c.send(bhttp::verb::get, "/client", {}, {{"X-Forwarded-For", "203.0.113.7"}});
        EXPECT_EQ(one.body(), want) << proxy;
        // The HTTP/2 half needs the curl program and is left out where there is none. It sends
        // Forwarded while the HTTP/1.1 half sends X-Forwarded-For, so each header is also tried
        // through a running server.
        if (have_program("curl")) {
            auto two = curl(server.url("/client"), true, {"-H", "Forwarded: for=203.0.113.7"});
            // Without this check a fallback to HTTP/1.1 would give the same body and pass
            // unnoticed.
            EXPECT_EQ(two.http_version, "2");
            EXPECT_EQ(two.body, want) << proxy;
        }
    }
}

}  // namespace
}  // namespace kuv::http::test
