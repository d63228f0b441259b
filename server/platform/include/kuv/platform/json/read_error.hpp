#pragma once
// The failure of a JSON body or query reader: what kind of fault it was, where it sits in the
// record (the path) and the message with its " at line L column C" suffix. Plain value type.
#include <string>

namespace kuv::json {

// Syntax: the text is not well-formed JSON or ends early (the body extractor answers 400).
// Data: well-formed JSON that is not the record (answered 422).
enum class ErrorCategory { Syntax, Data };

struct ReadError {
    ErrorCategory category;
    std::string path;     // empty for failures of the record as a whole
    std::string message;  // with " at line L column C"

    // path + ": " + message, or just message when path is empty.
    std::string text() const;
};

}  // namespace kuv::json
