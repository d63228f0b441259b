#pragma once
// The transport's limits and the memory that answers waiting on their readers may hold: the
// production values unless the environment variable KUV_LIMITS lowers or raises some, as tests
// and benchmarks of the real binary do to reach a limit quickly. Its text is comma-separated
// "name=value" items with whole numbers: head_ms, stall_ms, idle_ms, body_grace_ms, body_rate
// (bytes a second), answer_memory (bytes), unused_clients (OAuth clients kept without a
// completed code exchange, at least 1), pool_threads (the blocking pool's most threads) and
// caller_share (the most of them one caller's work holds at once), both at least 1.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "kuv/api/answer_memory.hpp"
#include "kuv/http/server.hpp"
#include "kuv/storage/oauth/clients.hpp"

namespace kuv::server {

struct Limits {
    http::ConnectionTimeouts timeouts{};
    std::size_t answer_memory = api::kAnswerMemory;
    std::size_t unused_clients = storage::UnusedClientBound{}.max_unused;
    std::size_t pool_threads = http::kMaxBlockingThreads;
    std::size_t caller_share = platform::BlockingPool::kCallerShare;
};

// The limits `text` sets over the defaults; an unknown name or a value that is no whole number
// is an error naming it.
std::expected<Limits, std::string> parse_limits(std::string_view text);

}  // namespace kuv::server
