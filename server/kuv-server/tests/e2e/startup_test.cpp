// The program as a client and an operator see it: first start, second start, the router's
// matching rules, body limit, HTTP/2, the OpenAPI command, the limits of KUV_LIMITS and start-up
// failures.
#include <gtest/gtest.h>

#include <fstream>

#include "board_rows.hpp"
#include "live_server.hpp"

using namespace kuv::testing;
namespace fs = std::filesystem;

// Runs the real server binary in throwaway data directories and checks what it answers over HTTP,
// prints to its log and leaves on disk. Tests of a running server go through LiveServer, while
// those of one-shot commands and failed starts call the binary through run_capture and look at
// exit code and output. Where a start is meant to fail, a fresh data home shows how far it got,
// since the kuv directory inside it exists or does not. The first test must end one server's scope
// before it starts the next on the same home. Several expectations spell out schema version 13, so
// a new migration means changing each of them.
TEST(Startup, FirstStartCreatesTheDataDirectoryAndBootstrapsOnce) {
    fs::path home = new_data_home();
    {
        LiveServer server({}, home);
        fs::path dir = server.data_dir();
        for (const char* f :
             {"kuv.db", "server_key.pem", "oauth_signing_key.pem", "identity.key", ".bootstrapped"})
            EXPECT_TRUE(fs::is_regular_file(dir / f)) << f;
        EXPECT_TRUE(fs::is_directory(dir / "blobs"));
        // The size is in raw bytes, so a hex or base64 form of the key would fail here.
        EXPECT_EQ(fs::file_size(dir / "identity.key"), 32u);
        // The marker names the local identity, the one the server's secret is served to.
        std::ifstream marker(dir / ".bootstrapped");
        // The file is read whole and untrimmed. The 36 characters expected next are the length of
        // a hyphenated UUID, so a trailing newline would make 37 and also break the lookup by id.
        std::string local(std::istreambuf_iterator<char>(marker), {});
        EXPECT_EQ(local.size(), 36u);
        EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM identities WHERE id = '" + local + "'"),
                  1);
        EXPECT_EQ(sql_count(server, "SELECT COUNT(*) FROM devices"), 1);
        // The count above found one device in all, so this query asks whether that same row meets
        // both conditions, not whether some other row does.
        EXPECT_EQ(
            sql_count(server, "SELECT COUNT(*) FROM devices WHERE pub_key_x25519 = '" +
                                  std::string(64, '0') + "' AND length(pub_key_ed25519) = 64"),
            1);
        // The default name is built from the id: an id starting with 1b4e28ba gives user-1b4e28ba.
        EXPECT_EQ(sql_count(server,
                            "SELECT COUNT(*) FROM identities WHERE friendly_name = 'user-' || "
                            "substr(id, 1, 8) AND length(public_key_x25519) = 32"),
                  1);
        // The inner join drops a board whose identity_id matches no identity, so the count also
        // proves that the first board has an owner.
        EXPECT_EQ(sql_count(server,
                            "SELECT COUNT(*) FROM boards b JOIN identities i ON i.id = "
                            "b.identity_id WHERE b.name = 'Notes' AND b.position = 0 AND "
                            "b.board_kind = 'regular'"),
                  1);
        std::string log = server.log();
        EXPECT_NE(log.find("migrations applied from=0 to=13"), std::string::npos) << log;
        EXPECT_NE(log.find("bootstrap: local device registered identity_id="), std::string::npos);
        EXPECT_NE(log.find("kuv-server listening addr=127.0.0.1:"), std::string::npos);
    }
    // Declared outside the blocks because it must outlive the first server and be compared after
    // the second start.
    std::string key_before;
    {
        std::ifstream in(home / "kuv" / "server_key.pem");
        key_before.assign(std::istreambuf_iterator<char>(in), {});
    }
    {
        LiveServer again({}, home);
        std::string log = again.log();
        EXPECT_NE(log.find("schema up to date version=13"), std::string::npos) << log;
        // The whole prefix is searched for, so any bootstrap message on the second start fails the
        // test, not just the one about the device.
        EXPECT_EQ(log.find("bootstrap:"), std::string::npos);
        EXPECT_EQ(sql_count(again, "SELECT COUNT(*) FROM identities"), 1);
        std::ifstream in(home / "kuv" / "server_key.pem");
        // Equal bytes show that the second start loaded the key and did not make a new one.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), key_before);
    }
    fs::remove_all(home);
}

