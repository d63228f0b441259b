#pragma once
// Text of server-sent events ("text/event-stream"), to be written through a BodyWriter.
#include <optional>
#include <string>
#include <string_view>

namespace kuv::http {

struct SseEvent {
    std::string_view data{};             // each line becomes its own "data:" line
    std::string_view event{};            // "event:" line when not empty
    std::string_view id{};               // "id:" line when not empty
    std::optional<unsigned> retry_ms{};  // "retry:" line when set
};

// One event, ended by the blank line.
std::string format_sse(const SseEvent& event);
// The same event written in place, for data of one line (no CR or LF) too large to copy:
// begin_sse_data appends the event's other fields and "data: ", the caller the line, end_sse_data
// the end of the event. `fields.data` is not read.
void begin_sse_data(std::string& out, const SseEvent& fields);
void end_sse_data(std::string& out);
// A comment line that keeps an idle stream open (": text").
std::string format_sse_comment(std::string_view text = {});

}  // namespace kuv::http
