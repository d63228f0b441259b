/*
 * Runs argument lists through parse_cli inside the test process and checks which alternative of
 * the Cli variant comes back: ServeArgs, OpenapiCommand or CliExit. Each list passes through
 * parse_with_output, which adds the program name and captures what the parser prints; parse drops
 * that text for tests that need only the result. A refusal and a help request both arrive as
 * CliExit, so the tests tell them apart by its status, zero for help and nonzero for a usage
 * error. The tests share no state, and no server is started.
 */
#include "main/cli.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace kuv::server;

namespace {

struct Parsed {
    Cli cli;
    std::string out;
};

// Takes the list by value, so adding the program name leaves the caller's list alone and a table
// row can be parsed again. The strings themselves are not copied and must outlive the call.
Parsed parse_with_output(std::vector<const char*> args) {
    // The parser gets a normal argv: {"serve"} becomes {"kuv-server", "serve"} with argc 2.
    args.insert(args.begin(), "kuv-server");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Cli cli = parse_cli(static_cast<int>(args.size()), args.data());
    // Both captures must end before the next parse, because googletest allows one capture per
    // stream at a time. The stderr text is read only to end its capture and is then dropped.
    std::string out = ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    return {std::move(cli), std::move(out)};
}

Cli parse(std::vector<const char*> args) {
    return parse_with_output(std::move(args)).cli;
}

}  // namespace

TEST(Cli, ServeDefaultsAndEveryOption) {
    auto d = parse({"serve"});
    ASSERT_TRUE(std::holds_alternative<ServeArgs>(d));
    EXPECT_EQ(std::get<ServeArgs>(d).bind, "0.0.0.0:3000");
    EXPECT_FALSE(std::get<ServeArgs>(d).port);
    EXPECT_TRUE(std::get<ServeArgs>(d).trusted_proxies.empty());

    // Trusted proxies are given in both spellings, repeated and comma-separated, and must come out
    // as one flat list in command-line order.
    auto all = parse({"serve", "--bind", "127.0.0.1:9", "--db", "x.db", "--blobs", "b",
                      "--open-registration", "--port", "0", "--public-url", "http://h/",
                      "--legacy-device-tokens", "--trusted-proxy", "127.0.0.1",
                      "--trusted-proxy=10.0.0.0/8,::1", "--trusted-proxy", "fd00::/8"});
    ASSERT_TRUE(std::holds_alternative<ServeArgs>(all));
    const auto& a = std::get<ServeArgs>(all);
    EXPECT_EQ(a.bind, "127.0.0.1:9");
    EXPECT_EQ(a.db, "x.db");
    EXPECT_EQ(a.blobs, "b");
    EXPECT_TRUE(a.open_registration);
    // The port is optional, so an explicit 0 differs from the unset port of the defaults above; an
    // empty optional would fail this comparison.
    EXPECT_EQ(a.port, 0);
    EXPECT_EQ(a.public_url, "http://h/");
    EXPECT_TRUE(a.legacy_device_tokens);
    EXPECT_EQ(a.trusted_proxies,
              (std::vector<std::string>{"127.0.0.1", "10.0.0.0/8", "::1", "fd00::/8"}));
    EXPECT_TRUE(std::holds_alternative<OpenapiCommand>(parse({"openapi"})));
}

TEST(Cli, UsageErrorsFailAndHelpSucceeds) {
    // The rows cover missing, out-of-range, repeated and unknown arguments. A /33 prefix is
    // refused because IPv4 has 32 bits, and one host name in a proxy list refuses the whole list.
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
        {{"serve", "--trusted-proxy"}, false},
        {{"serve", "--trusted-proxy", "10.0.0.0/33"}, false},
        {{"serve", "--trusted-proxy", "127.0.0.1,proxy.example"}, false},
        {{"--help"}, true},
        {{"serve", "--help"}, true},
        {{"help"}, true},
        {{"--version"}, true},
    };
    for (const auto& c : cases) {
        auto r = parse(c.args);
        ASSERT_TRUE(std::holds_alternative<CliExit>(r)) << (c.args.empty() ? "" : c.args[0]);
        // Compares success rather than an exact status, so any nonzero code counts as a usage
        // error.
        EXPECT_EQ(std::get<CliExit>(r).status == 0, c.ok) << (c.args.empty() ? "" : c.args[0]);
    }
}