TEST(Startup, HealthAnswersTheSchemaVersion) {
    LiveServer server;
    auto r = server.get("/health");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "application/json");
    // The body is compared as text, which fixes the member order and the absence of spaces as well
    // as the values.
    EXPECT_EQ(r.body, R"({"status":"ok","schema_version":13})");
}

TEST(Startup, RouterMatchingRules) {
    LiveServer server;
    // The rows show three outcomes. A known path with a wrong method gets 405, a path that matches
    // nothing gets the HTML page with 200 whatever the method, and a missing file under
    // /swagger-ui/ gets 404. Matching is exact: /health/ and /HEALTH are not /health and so get
    // the page.
    struct Case {
        const char* method;
        const char* path;
        int status;
        const char* content_type;  // "" when not checked
        const char* allow;         // "" when not checked
    } cases[] = {
        {"GET", "/health", 200, "application/json", ""},
        {"HEAD", "/health", 200, "application/json", ""},
        {"POST", "/health", 405, "", "GET, HEAD"},
        {"OPTIONS", "/health", 405, "", ""},
        {"DELETE", "/ws", 405, "", ""},
        {"GET", "/health/", 200, "text/html", ""},
        {"GET", "/HEALTH", 200, "text/html", ""},
        {"GET", "/", 200, "text/html", ""},
        {"GET", "//", 200, "text/html", ""},
        {"GET", "/settings", 200, "text/html", ""},
        {"POST", "/nowhere", 200, "text/html", ""},
        {"OPTIONS", "/nowhere", 200, "text/html", ""},
        {"GET", "/index.html?x=1", 200, "text/html", ""},
        {"GET", "/swagger-ui", 303, "", ""},
        {"GET", "/swagger-ui/", 200, "text/html", ""},
        {"GET", "/swagger-ui/swagger-ui.css", 200, "text/css", ""},
        {"GET", "/swagger-ui/no-such-file.js", 404, "", ""},
        {"GET", "/api-docs/openapi.json", 200, "application/json", ""},
        {"GET", "/ws", 400, "", ""},
    };
    for (const auto& c : cases) {
        auto r = server.request(c.method, c.path);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
        // Reads the first character: an empty string starts with its terminating zero, which skips
        // the check.
        if (*c.content_type)
            EXPECT_EQ(r.header("content-type"), c.content_type) << c.method << " " << c.path;
        if (*c.allow) EXPECT_EQ(r.header("allow"), c.allow) << c.method << " " << c.path;
        if (std::string_view(c.method) == "HEAD") EXPECT_TRUE(r.body.empty());
    }
    EXPECT_EQ(server.get("/swagger-ui").header("location"), "/swagger-ui/");
    // Two requests must give identical bytes, so the document may not contain anything that
    // changes from one answer to the next.
    EXPECT_EQ(server.get("/api-docs/openapi.json").body, server.get("/api-docs/openapi.json").body);
    EXPECT_EQ(server.get("/settings").body, server.get("/").body);
}

TEST(Startup, BodiesOverTwoMebibytesAreRefusedBeforeRouting) {
    LiveServer server;
    // One byte over 2 * 1024 * 1024 = 2097152. A POST to this unknown path would otherwise get
    // 200, so the 413 can come from nothing but the size.
    auto over = server.request("POST", "/nowhere", std::string(2'097'153, 'x'));
    EXPECT_EQ(over.status, 413);
    // Exactly at the limit is still accepted.
    auto at = server.request("POST", "/nowhere", std::string(2'097'152, 'x'));
    EXPECT_EQ(at.status, 200);
}

TEST(Startup, Http2PriorKnowledgeGetsTheSameAnswers) {
    LiveServer server;
    for (const char* path : {"/health", "/settings", "/swagger-ui", "/api-docs/openapi.json"}) {
        int rc = 0;
        // The -w format appends a line such as "200 2" after the body. Redirects are not followed,
        // so /swagger-ui is compared as the redirect itself.
        std::string h2 =
            run_capture("curl -s --http2-prior-knowledge -w '\\n%{http_code} %{http_version}' " +
                            server.base_url() + path,
                        &rc);
        ASSERT_EQ(rc, 0) << path;
        auto h1 = server.get(path);
        // Searched from the end because the body may hold newlines of its own.
        auto nl = h2.rfind('\n');
        EXPECT_EQ(h2.substr(0, nl), h1.body) << path;
        EXPECT_EQ(h2.substr(nl + 1), std::to_string(h1.status) + " 2") << path;
    }
}

