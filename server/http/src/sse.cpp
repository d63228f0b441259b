#include "kuv/http/sse.hpp"

namespace kuv::http {

std::string format_sse(const SseEvent& e) {
    std::string out;
    out.reserve(e.data.size() + e.event.size() + e.id.size() + 32);
    if (!e.event.empty()) out.append("event: ").append(e.event).append("\n");
    if (!e.id.empty()) out.append("id: ").append(e.id).append("\n");
    if (e.retry_ms) out.append("retry: ").append(std::to_string(*e.retry_ms)).append("\n");
    // A line break inside the data would end the field early, so every line gets its own field;
    // "\r\n", "\r" and "\n" all count as line ends for the reader.
    std::string_view rest = e.data;
    for (;;) {
        auto end = rest.find_first_of("\r\n");
        out.append("data: ").append(rest.substr(0, end)).append("\n");
        if (end == std::string_view::npos) break;
        std::size_t skip =
            (rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n') ? 2 : 1;
        rest.remove_prefix(end + skip);
    }
    out.append("\n");
    return out;
}

std::string format_sse_comment(std::string_view text) {
    std::string out(":");
    if (!text.empty()) out.append(" ").append(text);
    out.append("\n\n");
    return out;
}

}  // namespace kuv::http
