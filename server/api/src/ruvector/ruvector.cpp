#include "ruvector/ruvector.hpp"

#include "kuv/api/records/tags.hpp"
#include "kuv/platform/blocking_pool.hpp"
#include "kuv/platform/json/record.hpp"
#include "kuv/platform/process.hpp"
#include "kuv/platform/utf8.hpp"

namespace kuv::api {
namespace {

// A tool that does not finish in time is killed and reaped by the process layer before this
// returns, so no child outlives the request that started it.
std::expected<platform::ProcessResult, std::string> run(const std::string& program,
                                                        std::chrono::milliseconds timeout,
                                                        std::string_view op,
                                                        std::vector<std::string> args) {
    // The wait holds a thread but no connection: it does not count in the caller's share.
    platform::BlockingPool::HoldingNothing waiting;
    auto r = platform::run_process(program, args, platform::ProcessOptions{timeout});
    if (!r) return std::unexpected(r.error().message());
    if (r->timed_out) return std::unexpected("ruvector " + std::string(op) + " timed out");
    return std::move(*r);
}

}  // namespace

std::expected<std::string, std::string> RuVector::embed(std::string_view text) {
    auto r = run(program_, timeout_, "embed", {"embed", "--text", std::string(text)});
    if (!r) return std::unexpected(r.error());
    if (!r->succeeded())
        return std::unexpected("ruvector embed failed: " + platform::utf8_lossy(r->err));
    auto answer = json::read_document<R>(r->out);
    if (!answer) return std::unexpected(answer.error().message);
    return std::move(answer->embedding_id);
}

std::expected<std::vector<VectorHit>, std::string> RuVector::knn(std::string_view query,
                                                                 std::uint64_t count) {
    auto r = run(program_, timeout_, "knn",
                 {"knn", "--query", std::string(query), "--top-k", std::to_string(count)});
    if (!r) return std::unexpected(r.error());
    if (!r->succeeded())
        return std::unexpected("ruvector knn failed: " + platform::utf8_lossy(r->err));
    auto hits = json::read_document<std::vector<Hit>>(r->out);
    if (!hits) return std::unexpected(hits.error().message);
    std::vector<VectorHit> out;
    out.reserve(hits->size());
    for (auto& h : *hits) out.push_back(VectorHit{std::move(h.embedding_id), h.score});
    return out;
}

std::expected<void, std::string> RuVector::remove(std::string_view embedding_id) {
    // Only a failure to run the tool counts; what it reports is not examined.
    auto r = run(program_, timeout_, "delete", {"delete", "--id", std::string(embedding_id)});
    if (!r) return std::unexpected(r.error());
    return {};
}

}  // namespace kuv::api
