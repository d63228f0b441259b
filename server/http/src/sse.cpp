#include "kuv/http/sse.hpp"

namespace kuv::http {

void begin_sse_data(std::string& out, const SseEvent& e) {
    if (!e.event.empty()) out.append("event: ").append(e.event).append("\n");
    if (!e.id.empty()) out.append("id: ").append(e.id).append("\n");
    if (e.retry_ms) out.append("retry: ").append(std::to_string(*e.retry_ms)).append("\n");
    out.append("data: ");
}

void end_sse_data(std::string& out) {
    out.append("\n\n");
}

std::string format_sse(const SseEvent& e) {
    std::string out;
    out.reserve(e.data.size() + e.event.size() + e.id.size() + 32);
    begin_sse_data(out, e);
    // A line break inside the data would end the field early, so every line gets its own field;
    // "\r\n", "\r" and "\n" all count as line ends for the reader.
    std::string_view rest = e.data;
    for (;;) {
        auto end = rest.find_first_of("\r\n");
        out.append(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        out.append("\ndata: ");
        std::size_t skip =
            (rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n') ? 2 : 1;
        rest.remove_prefix(end + skip);
    }
    end_sse_data(out);
    return out;
}

std::string format_sse_comment(std::string_view text) {
    std::string out(":");
    if (!text.empty()) out.append(" ").append(text);
    out.append("\n\n");
    return out;
}

}  // namespace kuv::http
