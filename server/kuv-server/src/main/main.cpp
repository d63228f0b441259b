// kuv-server: `serve` runs the server, `openapi` prints the API document.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "kuv/api/openapi.hpp"
#include "kuv/platform/log.hpp"
#include "main/cli.hpp"
#include "main/serve.hpp"

namespace {

// Reports to standard error, apart from anything already written to standard output, and gives
// main its exit status of 1.
int fail(const std::string& message) {
    std::cerr << "Error: " << message << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const char* no_color = std::getenv("NO_COLOR");
    const char* directives = std::getenv("KUV_LOG");
    // An unset KUV_LOG counts as empty text, and NO_COLOR turns colour off only when set to
    // something non-empty.
    if (!kuv::platform::install_log(directives ? directives : "", !(no_color && *no_color))) {
        std::fputs("Unable to install global subscriber\n", stderr);
        return 1;
    }
    auto cli = kuv::server::parse_cli(argc, argv);
    if (auto* exit = std::get_if<kuv::server::CliExit>(&cli)) return exit->status;
    if (std::holds_alternative<kuv::server::OpenapiCommand>(cli)) {
        std::cout << kuv::api::ApiDoc::openapi().dump(2) << "\n";
        // Flushed before the test, since a full disk or closed pipe may show only when the buffer
        // is written out.
        std::cout.flush();
        return std::cout ? 0 : fail("cannot write the document to standard output");
    }
    // The other two alternatives have returned by now, so std::get cannot throw.
    auto served = kuv::server::serve(std::get<kuv::server::ServeArgs>(std::move(cli)));
    if (!served) return fail(served.error());
    return 0;
}
