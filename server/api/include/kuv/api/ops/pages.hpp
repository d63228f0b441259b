#pragma once
// Pages and page-title links: a page is a note on the identity's pages board, made with the
// first page; creating one, or reconciling a title, points the caller's unresolved page links
// that carry the title at the page's note.
#include <cstdint>

#include "kuv/api/api_error.hpp"
#include "kuv/api/auth.hpp"
#include "kuv/api/records/notes.hpp"
#include "kuv/api/state.hpp"
#include "kuv/platform/json/describe.hpp"

namespace kuv::api::ops {

// How many links a reconciliation re-pointed.
struct Reconciled {
    std::uint64_t reconciled = 0;

    static constexpr auto describe() {
        using namespace kuv::json;
        return record("Reconciled", field("reconciled", &Reconciled::reconciled));
    }
};

ApiResult<CreatePageResponse> create_page(const AppState& state, const Caller& caller,
                                          const CreatePageBody& body);
ApiResult<Reconciled> reconcile_title(const AppState& state, const Caller& caller,
                                      const ReconcileTitleBody& body);

}  // namespace kuv::api::ops
