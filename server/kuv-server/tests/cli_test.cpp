#include "main/cli.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace kuv::server;

namespace {

Cli parse(std::vector<const char*> args) {
    args.insert(args.begin(), "kuv-server");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Cli cli = parse_cli(static_cast<int>(args.size()), args.data());
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    return cli;
}

}  // namespace

TEST(Cli, ServeDefaultsAndEveryOption) {
    auto d = parse({"serve"});
    ASSERT_TRUE(std::holds_alternative<ServeArgs>(d));
    EXPECT_EQ(std::get<ServeArgs>(d).bind, "0.0.0.0:3000");
    EXPECT_FALSE(std::get<ServeArgs>(d).port);

    auto all = parse({"serve", "--bind", "127.0.0.1:9", "--db", "x.db", "--blobs", "b",
                      "--open-registration", "--port", "0", "--public-url", "http://h/",
                      "--legacy-device-tokens"});
    ASSERT_TRUE(std::holds_alternative<ServeArgs>(all));
    const auto& a = std::get<ServeArgs>(all);
    EXPECT_EQ(a.bind, "127.0.0.1:9");
    EXPECT_EQ(a.db, "x.db");
    EXPECT_EQ(a.blobs, "b");
    EXPECT_TRUE(a.open_registration);
    EXPECT_EQ(a.port, 0);
    EXPECT_EQ(a.public_url, "http://h/");
    EXPECT_TRUE(a.legacy_device_tokens);
    EXPECT_TRUE(std::holds_alternative<OpenapiCommand>(parse({"openapi"})));
}

TEST(Cli, UsageErrorsFailAndHelpSucceeds) {
    struct Case {
        std::vector<const char*> args;
        bool ok;
    } cases[] = {
        {{}, false},
        {{"serve", "--port", "70000"}, false},
        {{"serve", "--port", "abc"}, false},
        {{"serve", "--port", "-1"}, false},
        {{"serve", "--bind"}, false},
        {{"serve", "--bind", "a", "--bind", "b"}, false},
        {{"serve", "-b", "x"}, false},
        {{"nothing"}, false},
        {{"--bind", "x"}, false},
        {{"--help"}, true},
        {{"serve", "--help"}, true},
        {{"help"}, true},
        {{"--version"}, true},
    };
    for (const auto& c : cases) {
        auto r = parse(c.args);
        ASSERT_TRUE(std::holds_alternative<CliExit>(r)) << (c.args.empty() ? "" : c.args[0]);
        EXPECT_EQ(std::get<CliExit>(r).status == 0, c.ok) << (c.args.empty() ? "" : c.args[0]);
    }
}
