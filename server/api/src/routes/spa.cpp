/*
 * Answers a request path from files held inside the program, with index.html standing in for paths
 * that name no file. serve_spa turns away discovery paths, strips leading slashes and looks the
 * name up through find_file; embedded_answer then wraps the bytes with the type mime_type_for
 * picks from the extension. The last two also serve the Swagger UI files. Answers only view the
 * embedded bytes, so those must outlive every response.
 */
#include <algorithm>
#include <cctype>
#include <string>

#include "kuv/api/routes.hpp"
#include "kuv/platform/embedded.hpp"

namespace kuv::api::web_dist {
// find_file returns pointers into this vector, so it must not be changed or rebuilt while they are
// in use.
const std::vector<platform::EmbeddedFile>& embedded_files();
}

namespace kuv::api {
namespace {

// Takes the name by value because it is rewritten in place. Null means that no file has exactly
// this name.
const platform::EmbeddedFile* find_file(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    const auto& files = web_dist::embedded_files();  // sorted by name at build time
    // The search gives the first name not less than the one asked for, so equality is checked
    // afterwards: asking for "b" among "a" and "c" lands on "c", which is no match.
    auto it = std::lower_bound(
        files.begin(), files.end(), name,
        [](const platform::EmbeddedFile& f, const std::string& n) { return f.name < n; });
    return it != files.end() && it->name == name ? &*it : nullptr;
}

}  // namespace

// From where the program holds the file: an answer never copies it.
http::Response embedded_answer(std::string_view content_type, const platform::EmbeddedFile& file) {
    http::Response r;
    r.headers.set("content-type", content_type);
    // The null second member names no owner, unlike the OpenAPI document's body, which passes its
    // shared pointer along. That suits only bytes that live as long as the program.
    r.shared = http::SharedBody{file.text(), nullptr};
    return r;
}

// Only the last extension of the last path segment counts, in any case: "js/app.min.JS" gives
// "app.min.JS", then "js", then "text/javascript". The result views a literal, so it outlives the
// name passed in.
std::string_view mime_type_for(std::string_view name) {
    auto slash = name.find_last_of("/\\");
    std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    auto dot = last.rfind('.');
    // A leading dot starts a hidden file's name, not an extension, so ".json" gets the general
    // type. ".." needs its own test because its last dot is at position 1.
    if (dot == std::string_view::npos || dot == 0 || last == "..")
        return "application/octet-stream";
    std::string ext(last.substr(dot + 1));
    // The cast to unsigned char is required: std::tolower is undefined for negative values, which
    // bytes above 127 may have as plain char.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const std::pair<std::string_view, std::string_view> table[] = {
        {"css", "text/css"},          {"gif", "image/gif"},
        {"htm", "text/html"},         {"html", "text/html"},
        {"ico", "image/x-icon"},      {"jpeg", "image/jpeg"},
        {"jpg", "image/jpeg"},        {"js", "text/javascript"},
        {"json", "application/json"}, {"map", "application/json"},
        {"mjs", "text/javascript"},   {"png", "image/png"},
        {"svg", "image/svg+xml"},     {"txt", "text/plain"},
        {"wasm", "application/wasm"}, {"webmanifest", "application/manifest+json"},
        {"webp", "image/webp"},       {"woff", "font/woff"},
        {"woff2", "font/woff2"},      {"xml", "text/xml"},
    };
    for (auto [e, type] : table)
        if (e == ext) return type;
    return "application/octet-stream";
}

http::Response serve_spa(std::string_view path) {
    // Discovery documents that no route serves are absent, not the web client: clients that
    // probe them must not read HTML as metadata.
    if (path.starts_with("/.well-known/")) return http::empty_response(http::Status::not_found);
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    // "/" and "//" are both empty by now and get the start page.
    std::string name = path.empty() ? "index.html" : std::string(path);
    if (const auto* f = find_file(name)) return embedded_answer(mime_type_for(name), *f);
    // A path such as "/notes/42" belongs to the client's own navigation, so it gets the page
    // rather than a 404. A misspelt script name gets the same HTML.
    const auto* index = find_file("index.html");
    if (!index)
        return http::text_response(http::Status::internal_server_error,
                                   "clients/web/dist/index.html not found — run scripts/build-spa");
    return embedded_answer("text/html", *index);
}

}  // namespace kuv::api
