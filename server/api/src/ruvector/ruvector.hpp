#pragma once
// The external vector-search tool, started as a child process for every call: "embed --text T",
// "knn --query Q --top-k N", "delete --id ID"; it answers JSON on standard output. Each argument
// reaches the tool as one word (no shell). A call that has not ended after the time limit fails
// and its child is killed.
#include <chrono>
#include <string>

#include "kuv/api/vector_backend.hpp"

namespace kuv::api {

class RuVector final : public VectorBackend {
  public:
    static constexpr std::chrono::milliseconds kTimeout{30'000};

    explicit RuVector(std::string program, std::chrono::milliseconds timeout = kTimeout)
        : program_(std::move(program)), timeout_(timeout) {}

    std::expected<std::string, std::string> embed(std::string_view text) override;
    std::expected<std::vector<VectorHit>, std::string> knn(std::string_view query,
                                                           std::uint64_t count) override;
    std::expected<void, std::string> remove(std::string_view embedding_id) override;

    const std::string& program() const { return program_; }

  private:
    std::string program_;
    std::chrono::milliseconds timeout_;
};

}  // namespace kuv::api
