/*
 * Checks how the bind text, a separate port and the public URL settle into the address to listen
 * on and the URL to show, and which bind texts parse.
 */
#include "main/serve.hpp"

#include <gtest/gtest.h>

using namespace kuv::server;

TEST(ServeSettings, BindPortAndPublicUrl) {
    EXPECT_EQ(settle_bind("0.0.0.0:3000", std::nullopt), "0.0.0.0:3000");
    // For an IPv4 text the given port replaces the old one, or is added where none was.
    EXPECT_EQ(settle_bind("0.0.0.0:3000", 8080), "0.0.0.0:8080");
    EXPECT_EQ(settle_bind("127.0.0.1", 9), "127.0.0.1:9");
    EXPECT_EQ(settle_bind("[::1]:3000", 9), "[:9");
    // Without a public URL, the wildcard address is shown as loopback, which can be opened
    // locally.
    EXPECT_EQ(display_host_url(std::nullopt, "0.0.0.0:8080"), "http://127.0.0.1:8080");
    EXPECT_EQ(display_host_url(std::nullopt, "[::1]:80"), "http://[::1]:80");
    EXPECT_EQ(display_host_url(std::string("https://notes.example/"), "0.0.0.0:1"),
              "https://notes.example/");
}

// Names are not resolved, IPv6 alone takes brackets, and port 0 is accepted.
TEST(ServeSettings, BindAddressMustBeALiteralIpAndPort) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"0.0.0.0:3000", true}, {"127.0.0.1:0", true},     {"[::1]:8080", true},
        {"[::]:1", true},       {"localhost:3000", false}, {"0.0.0.0", false},
        {"[:9", false},         {"::1:80", false},         {"1.2.3.4:70000", false},
        {"1.2.3.4:", false},    {"[1.2.3.4]:80", false},   {"1.2.3.4:80x", false},
    };
    for (auto& c : cases) {
        auto r = parse_socket_address(c.text);
        EXPECT_EQ(r.has_value(), c.ok) << c.text;
        if (!c.ok && !r) {
            EXPECT_EQ(r.error(), "invalid socket address syntax");
        }
    }
}
