#pragma once
// The external vector-search tool, started as a child process for every call: "embed --text T",
// "knn --query Q --top-k N", "delete --id ID"; it answers JSON on standard output.
#include <string>

#include "kuv/api/vector_backend.hpp"

namespace kuv::api {

class RuVector final : public VectorBackend {
  public:
    explicit RuVector(std::string program) : program_(std::move(program)) {}

    std::expected<std::string, std::string> embed(std::string_view text) override;
    std::expected<std::vector<VectorHit>, std::string> knn(std::string_view query,
                                                           std::uint64_t count) override;
    std::expected<void, std::string> remove(std::string_view embedding_id) override;

    const std::string& program() const { return program_; }

  private:
    std::string program_;
};

}  // namespace kuv::api
