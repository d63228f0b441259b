#include "kuv/api/route_scopes.hpp"

#include <algorithm>
#include <array>

namespace kuv::api {
namespace {

struct Area {
    std::string_view segment;  // the path's first segment
    std::string_view read;     // GET and HEAD
    std::string_view write;    // every other method
};

// Notes, their blocks, pages, tags, links and embeddings are one area, as for the MCP tools.
constexpr std::array kAreas = {
    Area{"notes", "notes:read", "notes:write"},
    Area{"blocks", "notes:read", "notes:write"},
    Area{"pages", "notes:read", "notes:write"},
    Area{"links", "notes:read", "notes:write"},
    Area{"tags", "notes:read", "notes:write"},
    Area{"suggestions", "notes:read", "notes:write"},
    Area{"embeddings", "notes:read", "notes:write"},
    Area{"boards", "boards:read", "boards:write"},
    Area{"journal", "journal:read", "journal:write"},
    Area{"link", "link:manage", "link:manage"},
    Area{"identity", "identity:manage", "identity:manage"},
    Area{"devices", "identity:manage", "identity:manage"},
    Area{"invites", "identity:manage", "identity:manage"},
    Area{"auth", "identity:manage", "identity:manage"},
};

bool reads(http::Method method) {
    return method == http::Method::get || method == http::Method::head;
}

std::vector<std::string_view> segments(std::string_view path) {
    std::vector<std::string_view> out;
    if (path.starts_with('/')) path.remove_prefix(1);
    while (!path.empty() || out.empty()) {
        auto slash = path.find('/');
        out.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

}  // namespace

std::vector<std::string_view> route_scopes(http::Method method, std::string_view path) {
    auto parts = segments(path);
    const bool read = reads(method);
    // A note's content blob is what the audio tools move.
    if (parts.size() == 3 && parts[0] == "notes" && parts[2] == "blob")
        return {read ? "audio:read" : "audio:write"};
    // The export holds the identity's boards and all their notes.
    if (parts.size() == 1 && parts[0] == "export") return {"boards:read", "notes:read"};
    for (const Area& a : kAreas)
        if (parts[0] == a.segment) return {read ? a.read : a.write};
    return {auth::kAllScopes};
}

bool scopes_cover_route(const auth::ScopeSet& granted, http::Method method, std::string_view path) {
    return std::ranges::all_of(route_scopes(method, path),
                               [&](std::string_view s) { return auth::has_scope(granted, s); });
}

}  // namespace kuv::api
