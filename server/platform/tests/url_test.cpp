#include "kuv/platform/url.hpp"

#include <gtest/gtest.h>

namespace kuv::platform {
namespace {

struct UrlCase {
    std::string_view input;
    std::string_view expected;  // the serialisation, or the failure text
    bool ok = true;
};

TEST(Url, ParsesAndSerialisesAsBrowsersDo) {
    const UrlCase cases[] = {
        {"https://example.com/cb", "https://example.com/cb"},
        {"HTTP://LocalHost:8080/Cb", "http://localhost:8080/Cb"},
        {"https://example.com", "https://example.com/"},
        {"https://example.com:443/x", "https://example.com/x"},
        {"http://example.com:80", "http://example.com/"},
        {"http://example.com:0081/", "http://example.com:81/"},
        {"http:example.com/a", "http://example.com/a"},
        {"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
        {"  https://example.com/ \n", "https://example.com/"},
        {"https://exa\tmple.com/a\nb", "https://example.com/ab"},
        {"https://example.com/a/./b/../c", "https://example.com/a/c"},
        {"https://example.com/a/%2e%2E/b", "https://example.com/b"},
        {"https://example.com/a/..", "https://example.com/"},
        {"https://example.com/a b<c>\"d`{}", "https://example.com/a%20b%3Cc%3E%22d%60%7B%7D"},
        {"https://example.com/?q=a b'c", "https://example.com/?q=a%20b%27c"},
        {"foo://host/?q=a b'c", "foo://host/?q=a%20b'c"},
        {"https://example.com/#f a`", "https://example.com/#f%20a%60"},
        {"https://example.com/é", "https://example.com/%C3%A9"},
        {"https://us er:p@ss@example.com/", "https://us%20er:p%40ss@example.com/"},
        {"http://127.0.0.1/cb", "http://127.0.0.1/cb"},
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://2130706433/", "http://127.0.0.1/"},
        {"http://0177.0.0.1/", "http://127.0.0.1/"},
        {"http://127.0.0.1./", "http://127.0.0.1/"},
        {"http://[::1]:3000/cb", "http://[::1]:3000/cb"},
        {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
        {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
        {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
        {"http://[1:0::]/", "http://[1::]/"},
        {"HTTP://%4C%4fcalhost/", "http://localhost/"},
        {"com.example.app:/oauth/cb", "com.example.app:/oauth/cb"},
        {"com.example.app:cb", "com.example.app:cb"},
        {"mailto:A@B.c", "mailto:A@B.c"},
        {"foo://Host:99/x", "foo://Host:99/x"},
        {"foo://", "foo://"},
        {"foo:/.//x", "foo:/.//x"},
        {"file:///etc/passwd", "file:///etc/passwd"},
        {"file://localhost/x", "file:///x"},
        {"javascript:alert(1)", "javascript:alert(1)"},
        {"https://example.com/cb#frag", "https://example.com/cb#frag"},
        // failures
        {"", "relative URL without a base", false},
        {"/cb", "relative URL without a base", false},
        {"example.com/cb", "relative URL without a base", false},
        {"1http://x/", "relative URL without a base", false},
        {"ht tp://x/", "relative URL without a base", false},
        {"http://", "empty host", false},
        {"https://:443/", "empty host", false},
        {"http://user@/x", "empty host", false},
        {"http://host:port/", "invalid port number", false},
        {"http://host:65536/", "invalid port number", false},
        {"http://host:-1/", "invalid port number", false},
        {"http://[::1/", "invalid IPv6 address", false},
        {"http://[::1::2]/", "invalid IPv6 address", false},
        {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address", false},
        {"http://[::1.2.3]/", "invalid IPv6 address", false},
        {"http://256.0.0.1/", "invalid IPv4 address", false},
        {"http://1.2.3.4.5/", "invalid IPv4 address", false},
        {"http://0x100000000/", "invalid IPv4 address", false},
        {"http://exa mple.com/", "invalid domain character", false},
        {"http://exa%25mple.com/", "invalid domain character", false},
        {"http://a<b/", "invalid domain character", false},
        {"foo://a b/", "invalid domain character", false},
        {"http://bücher.example/", "invalid international domain name", false},
    };
    for (const auto& c : cases) {
        auto url = parse_url(c.input);
        if (c.ok) {
            ASSERT_TRUE(url) << c.input << ": " << url.error();
            EXPECT_EQ(url->serialize(), c.expected) << c.input;
        } else {
            ASSERT_FALSE(url) << c.input << " gave " << url->serialize();
            EXPECT_EQ(url.error(), c.expected) << c.input;
        }
    }
}

TEST(Url, PartsOfAParsedUrl) {
    auto url = parse_url("HTTPS://User:Pw@Example.COM:8443/a/b?x=1#top");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->username, "User");
    EXPECT_EQ(url->password, "Pw");
    EXPECT_EQ(url->host, "example.com");
    EXPECT_EQ(url->port, 8443);
    EXPECT_EQ(url->path, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(url->query, "x=1");
    EXPECT_EQ(url->fragment, "top");

    auto custom = parse_url("com.example.app:/cb");
    ASSERT_TRUE(custom);
    EXPECT_FALSE(custom->host);
    EXPECT_FALSE(custom->special());
}

TEST(Url, AppendsFormEncodedQueryPairsBeforeTheFragment) {
    struct AppendCase {
        std::string_view base, name, value, expected;
    };
    const AppendCase cases[] = {
        {"https://app.example/cb", "code", "abc-_", "https://app.example/cb?code=abc-_"},
        {"https://app.example/cb?x=1", "state", "a b&c=d",
         "https://app.example/cb?x=1&state=a+b%26c%3Dd"},
        {"https://app.example/cb?", "code", "x", "https://app.example/cb?code=x"},
        {"https://app.example/cb#frag", "code", "x", "https://app.example/cb?code=x#frag"},
        {"com.example.app:/cb", "state", "\"é~*", "com.example.app:/cb?state=%22%C3%A9%7E*"},
    };
    for (const auto& c : cases) {
        auto url = parse_url(c.base);
        ASSERT_TRUE(url) << c.base;
        url->append_query_pair(c.name, c.value);
        EXPECT_EQ(url->serialize(), c.expected) << c.base;
    }
}

}  // namespace
}  // namespace kuv::platform
