#pragma once
// A list tool's text: the list opened for the reply as every long list is, on both faces
// (kuv/api/list_answer.hpp), in the tools' form, admitted to the request's admission (the
// transport's, which its reply's pump counts with). A list that does not fit now is refused with
// the text of a REST list refused so (a lone request runs again once it may, mcp::CallerContext);
// one that could never fit (api::AnswerRefusal decides which), and a page that cannot be read,
// are the tool's error.
#include <optional>
#include <string>
#include <utility>

#include "kuv/api/answer_admission.hpp"
#include "kuv/api/answer_refusal.hpp"
#include "kuv/api/list_answer.hpp"
#include "kuv/api/request_log.hpp"
#include "kuv/mcp/caller_context.hpp"
#include "kuv/mcp/list_text.hpp"
#include "kuv/platform/log.hpp"
#include "ops/mcp_error_map.hpp"

namespace kuv::server {

// `open(admission)` gives the api::ListAnswer of the list in api::ListForm::indented.
template <class Open>
mcp::McpResult<mcp::ListText> list_text(const api::AppState& state, const mcp::CallerContext& c,
                                        Open open) {
    std::optional<api::AnswerAdmission> own;  // a call with no reply to count in (tests)
    api::AnswerAdmission& admission = c.answers ? *c.answers : own.emplace(state, api_caller(c));
    auto opened = open(admission);
    if (opened && !*opened) {
        // Refused: busy where a wait may change it (the transport waits first), else what to
        // change.
        auto refusal = api::AnswerRefusal::of_list(state, admission);
        auto never = refusal ? refusal->never() : std::nullopt;
        if (!never)
            return std::unexpected(mcp::McpError::other(std::string(api::kAnswersBusyMessage)));
        opened = std::unexpected(std::move(*never));
    }
    if (!opened) {
        if (opened.error().status() == 500)
            platform::log_for()->error("tool reply failed: {}", opened.error().display());
        return std::unexpected(mcp_error(opened.error(), kNoteNotFound));
    }
    return mcp::ListText{
        [pieces = std::move((*opened)->pieces)](std::string& out) mutable -> mcp::McpResult<bool> {
            auto more = pieces(out);
            if (more) return *more;
            api::log_failed_page("tool reply", more.error());
            return std::unexpected(mcp_error(more.error(), kNoteNotFound));
        },
        (*opened)->whole,
        // Indented, and escaped again in its string: about half as long again.
        (*opened)->expected + (*opened)->expected / 2};
}

}  // namespace kuv::server
