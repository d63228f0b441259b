// The baseline for GET "/health": the bare Beast server of the route floors writing the same
// bytes kuv-server sends for "/health" (404 for any other target).
//
// Usage: bench_health_bare <address> <port>   (port 0 picks a free one)
// Prints the bound port on stdout once it accepts connections.
#include <cstdio>

#include "bare_http.hpp"

namespace {

constexpr const char* kHealthBody = R"({"status":"ok","schema_version":13})";

void answer(const kuv::bench::bare::Request& req, kuv::bench::bare::Response& res) {
    namespace http = kuv::bench::bare::http;
    if (req.method() == http::verb::get && req.target() == "/health") {
        res.result(http::status::ok);
        res.set(http::field::content_type, "application/json");
        res.body() = kHealthBody;
    } else {
        res.result(http::status::not_found);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <address> <port>\n", argv[0]);
        return 2;
    }
    return kuv::bench::bare::run("bench_health_bare", argv[1], argv[2], answer);
}
