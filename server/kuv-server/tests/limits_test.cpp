// KUV_LIMITS read from the rows of the limits table, what the program passes down from them, and
// the README's section on limits, which must say what the rows say.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "main/limits_setting.hpp"

namespace {

using kuv::platform::kDefaultLimits;
using kuv::platform::Limits;
using kuv::server::parse_limits;

Limits with(std::uint64_t Limits::*member, std::uint64_t value, Limits limits = kDefaultLimits) {
    limits.*member = value;
    return limits;
}

TEST(Limits, TextsThatSetLimits) {
    struct Case {
        std::string_view text;
        Limits expected;
    };
    const Case cases[] = {
        {"", kDefaultLimits},
        {" , ,", kDefaultLimits},
        {"head_ms=300", with(&Limits::head_ms, 300)},
        // Spaces around names and values, and empty items, are passed over.
        {" stall_ms = 2000 ,, body_rate=0,",
         with(&Limits::body_rate, 0, with(&Limits::stall_ms, 2000))},
        {"answer_rate=0", with(&Limits::answer_rate, 0)},
        {"unused_clients=1", with(&Limits::unused_clients, 1)},
        {"head_ms=86400000", with(&Limits::head_ms, 86'400'000)},
        // The default share and kept part, 16 and 8 MiB, take all of it.
        {"answer_memory=25165824", with(&Limits::answer_memory, 25'165'824)},
        {"answer_share=20000000,answer_kept=1000000,answer_memory=21000000",
         with(&Limits::answer_memory, 21'000'000,
              with(&Limits::answer_kept, 1'000'000, with(&Limits::answer_share, 20'000'000)))},
        // A small budget goes with a share, a kept part and a floor of its own.
        {"answer_memory=1000000,answer_share=200000,answer_kept=800000,answer_floor=200000",
         with(&Limits::answer_floor, 200'000,
              with(&Limits::answer_kept, 800'000,
                   with(&Limits::answer_share, 200'000, with(&Limits::answer_memory, 1'000'000))))},
        {"open_register_window_s=5", with(&Limits::open_register_window_s, 5)},
        {"mcp_sessions_per_identity=2", with(&Limits::mcp_sessions_per_identity, 2)},
        {"disk_room_ms=5", with(&Limits::disk_room_ms, 5)},
        // Rows joined by a relation are judged together, in either order, up to its edge.
        {"caller_share=1", with(&Limits::caller_share, 1)},
        {"link_miss_total=300,link_miss_addresses=301",
         with(&Limits::link_miss_addresses, 301, with(&Limits::link_miss_total, 300))},
        {"link_start_total=3000,link_start_window_s=300",
         with(&Limits::link_start_window_s, 300, with(&Limits::link_start_total, 3000))},
        {"link_start_window_s=1,link_start_total=10",
         with(&Limits::link_start_total, 10, with(&Limits::link_start_window_s, 1))},
        {"open_register_counters=160", with(&Limits::open_register_counters, 160)},
        {"register_network_share=2184", with(&Limits::register_network_share, 2184)},
        {"register_network_share=1,client_register_counters=16,open_register_per_address=65535",
         with(&Limits::open_register_per_address, 65'535,
              with(&Limits::client_register_counters, 16,
                   with(&Limits::register_network_share, 1)))},
    };
    for (const Case& c : cases) {
        auto limits = parse_limits(c.text);
        ASSERT_TRUE(limits) << c.text << ": " << limits.error();
        EXPECT_TRUE(*limits == c.expected) << c.text;
    }
}

TEST(Limits, TextsThatAreRefusedNameTheirItem) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    const Case cases[] = {
        {"nope=1", "KUV_LIMITS: unknown limit nope"},
        {"x=", "KUV_LIMITS: unknown limit x"},
        {"=5", "KUV_LIMITS: unknown limit "},
        {"head_ms=5,bogus=1", "KUV_LIMITS: unknown limit bogus"},
        {"HEAD_MS=5", "KUV_LIMITS: unknown limit HEAD_MS"},
        {"head_ms=", "KUV_LIMITS: head_ms=: not a whole number"},
        {"head_ms", "KUV_LIMITS: head_ms: not a whole number"},
        {"head_ms=1e3", "KUV_LIMITS: head_ms=1e3: not a whole number"},
        {"head_ms=-5", "KUV_LIMITS: head_ms=-5: not a whole number"},
        {"head_ms=+5", "KUV_LIMITS: head_ms=+5: not a whole number"},
        {"head_ms=0x10", "KUV_LIMITS: head_ms=0x10: not a whole number"},
        {"head_ms=3.5", "KUV_LIMITS: head_ms=3.5: not a whole number"},
        {"head_ms=12ms", "KUV_LIMITS: head_ms=12ms: not a whole number"},
        {"head_ms=1 000", "KUV_LIMITS: head_ms=1 000: not a whole number"},
        {"head_ms=5=6", "KUV_LIMITS: head_ms=5=6: not a whole number"},
        // Where 0 is not "no bound", it would lift the bound all the same: refused.
        {"stall_ms=0", "KUV_LIMITS: stall_ms=0: 0 would lift a bound that has no such setting"},
        {"unused_clients=0",
         "KUV_LIMITS: unused_clients=0: 0 would lift a bound that has no such setting"},
        {"answer_memory=0",
         "KUV_LIMITS: answer_memory=0: 0 would lift a bound that has no such setting"},
        {"mcp_queue=00", "KUV_LIMITS: mcp_queue=00: 0 would lift a bound that has no such setting"},
        {"head_ms=86400001", "KUV_LIMITS: head_ms=86400001: above the most, 86400000"},
        {"mcp_sessions=4294967296",
         "KUV_LIMITS: mcp_sessions=4294967296: above the most, 4294967295"},
        {"body_rate=99999999999999999999999",
         "KUV_LIMITS: body_rate=99999999999999999999999: above the most, 1099511627776"},
        {"body_limit=1", "KUV_LIMITS: body_limit=1: compiled in, not set at start-up"},
        {"h2_streams=8", "KUV_LIMITS: h2_streams=8: compiled in, not set at start-up"},
        // A name given twice is refused, whether its values agree or not.
        {"client_register_per_address=1,client_register_per_address=3",
         "KUV_LIMITS: client_register_per_address=3: given twice"},
        {"head_ms=5, stall_ms=6 ,head_ms=5", "KUV_LIMITS: head_ms=5: given twice"},
        // Values that break a relation between rows name the rows it joins, and those of them
        // left at their defaults that may be set with what was set; a compiled-in row is not
        // named, and a text that set them all is told only the rule.
        {"answer_memory=10000000",
         "KUV_LIMITS: answer_share=16777216, answer_memory=10000000: answer_share must be at "
         "most answer_memory: set answer_share too"},
        {"answer_share=20000000,answer_memory=10000000",
         "KUV_LIMITS: answer_share=20000000, answer_memory=10000000: answer_share must be at "
         "most answer_memory"},
        {"answer_memory=20000000",
         "KUV_LIMITS: answer_share=16777216, answer_kept=8388608, answer_memory=20000000: "
         "answer_share and answer_kept together must be at most answer_memory: set answer_share "
         "or answer_kept too"},
        {"answer_memory=1000000,answer_share=500000",
         "KUV_LIMITS: answer_share=500000, answer_kept=8388608, answer_memory=1000000: "
         "answer_share and answer_kept together must be at most answer_memory: set answer_kept "
         "too"},
        {"answer_floor=9000000",
         "KUV_LIMITS: answer_floor=9000000, answer_kept=8388608: answer_floor must be at most "
         "answer_kept: set answer_kept too"},
        {"answer_share=500000",
         "KUV_LIMITS: answer_floor=786432, answer_share=500000: answer_floor must be at most "
         "answer_share: set answer_floor too"},
        {"answer_kept=100,answer_floor=200",
         "KUV_LIMITS: answer_floor=200, answer_kept=100: answer_floor must be at most "
         "answer_kept"},
        {"removal_retry_ms=10000",
         "KUV_LIMITS: removal_retry_ms=10000, removal_retry_most_ms=8000: removal_retry_ms must "
         "be at most removal_retry_most_ms: set removal_retry_most_ms too"},
        {"caller_share=3",
         "KUV_LIMITS: caller_share=3, db_connections=5: caller_share must be under half of "
         "db_connections"},
        {"link_miss_total=256",
         "KUV_LIMITS: link_miss_addresses=256, link_miss_total=256: link_miss_addresses must be "
         "above link_miss_total: set link_miss_addresses too"},
        {"link_miss_addresses=10",
         "KUV_LIMITS: link_miss_addresses=10, link_miss_total=30: link_miss_addresses must be "
         "above link_miss_total: set link_miss_total too"},
        {"link_start_total=601",
         "KUV_LIMITS: link_start_total=601, link_start_window_s=60: link sessions started in 300 "
         "s must hold at most 3000 of the 10000 codes: set link_start_window_s too"},
        // A shorter window lets the same total start more sessions in a session's lifetime.
        {"link_start_window_s=59",
         "KUV_LIMITS: link_start_total=600, link_start_window_s=59: link sessions started in 300 "
         "s must hold at most 3000 of the 10000 codes: set link_start_total too"},
        // Registration counts whose rows a few keys fill, so that one address's or network's
        // calls would refuse every fresh one, or whose allowance a counter cannot hold.
        {"client_register_counters=1",
         "KUV_LIMITS: client_register_counters=1, register_network_share=10: "
         "client_register_counters must be at least 16 times register_network_share: set "
         "register_network_share too"},
        {"open_register_counters=8,register_network_share=10",
         "KUV_LIMITS: open_register_counters=8, register_network_share=10: "
         "open_register_counters must be at least 16 times register_network_share"},
        {"open_register_counters=159",
         "KUV_LIMITS: open_register_counters=159, register_network_share=10: "
         "open_register_counters must be at least 16 times register_network_share: set "
         "register_network_share too"},
        {"register_network_share=131073",
         "KUV_LIMITS: client_register_counters=262144, register_network_share=131073: "
         "client_register_counters must be at least 16 times register_network_share: set "
         "client_register_counters too"},
        {"register_network_share=2185",
         "KUV_LIMITS: client_register_per_address=30, register_network_share=2185: "
         "client_register_per_address times register_network_share must be at most 65535, what "
         "a counter holds: set client_register_per_address too"},
        {"register_network_share=1,open_register_per_address=65536",
         "KUV_LIMITS: open_register_per_address=65536, register_network_share=1: "
         "open_register_per_address times register_network_share must be at most 65535, what a "
         "counter holds"},
    };
    for (const Case& c : cases) {
        auto limits = parse_limits(c.text);
        ASSERT_FALSE(limits) << c.text;
        EXPECT_EQ(limits.error(), c.error) << c.text;
    }
}

TEST(Limits, TheChangedOnesAreNamedWithTheirDefaults) {
    EXPECT_EQ(kuv::server::changed_limits(kDefaultLimits), "");
    auto limits = parse_limits("unused_clients=1000,stall_ms=2000,idle_ms=120000");
    ASSERT_TRUE(limits);
    EXPECT_EQ(kuv::server::changed_limits(*limits),
              "stall_ms=2000 (default 30000), unused_clients=1000 (default 10000)");
}

// The defaults the layers take for themselves are the ones the program would pass down, so a
// struct that reads another row than the program sets is caught.
TEST(Limits, WhatTheProgramPassesDownAtDefaultsIsEachLayersOwnDefault) {
    kuv::http::ServerOptions passed = kuv::server::server_options(kDefaultLimits);
    kuv::http::ServerOptions own;
    EXPECT_TRUE(passed.timeouts == own.timeouts);
    EXPECT_EQ(passed.answer_backlog, own.answer_backlog);
    EXPECT_EQ(passed.pool_handlers, own.pool_handlers);
    EXPECT_TRUE(kuv::server::transport_limits(kDefaultLimits) == kuv::mcp::TransportLimits{});

    // And a set limit reaches its own member.
    auto set = parse_limits("idle_ms=7,answer_grace_ms=9,mcp_idle_s=11,mcp_retry_ms=13");
    ASSERT_TRUE(set);
    passed = kuv::server::server_options(*set);
    EXPECT_EQ(passed.timeouts.idle, std::chrono::milliseconds(7));
    EXPECT_EQ(passed.timeouts.answer_grace, std::chrono::milliseconds(9));
    EXPECT_EQ(kuv::server::transport_limits(*set).idle, std::chrono::seconds(11));
    EXPECT_EQ(kuv::server::transport_limits(*set).retry_ms, 13u);
}

// The table of the README's section "Limits", as the rows say it.
std::string rendered_table() {
    std::string out =
        "| name | unit | default | 0 | why |\n"
        "| --- | --- | --- | --- | --- |\n";
    for (const kuv::platform::LimitRow& row : kuv::platform::kLimitRows) {
        out += "| `" + std::string(row.name) + "`" + (row.fixed ? " (compiled in)" : "") + " | " +
               std::string(kuv::platform::unit_name(row.unit)) +
               (row.most ? ", at most " + std::to_string(row.most) : "") + " | " +
               std::to_string(row.default_value) + " | " +
               (row.lifted_by_zero ? "no bound" : "refused") + " | " + std::string(row.why) +
               " |\n";
    }
    return out;
}

std::string readme_table() {
    std::ifstream in(KUV_README);
    std::string line, out;
    bool in_section = false;
    while (std::getline(in, line)) {
        if (line.starts_with("## ")) in_section = line == "## Limits";
        if (in_section && line.starts_with("|")) out += line + "\n";
    }
    return out;
}

TEST(Limits, TheReadmeSaysWhatTheRowsSay) {
    const std::string expected = rendered_table();
    EXPECT_EQ(readme_table(), expected)
        << "README.md's section \"## Limits\" should hold this table:\n"
        << expected;
}

}  // namespace
