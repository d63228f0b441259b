// The text of server-sent events: fields, data split at every kind of line end, and the event
// written in place around a one-line data field.
#include <gtest/gtest.h>

#include <string>

#include "kuv/http/sse.hpp"

namespace kuv::http {
namespace {

TEST(Sse, EventText) {
    const std::pair<SseEvent, std::string_view> cases[] = {
        {{.data = "x"}, "data: x\n\n"},
        {{.data = ""}, "data: \n\n"},
        {{.data = "a\nb\r\nc\rd"}, "data: a\ndata: b\ndata: c\ndata: d\n\n"},
        {{.data = "a\n"}, "data: a\ndata: \n\n"},
        {{.data = "a\r\n\r\nb"}, "data: a\ndata: \ndata: b\n\n"},
        {{.data = "{}", .event = "message", .id = "7", .retry_ms = 3000},
         "event: message\nid: 7\nretry: 3000\ndata: {}\n\n"},
    };
    for (const auto& [event, text] : cases) {
        EXPECT_EQ(format_sse(event), text) << event.data;
        // Written in place, a line of data gives the same event.
        if (event.data.find_first_of("\r\n") != std::string_view::npos) continue;
        std::string out;
        begin_sse_data(out, event);
        out += event.data;
        end_sse_data(out);
        EXPECT_EQ(out, text) << event.data;
    }
    EXPECT_EQ(format_sse_comment(), ":\n\n");
    EXPECT_EQ(format_sse_comment("ping"), ": ping\n\n");
}

}  // namespace
}  // namespace kuv::http
