#pragma once
// A long list opened for its answer, on either face: what the list operations give the REST
// routes and the MCP tools alike (open → pages → pieces → the pump). Its load is its admission's
// (answer_admission.hpp), which the face made and keeps.
#include <cstddef>
#include <memory>
#include <utility>

#include "kuv/api/answer_load.hpp"
#include "kuv/api/list_pieces.hpp"
#include "kuv/api/record_text.hpp"
#include "kuv/api/streamed_answer.hpp"

namespace kuv::api {

struct ListAnswer {
    // The list's text, a piece at a time, in the form it was opened in.
    NextPiece pieces;
    // How much of it is made before any is sent (whole_budget).
    std::size_t whole = kWholeAnswer;
    // About how long it is, from its rows' sizes.
    std::size_t expected = 0;
};

// The answer of `pages` (a RowPages, kuv/api/ops/row_pages.hpp), each row's record made by
// `to_text(row, at)`; `least_bytes` is fewer than any record of the list takes.
template <class Pages, class ToText>
ListAnswer list_answer(Pages pages, ToText to_text, ListForm form, std::shared_ptr<AnswerLoad> load,
                       std::size_t least_bytes) {
    const std::size_t whole = whole_budget(pages.size(), least_bytes, pages.listed_bytes());
    // Content is written as Base64 or escaped text: a third more at least.
    const std::size_t expected =
        pages.size() * least_bytes + pages.listed_bytes() + pages.listed_bytes() / 3;
    return {ListPieces<Pages, ToText>(std::move(pages), std::move(to_text), form, std::move(load)),
            whole, expected};
}

}  // namespace kuv::api
