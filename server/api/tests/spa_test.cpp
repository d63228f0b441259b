#include <gtest/gtest.h>

#include "kuv/api/routes.hpp"

using namespace kuv::api;

TEST(Spa, ServesEmbeddedFilesAndTheStartPageForEverythingElse) {
    auto index = serve_spa("/");
    EXPECT_EQ(index.status, kuv::http::Status::ok);
    EXPECT_EQ(index.headers["content-type"], "text/html");
    EXPECT_NE(index.whole_body().find("id=\"app\""), std::string::npos);
    for (const char* path : {"//", "/index.html", "/settings", "/nowhere/deep", "/ASSETS/x.JS"}) {
        auto r = serve_spa(path);
        EXPECT_EQ(r.whole_body(), index.whole_body()) << path;
        EXPECT_EQ(r.headers["content-type"], "text/html") << path;
    }
}

TEST(Spa, AnswersShareTheFilesTheProgramHoldsInsteadOfCopyingThem) {
    // A peer that never takes its answers must not make the server hold a copy per answer.
    auto first = serve_spa("/");
    auto second = serve_spa("/settings");
    ASSERT_TRUE(first.shared && second.shared);
    EXPECT_TRUE(first.body.empty());
    EXPECT_EQ(first.whole_body().data(), second.whole_body().data());
}

TEST(Spa, MimeTypesByExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"a/b.css", "text/css"},
        {"x.JS", "text/javascript"},
        {"index.html", "text/html"},
        {"f.png", "image/png"},
        {"LICENSE", "application/octet-stream"},
        {".hidden", "application/octet-stream"},
        {"a/..", "application/octet-stream"},
        {"x.unknownext", "application/octet-stream"},
    };
    for (auto [name, type] : cases) EXPECT_EQ(mime_type_for(name), type) << name;
}

TEST(Spa, UnknownDiscoveryDocumentsAreAbsent) {
    for (const char* path : {"/.well-known/openid-configuration", "/.well-known/x/y",
                             "/.well-known/oauth-protected-resource/mcp"}) {
        auto r = serve_spa(path);
        EXPECT_EQ(r.status, kuv::http::Status::not_found) << path;
        EXPECT_TRUE(r.body.empty()) << path;
    }
    EXPECT_EQ(serve_spa("/.well-knownish").status, kuv::http::Status::ok);
}
