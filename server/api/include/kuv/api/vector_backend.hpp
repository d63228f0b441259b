#pragma once
// Vector search behind one interface: store a text and get an embedding id (`embed`), find the
// ids nearest to a query text (`knn`), forget an id (`delete`, here `remove`). Implementations
// hold no mutable state and are safe to call from many requests at once.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kuv::api {

struct VectorHit {
    std::string embedding_id;
    float score = 0;
};

class VectorBackend {
  public:
    virtual ~VectorBackend() = default;
    virtual std::expected<std::string, std::string> embed(std::string_view text) = 0;
    virtual std::expected<std::vector<VectorHit>, std::string> knn(std::string_view query,
                                                                   std::uint64_t count) = 0;
    virtual std::expected<void, std::string> remove(std::string_view embedding_id) = 0;
};

// Stores nothing and finds nothing; ids are "stub-" and the SHA-256 of the text in hex.
class StubVectorBackend final : public VectorBackend {
  public:
    std::expected<std::string, std::string> embed(std::string_view text) override;
    std::expected<std::vector<VectorHit>, std::string> knn(std::string_view,
                                                           std::uint64_t) override {
        return std::vector<VectorHit>{};
    }
    std::expected<void, std::string> remove(std::string_view) override { return {}; }
};

// "RUVECTOR_BIN" when set; else "ruvector" when it is on the search path; else the stub.
std::shared_ptr<VectorBackend> vector_backend_from_env();

}  // namespace kuv::api
