/*
 * Turns the command line into one of three results: the options of serve, the request for the
 * OpenAPI dump, or an exit status whose text is already printed. A pass over the raw arguments
 * first refuses values on plain flags; the parser then runs the validators, which check a text and
 * may rewrite it before it is converted. Both passes fail by throwing the parser's own exceptions,
 * so one handler prints the message and picks the status. The help subcommand is answered here,
 * after a successful parse.
 */
#include "main/cli.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <iostream>
#include <string_view>

#include "kuv/http/forwarded.hpp"

namespace kuv::server {
namespace {

constexpr const char* kLegacyLongHelp =
    "Accept legacy device JWTs in addition to OAuth access tokens.\n\n"
    "Phase C5 migration flag: set this while clients are being migrated to OAuth. A warning is "
    "logged for every legacy token used. Once warnings stop, remove this flag (and eventually the "
    "device-JWT code path).\n\n"
    "Default: off. New deployments should NOT set this flag.";

// A port is decimal digits only: no sign, no white space, no octal or hexadecimal prefix (which
// the parser's own integer reading would honour). The text is rewritten canonically, so what the
// parser converts afterwards is plain decimal.
CLI::Validator decimal_port() {
    // The validator gets the text by reference and reports through its result: an empty string
    // accepts, anything else is the error shown. The empty description keeps it from adding words
    // to the option's help.
    return CLI::Validator(
        [](std::string& text) -> std::string {
            bool digits = !text.empty() &&
                          std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
            std::uint16_t value = 0;
            if (digits) {
                // Reading into sixteen bits fails above 65535, and the end check refuses
                // leftovers: "8080" passes, "65536" is out of range, and "+80" never gets this
                // far.
                auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
                digits = ec == std::errc() && end == text.data() + text.size();
            }
            if (!digits) return "a port is a decimal number from 0 to 65535, not '" + text + "'";
            // Leading zeros go here: "010" becomes "10", where a reading that honours the octal
            // prefix would make it 8.
            text = std::to_string(value);
            return {};
        },
        "");
}

constexpr const char* kTrustedProxyHelp =
    "A reverse proxy in front of this server (an address, or a network as address/prefix "
    "length) whose forwarded client address is believed: behind it each client counts as the "
    "right-most address of Forwarded or X-Forwarded-For that is not a trusted proxy. Repeat the "
    "option or separate entries by commas. Default: none; every client is the connection's peer.";

CLI::Validator trusted_proxy_entry() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            // The entry is added to a throwaway list just to learn whether it is well formed; the
            // arguments keep the text itself.
            auto added = http::TrustedProxies().add(text);
            return added ? std::string() : added.error();
        },
        "");
}

// The parser accepts "--flag=value" and lets the value switch a flag off; these flags take none.
void refuse_flag_values(int argc, const char* const* argv,
                        std::initializer_list<std::string_view> flags) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // What follows a bare "--" is positional, so text there that looks like a flag is none.
        if (arg == "--") return;
        // Only a flag with '=' right behind it matches: "--open-registration=false" is refused,
        // while a longer option that merely begins with the same letters goes on to the parser.
        for (std::string_view flag : flags)
            if (arg.starts_with(flag) && arg.size() > flag.size() && arg[flag.size()] == '=')
                throw CLI::ArgumentMismatch::FlagOverride(std::string(flag));
    }
}

}  // namespace

Cli parse_cli(int argc, const char* const* argv) {
    CLI::App app{"", "kuv-server"};
    app.set_version_flag("-V,--version", "kuv-server 0.1.0");
    // A parse without a subcommand fails, which is why the last return can take openapi for
    // granted once help and serve are ruled out.
    app.require_subcommand(1);

    ServeArgs args;
    std::string port_text;
    auto* serve = app.add_subcommand("serve", "Run the HTTP + MCP server");
    serve
        ->add_option("--bind", args.bind,
                     "Address to bind (host:port). Default 0.0.0.0:3000, every interface; "
                     "127.0.0.1:3000 for this machine only")
        ->option_text("BIND")
        ->default_str("0.0.0.0:3000");
    serve->add_option("--db", args.db, "Explicit path to the SQLite database file")
        ->option_text("DB");
    serve->add_option("--blobs", args.blobs, "Explicit path to the blobs directory")
        ->option_text("BLOBS");
    serve->add_flag("--open-registration", args.open_registration,
                    "Allow anyone to create an account without an invite token");
    // The port stays unset when the option is absent, so a caller can tell that from a given port,
    // 0 included. The transform must run before conversion, hence it rewrites the text and not the
    // number.
    serve
        ->add_option("--port", args.port,
                     "Port shorthand (overrides --bind port). Kept for compatibility with old "
                     "kuv serve --port")
        ->option_text("PORT")
        ->transform(decimal_port());
    serve
        ->add_option("--public-url", args.public_url,
                     "Public base URL of this server (used in OAuth metadata). Defaults to "
                     "http://<bind>")
        ->option_text("PUBLIC_URL");
    serve->add_flag("--legacy-device-tokens", args.legacy_device_tokens, kLegacyLongHelp);
    // A second --db or --port becomes a usage error instead of a silent choice between the two
    // values.
    for (auto* opt : serve->get_options()) opt->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    // Added after the rule above: this one may be given many times.
    serve->add_option("--trusted-proxy", args.trusted_proxies, kTrustedProxyHelp)
        ->option_text("PROXY")
        ->delimiter(',')
        ->check(trusted_proxy_entry());

    app.add_subcommand("openapi", "Dump the OpenAPI spec to stdout");
    auto* help =
        app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
    std::vector<std::string> help_topics;
    help->add_option("subcommand", help_topics);

    // Handled before parsing, which would complain about the missing subcommand instead of showing
    // the help. The status is still that of a usage error.
    if (argc <= 1) {
        std::cout << app.help();
        return CliExit{2};
    }
    try {
        // Has to run before the parser, which would accept the value, and inside the try block, so
        // that its exception is printed like the others.
        refuse_flag_values(argc, argv, {"--open-registration", "--legacy-device-tokens"});
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version requests arrive here too, because the parser throws for them; exit
        // prints their text and returns 0, and returns a nonzero status for real errors.
        return CliExit{app.exit(e)};
    }
    if (help->parsed()) {
        // The root's own help() would describe the parsed subcommand, here "help" itself.
        if (!help_topics.empty()) {
            // The empty filter lists every subcommand, not just the parsed ones. Only the first
            // topic counts, and a name that matches nothing falls through to the root's help,
            // still with status 0.
            for (auto* sub : app.get_subcommands({}))
                if (sub->get_name() == help_topics.front()) {
                    std::cout << sub->help(app.get_name());
                    return CliExit{0};
                }
        }
        std::cout << app.get_formatter()->make_help(&app, app.get_name(),
                                                    CLI::AppFormatMode::Normal);
        return CliExit{0};
    }
    if (serve->parsed()) return args;
    return OpenapiCommand{};
}

}  // namespace kuv::server
