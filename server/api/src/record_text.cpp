#include "kuv/api/record_text.hpp"

#include <algorithm>

#include "kuv/platform/encoding.hpp"
#include "kuv/platform/utf8.hpp"

namespace kuv::api {

void RecordCut::base64(std::string_view name, platform::Bytes& bytes) {
    if (bytes.size() <= kInlineBytes) return;
    taken_.emplace_back(name, std::move(bytes));
    bytes.clear();
}

void RecordCut::string(std::string_view name, std::string& text) {
    if (text.size() <= kInlineBytes) return;
    taken_.emplace_back(name, std::move(text));
    text.clear();
}

RecordText RecordCut::cut(std::string text) && {
    RecordText out;
    if (taken_.empty()) {
        out.text.push_back(std::move(text));
        return out;
    }
    // Each member written empty: "name":"" in JSON, \"name\": \"\" inside the string of the
    // indented form. A quote inside any value is escaped, so the first one found is the member.
    struct At {
        std::size_t at;  // where its value's opening quote ends
        std::size_t taken;
    };
    std::vector<At> cuts;
    for (std::size_t k = 0; k < taken_.size(); ++k) {
        const std::string_view name = taken_[k].first;
        const std::string empty = form_ == ListForm::json
                                      ? "\"" + std::string(name) + "\":\"\""
                                      : "\\\"" + std::string(name) + "\\\": \\\"\\\"";
        const std::size_t at = text.find(empty);
        const std::size_t quote = form_ == ListForm::json ? 1 : 2;
        cuts.push_back({at + empty.size() - quote, k});
    }
    std::ranges::sort(cuts, {}, &At::at);
    std::size_t from = 0;
    for (const At& c : cuts) {
        out.text.push_back(text.substr(from, c.at - from));
        out.parts.push_back(std::move(taken_[c.taken].second));
        from = c.at;
    }
    out.text.push_back(text.substr(from));
    return out;
}

std::size_t part_size(const RecordText::Part& part) {
    return std::visit([](const auto& p) { return p.size(); }, part);
}

std::size_t append_part(std::string& out, const RecordText::Part& part, std::size_t at,
                        std::size_t room, ListForm form) {
    const std::size_t begin = out.size();
    if (const auto* bytes = std::get_if<platform::Bytes>(&part)) {
        while (at < bytes->size() && out.size() - begin < room) {
            const std::size_t n = std::min(kSliceBytes, bytes->size() - at);
            out += platform::base64_encode(platform::ByteView(*bytes).subspan(at, n));
            at += n;
        }
        return at;
    }
    const std::string_view text = std::get<std::string>(part);
    while (at < text.size() && out.size() - begin < room) {
        const std::string_view rest = text.substr(at);
        const std::size_t n = platform::utf8_prefix(rest, kSliceBytes);
        if (form == ListForm::json)
            json::append_string_part(out, rest.substr(0, n));
        else
            json::append_string_part_in_string(out, rest.substr(0, n));
        at += n;
    }
    return at;
}

}  // namespace kuv::api
