#include "kuv/api/answer_load.hpp"

#include <algorithm>

namespace kuv::api {

std::size_t AnswerLoad::target() const {
    const std::size_t room = admitted_ && !made_all_ ? kTextRoom : 0;
    return rows_ + std::max(text_, room);
}

bool AnswerLoad::admit(std::size_t rows) {
    const std::size_t room = made_all_ ? 0 : kTextRoom;
    const std::size_t want = rows_ + rows + std::max(text_, room);
    if (want > hold_.bytes() && !hold_.grow_to(want)) {
        wanted_ = want;
        return false;
    }
    rows_ += rows;
    admitted_ = admitted_ || !made_all_;
    return true;
}

void AnswerLoad::rows_done(std::size_t reserved) {
    rows_ -= std::min(rows_, reserved);
    hold_.shrink_to(target());
}

bool AnswerLoad::room_for_text(std::size_t text) {
    const std::size_t want = rows_ + std::max(text, admitted_ && !made_all_ ? kTextRoom : 0);
    if (want > hold_.bytes() && !hold_.grow_to(want)) return false;
    // The text it is made room for is counted already: a list admitted while it is being made (a
    // batch's next call) takes room beside it, not out of it.
    text_ = std::max(text_, text);
    return true;
}

void AnswerLoad::keep_text(std::size_t text) {
    text_ = text;
    if (target() > hold_.bytes())
        hold_.force_to(target());
    else
        hold_.shrink_to(target());
}

void AnswerLoad::made_all() {
    made_all_ = true;
    hold_.shrink_to(target());
}

}  // namespace kuv::api
