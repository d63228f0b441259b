#pragma once
// A list tool's text, made a piece at a time as the reply is written: the JSON string of its
// records' indented array (quotes included), as the operations layer makes a long list's text for
// either face (kuv/api/list_answer.hpp). A piece that cannot be made is the tool's error.
#include <cstddef>
#include <functional>
#include <string>

#include "kuv/mcp/error.hpp"

namespace kuv::mcp {

struct ListText {
    // Appends the next piece to `out`: true while more follow, false after the last.
    std::move_only_function<McpResult<bool>(std::string& out)> pieces;
    // How much of the reply is made before any is sent.
    std::size_t whole = 0;
    // About how long the text is.
    std::size_t expected = 0;
};

}  // namespace kuv::mcp