TEST(Startup, OpenapiPrintsIndentedJsonAndANewline) {
    int rc = 0;
    // Run from the root directory here and from the test's own directory below; equal output shows
    // that the command does not depend on where it is started.
    std::string out = run_capture("cd / && " + server_binary() + " openapi", &rc);
    EXPECT_EQ(rc, 0);
    // Must stop the test, since back() on an empty string is undefined.
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    EXPECT_TRUE(out.starts_with("{\n  \"openapi\": \"3.0.3\""));
    auto doc = nlohmann::json::parse(out);
    EXPECT_EQ(doc["info"]["title"], "kuv API");
    EXPECT_EQ(run_capture(server_binary() + " openapi"), out);
}

TEST(Startup, BadBindAddressFailsBeforeAnythingIsWritten) {
    fs::path home = new_data_home();
    int rc = 0;
    // Standard error is merged into the captured output, and the exact comparison below then
    // allows no other line on either stream.
    std::string err = run_capture("XDG_DATA_HOME=" + home.string() + " " + server_binary() +
                                      " serve --bind localhost:3000 2>&1",
                                  &rc);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(err, "Error: invalid socket address syntax\n");
    EXPECT_FALSE(fs::exists(home / "kuv"));
    rc = 0;
    // 70000 does not fit a 16-bit port, whose highest value is 65535.
    run_capture(server_binary() + " serve --port 70000 2>&1", &rc);
    EXPECT_NE(rc, 0);
    run_capture(server_binary() + " 2>&1", &rc);
    EXPECT_NE(rc, 0);
    fs::remove_all(home);
}

// "listening" is said only once the listener listens: a port another server holds stops start-up
// without it.
TEST(Startup, APortInUseStopsStartUpWithoutSayingListening) {
    LiveServer holder;
    // A home of its own leaves the port as the one thing the two servers compete for.
    fs::path home = new_data_home();
    int rc = 0;
    std::string out = run_capture(
        "XDG_DATA_HOME=" + home.string() + " KUV_LOG=info NO_COLOR=1 " + server_binary() +
            " serve --bind 127.0.0.1:" + std::to_string(holder.port()) + " 2>&1",
        &rc);
    EXPECT_EQ(rc, 1) << out;
    // Start-up got that far: the database and the keys were made.
    EXPECT_NE(out.find("migrations applied from=0 to=13"), std::string::npos) << out;
    // The error has to be the last thing printed, after the migration line.
    EXPECT_TRUE(out.ends_with("Error: Address already in use\n")) << out;
    EXPECT_EQ(out.find("listening"), std::string::npos) << out;
    fs::remove_all(home);
}

TEST(Startup, LimitsSetByTheEnvironmentAreSaidOrRefused) {
    // The report follows neither the order nor the spacing of the variable: body_rate comes first,
    // and the blank before mcp_idle_s is accepted. idle_ms was set too but is not named between
    // them.
    LiveServer server({}, {}, std::nullopt,
                      {"KUV_LIMITS=idle_ms=120000, mcp_idle_s=60,body_rate=0"});
    EXPECT_NE(server.log().find("limits differ from their defaults via KUV_LIMITS: body_rate=0 "
                                "(default 4096), mcp_idle_s=60 (default 300)"),
              std::string::npos)
        << server.log();

    fs::path home = new_data_home();
    int rc = 0;
    // Zero is judged limit by limit: body_rate took it above, unused_clients refuses it.
    std::string err =
        run_capture("XDG_DATA_HOME=" + home.string() + " KUV_LIMITS=unused_clients=0 " +
                        server_binary() + " serve --port 0 2>&1",
                    &rc);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(err,
              "Error: KUV_LIMITS: unused_clients=0: 0 would lift a bound that has no such "
              "setting\n");
    // The refusal comes before the data directory is made.
    EXPECT_FALSE(fs::exists(home / "kuv"));
    fs::remove_all(home);
}
