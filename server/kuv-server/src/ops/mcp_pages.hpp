#pragma once
// A list tool's answer made a page at a time from what its listing keeps (a NoteListing, the
// pages of an outline): what the listing keeps is held in the caller's share of the answer memory
// (`load`, admitted when the listing was read) and follows it as pages are made, for as long as
// the reply waits for its reader; a page that cannot be made makes the reply that tool error.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kuv/api/answer_admission.hpp"
#include "kuv/api/request_log.hpp"
#include "kuv/platform/json/writer.hpp"
#include "ops/mcp_error_map.hpp"

namespace kuv::server {

// `records(listing, begin, end)` gives ApiResult<std::vector<Record>> of elements [begin, end).
template <class Record, class Listing, class Records>
json::Pages<Record> held_pages(std::shared_ptr<Listing> listing,
                               std::shared_ptr<api::AnswerLoad> load, Records records) {
    const std::size_t size = listing->size();
    load->hold.resize(listing->bytes());
    auto failed = std::make_shared<std::optional<std::string>>();
    return json::Pages<Record>{
        size,
        [listing, load, failed, records = std::move(records)](std::size_t begin, std::size_t end) {
            std::vector<Record> out;
            if (*failed) return out;
            auto page = records(*listing, begin, end);
            if (!page) api::log_failed_page("tool reply", page.error());
            auto got = to_mcp(std::move(page), kNoteNotFound);
            load->hold.resize(listing->bytes());  // what a page read is given back once made
            if (!got) {
                *failed = got.error().display();
                return out;
            }
            return std::move(*got);
        },
        [failed] { return *failed; }};
}

}  // namespace kuv::server
