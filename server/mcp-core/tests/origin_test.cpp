// The Origin test against DNS rebinding: the public origin and loopback origins pass, every
// other origin is refused.
#include <gtest/gtest.h>

#include "transport/origin.hpp"

using kuv::mcp::OriginCheck;

TEST(McpOrigin, PublicAndLoopbackOriginsOnly) {
    // The public origin is given without a port, so the cases also show how the default port is
    // treated.
    const OriginCheck check("https://notes.example.org");
    struct Case {
        const char* origin;
        bool allowed;
    };
    const Case cases[] = {
        {"https://notes.example.org", true},
        {"https://notes.example.org:443", true},
        {"https://Notes.Example.org", true},
        {"http://notes.example.org", false},
        {"https://notes.example.org:8443", false},
        {"https://evil.notes.example.org", false},
        {"https://notes.example.org.evil.com", false},
        {"http://localhost", true},
        {"http://localhost:5173", true},
        {"https://localhost:8443", true},
        {"http://127.0.0.1:3000", true},
        {"http://[::1]:8080", true},
        {"http://evil.example.com", false},
        {"http://localhost.evil.com", false},
        {"http://127.0.0.2", false},
        {"null", false},
        {"", false},
        {"file://localhost", false},
        {"ws://localhost", false},
        {"http://user@localhost", false},
        {"http://localhost/path", false},
        {"http://localhost?x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(check.allows(c.origin), c.allowed) << c.origin;

    // With a loopback public origin, port 9999 still passes by the loopback rule, while sharing
    // port 8080 does not help another address.
    const OriginCheck local("http://127.0.0.1:8080");
    EXPECT_TRUE(local.allows("http://127.0.0.1:9999"));
    EXPECT_FALSE(local.allows("http://10.0.0.1:8080"));
}
