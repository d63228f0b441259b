#include "main/cli.hpp"

#include <CLI/CLI.hpp>

#include <iostream>

namespace kuv::server {
namespace {

constexpr const char* kLegacyLongHelp =
    "Accept legacy device JWTs in addition to OAuth access tokens.\n\n"
    "Phase C5 migration flag: set this while clients are being migrated to OAuth. A warning is "
    "logged for every legacy token used. Once warnings stop, remove this flag (and eventually the "
    "device-JWT code path).\n\n"
    "Default: off. New deployments should NOT set this flag.";

}  // namespace

Cli parse_cli(int argc, const char* const* argv) {
    CLI::App app{"", "kuv-server"};
    app.set_version_flag("-V,--version", "kuv-server 0.1.0");
    app.require_subcommand(1);

    ServeArgs args;
    std::string port_text;
    auto* serve = app.add_subcommand("serve", "Run the HTTP + MCP server");
    serve->add_option("--bind", args.bind, "Address to bind (host:port)")
        ->option_text("BIND")
        ->default_str("0.0.0.0:3000");
    serve->add_option("--db", args.db, "Explicit path to the SQLite database file")
        ->option_text("DB");
    serve->add_option("--blobs", args.blobs, "Explicit path to the blobs directory")
        ->option_text("BLOBS");
    serve->add_flag("--open-registration", args.open_registration,
                    "Allow anyone to create an account without an invite token");
    serve
        ->add_option("--port", args.port,
                     "Port shorthand (overrides --bind port). Kept for compatibility with old "
                     "kuv serve --port")
        ->option_text("PORT")
        ->check(CLI::Range(0, 65535));
    serve
        ->add_option("--public-url", args.public_url,
                     "Public base URL of this server (used in OAuth metadata). Defaults to "
                     "http://<bind>")
        ->option_text("PUBLIC_URL");
    serve->add_flag("--legacy-device-tokens", args.legacy_device_tokens, kLegacyLongHelp);
    for (auto* opt : serve->get_options()) opt->multi_option_policy(CLI::MultiOptionPolicy::Throw);

    app.add_subcommand("openapi", "Dump the OpenAPI spec to stdout");
    auto* help =
        app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
    std::vector<std::string> help_topics;
    help->add_option("subcommand", help_topics);

    if (argc <= 1) {
        std::cout << app.help();
        return CliExit{2};
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return CliExit{app.exit(e)};
    }
    if (help->parsed()) {
        if (!help_topics.empty()) {
            for (auto* sub : app.get_subcommands({}))
                if (sub->get_name() == help_topics.front()) {
                    std::cout << sub->help();
                    return CliExit{0};
                }
        }
        std::cout << app.help();
        return CliExit{0};
    }
    if (serve->parsed()) return args;
    return OpenapiCommand{};
}

}  // namespace kuv::server