// The port is decimal digits only, read as decimal whatever zeros lead; anything else (signs,
// white space, octal or hexadecimal forms, other digits) is a usage error.
TEST(Cli, PortIsADecimalNumberUpTo65535) {
    // Several rows would pass a careless conversion: 65536 cut to 16 bits is 0, 044000 read as
    // octal is 18432, and twenty nines overflow 64 bits. The long row ending in 80 shows that
    // length alone is no reason to refuse.
    struct Case {
        const char* text;
        std::optional<std::uint16_t> port;  // none: refused
    } cases[] = {
        {"0", 0},
        {"8080", 8080},
        {"65535", 65535},
        {"08080", 8080},
        {"044000", 44000},
        {"0000000000000000000080", 80},
        {"0x4800", std::nullopt},
        {"0X10", std::nullopt},
        {"0o17", std::nullopt},
        {"0b101", std::nullopt},
        {" 18467", std::nullopt},
        {"18467 ", std::nullopt},
        {"\t80", std::nullopt},
        {"+80", std::nullopt},
        {"-0", std::nullopt},
        {"65536", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"8e3", std::nullopt},
        {"80.0", std::nullopt},
        {"1_000", std::nullopt},
        {"\xD9\xA3", std::nullopt},  // ARABIC-INDIC DIGIT THREE
    };
    for (const auto& c : cases) {
        // Each text is tried as a separate argument and joined with "=", since both forms must
        // obey the same rule. With the empty text, the joined form is a bare "--port=".
        for (bool joined : {false, true}) {
            // The argument list keeps only a pointer into this string, so it needs a name that
            // lives through the parse.
            std::string option = std::string("--port=") + c.text;
            auto r = joined ? parse({"serve", option.c_str()}) : parse({"serve", "--port", c.text});
            if (c.port) {
                ASSERT_TRUE(std::holds_alternative<ServeArgs>(r)) << "'" << c.text << "'";
                EXPECT_EQ(std::get<ServeArgs>(r).port, c.port) << "'" << c.text << "'";
            } else {
                ASSERT_TRUE(std::holds_alternative<CliExit>(r)) << "'" << c.text << "'";
                EXPECT_NE(std::get<CliExit>(r).status, 0) << "'" << c.text << "'";
            }
        }
    }
}

// Even "=true" and an empty value after "=" are refused, so "=false" can never be mistaken for
// switching a flag on. Giving a flag twice is refused too.
TEST(Cli, FlagsTakeNoValue) {
    for (const char* arg :
         {"--legacy-device-tokens=false", "--legacy-device-tokens=true", "--legacy-device-tokens=1",
          "--legacy-device-tokens=0", "--legacy-device-tokens=", "--open-registration=false",
          "--open-registration=true", "--open-registration=yes", "--open-registration="}) {
        auto r = parse({"serve", arg});
        ASSERT_TRUE(std::holds_alternative<CliExit>(r)) << arg;
        EXPECT_NE(std::get<CliExit>(r).status, 0) << arg;
    }
    for (const char* flag : {"--legacy-device-tokens", "--open-registration"}) {
        auto twice = parse({"serve", flag, flag});
        ASSERT_TRUE(std::holds_alternative<CliExit>(twice)) << flag;
        EXPECT_NE(std::get<CliExit>(twice).status, 0) << flag;
    }
    // A value that merely looks like a flag given a value belongs to its option.
    auto db = parse({"serve", "--db=--open-registration=1"});
    ASSERT_TRUE(std::holds_alternative<ServeArgs>(db));
    EXPECT_EQ(std::get<ServeArgs>(db).db, "--open-registration=1");
    EXPECT_FALSE(std::get<ServeArgs>(db).open_registration);
}

// Pins text an operator relies on, then requires both ways of asking for help to print identical
// output. The text searches also keep two empty outputs from passing as equal.
TEST(Cli, HelpSubcommandPrintsTheMainHelpOrASubcommandsHelp) {
    auto main_help = parse_with_output({"--help"});
    ASSERT_TRUE(std::holds_alternative<CliExit>(main_help.cli));
    EXPECT_NE(main_help.out.find("Run the HTTP + MCP server"), std::string::npos) << main_help.out;
    EXPECT_NE(main_help.out.find("Dump the OpenAPI spec to stdout"), std::string::npos)
        << main_help.out;

    auto help = parse_with_output({"help"});
    ASSERT_TRUE(std::holds_alternative<CliExit>(help.cli));
    EXPECT_EQ(std::get<CliExit>(help.cli).status, 0);
    EXPECT_EQ(help.out, main_help.out);

    auto serve_help = parse_with_output({"serve", "--help"});
    auto help_serve = parse_with_output({"help", "serve"});
    ASSERT_TRUE(std::holds_alternative<CliExit>(help_serve.cli));
    EXPECT_EQ(std::get<CliExit>(help_serve.cli).status, 0);
    EXPECT_NE(help_serve.out.find("--legacy-device-tokens"), std::string::npos) << help_serve.out;
    // The default bind reaches every interface, which an operator must be able to read here.
    EXPECT_NE(help_serve.out.find("Default 0.0.0.0:3000, every interface"), std::string::npos)
        << help_serve.out;
    EXPECT_NE(help_serve.out.find("--trusted-proxy"), std::string::npos) << help_serve.out;
    EXPECT_EQ(help_serve.out, serve_help.out);
}
