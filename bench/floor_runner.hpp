#pragma once
// The load loop of the in-process floors: `threads` threads run one operation back to back for a
// while; the answer is operations per second, the p99 latency and the count of failed operations.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace kuv::bench {

struct Outcome {
    double ops_per_second = 0;
    double p99_ms = 0;
    long errors = 0;
};

// `op(pool, seeded, thread, counter)` is one request's work; false when it failed.
template <class Pool, class Seeded, class Operation>
Outcome run(const Pool& pool, const Seeded& s, const Operation& op, unsigned threads,
            std::chrono::duration<double> length, long& counter_base) {
    using clock = std::chrono::steady_clock;
    std::atomic<bool> stop{false};
    std::vector<std::vector<double>> latencies(threads);
    std::vector<long> errors(threads, 0);
    std::vector<std::thread> workers;
    auto start = clock::now();
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            long counter = counter_base;
            while (!stop.load(std::memory_order_relaxed)) {
                auto begin = clock::now();
                bool ok = op(pool, s, t, ++counter);
                auto end = clock::now();
                if (!ok) ++errors[t];
                latencies[t].push_back(
                    std::chrono::duration<double, std::milli>(end - begin).count());
            }
        });
    }
    std::this_thread::sleep_for(length);
    stop = true;
    for (auto& w : workers) w.join();
    double elapsed = std::chrono::duration<double>(clock::now() - start).count();
    std::vector<double> all;
    Outcome out;
    for (unsigned t = 0; t < threads; ++t) {
        all.insert(all.end(), latencies[t].begin(), latencies[t].end());
        out.errors += errors[t];
    }
    counter_base += static_cast<long>(all.size()) + 1;
    out.ops_per_second = static_cast<double>(all.size()) / elapsed;
    if (!all.empty()) {
        auto at = all.begin() + static_cast<long>(0.99 * static_cast<double>(all.size() - 1));
        std::nth_element(all.begin(), at, all.end());
        out.p99_ms = *at;
    }
    return out;
}

}  // namespace kuv::bench
