/*
 * Parses absolute URLs into normalised parts, writes them back as text and appends form-encoded
 * query pairs. parse_url cleans the input, reads the scheme, cuts off fragment and query, then
 * hands the authority and the path to their own helpers. Whether the scheme is special steers much
 * of this: it decides if backslashes separate, if hosts are decoded and checked as domains or IPv4
 * addresses, and if an empty host is refused. The parts are stored already percent-encoded, so
 * serialize joins them without encoding again.
 */
#include "kuv/platform/url.hpp"

#include <array>
#include <charconv>

#include "kuv/platform/encoding.hpp"
#include "kuv/platform/utf8.hpp"

namespace kuv::platform {
namespace {

// Each parse failure reaches the caller as one of these texts.
constexpr std::string_view kRelative = "relative URL without a base";
constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kBadPort = "invalid port number";
constexpr std::string_view kBadIpv4 = "invalid IPv4 address";
constexpr std::string_view kBadIpv6 = "invalid IPv6 address";
constexpr std::string_view kBadDomainChar = "invalid domain character";
constexpr std::string_view kIdna = "invalid international domain name";

using Fail = std::unexpected<std::string>;

Fail fail(std::string_view text) {
    return Fail(std::string(text));
}

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The percent-encode sets, each a superset of the one before.
enum class Set { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// SpecialQuery and Path both build on Query, and Userinfo builds on Path. "%" is in no set, so
// escapes already in the input pass through and are not encoded twice.
bool in_set(unsigned char c, Set set) {
    // Controls, DEL and bytes of non-ASCII characters are encoded whatever the set.
    if (c < 0x20 || c > 0x7E) return true;
    switch (set) {
        case Set::C0:
            return false;
        case Set::Fragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case Set::Query:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case Set::SpecialQuery:
            return in_set(c, Set::Query) || c == '\'';
        case Set::Path:
            return in_set(c, Set::Query) || c == '?' || c == '`' || c == '{' || c == '}';
        case Set::Userinfo:
            return in_set(c, Set::Path) || c == '/' || c == ':' || c == ';' || c == '=' ||
                   c == '@' || (c >= '[' && c <= '^') || c == '|';
    }
    return true;
}

// Appends to out, which may already hold text. It works byte by byte, so a two-byte UTF-8
// character becomes two escapes.
void percent_encode(std::string& out, std::string_view text, Set set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if (in_set(c, set)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
}

std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "%" without two hex digits after it is kept as it stands: "%zz" and a trailing "%4"
        // come out unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool special_scheme(std::string_view scheme) {
    // "file" is special but has no default port, so it needs its own test.
    return default_port(scheme) || scheme == "file";
}

bool forbidden_host_char(unsigned char c) {
    switch (c) {
        case 0x00:
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

bool forbidden_domain_char(unsigned char c) {
    // Stricter than the host check, and applied after decoding, so a "%" still present here was
    // not part of a valid escape or came from "%25".
    return forbidden_host_char(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// ---- IPv4 ----

// One part of an IPv4 host: decimal, "0x" hexadecimal or "0" octal. None when it is no number.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    // A bare "0x" counts as zero.
    if (part.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : part) {
        int d = radix == 16 ? hex_value(c) : (is_decimal_digit(c) ? c - '0' : -1);
        if (d < 0 || d >= radix) return std::nullopt;
        value = value * radix + d;
        // Capping on each digit keeps value far from 64-bit overflow, while the cap still exceeds
        // the largest limit parse_ipv4 allows.
        if (value > 0xFFFFFFFFull * 256) value = 0xFFFFFFFFull * 256;  // saturates: too large
    }
    return value;
}

// Yields at least one part, even for empty text, so callers may use back() unchecked. A trailing
// dot gives an empty last part.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

// Whether the host's last label is a number, which makes the whole host an IPv4 address.
bool ends_in_number(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos)
        return true;
    return ipv4_number(last).has_value();
}

std::expected<std::string, std::string> parse_ipv4(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return fail(kBadIpv4);
    std::vector<std::uint64_t> numbers;
    for (auto p : parts) {
        auto n = ipv4_number(p);
        if (!n) return fail(kBadIpv4);
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return fail(kBadIpv4);
    std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return fail(kBadIpv4);
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (!out.empty()) out += '.';
        out += std::to_string((address >> shift) & 0xFF);
    }
    return out;
}

// ---- IPv6 ----

std::expected<std::array<std::uint16_t, 8>, std::string> parse_ipv6(std::string_view in) {
    std::array<std::uint16_t, 8> pieces{};
    int index = 0;
    int compress = -1;
    std::size_t p = 0;
    // Reading past the end gives NUL, which is neither a digit nor a separator, so the lookaheads
    // need no bounds checks.
    auto at = [&](std::size_t i) { return i < in.size() ? in[i] : '\0'; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return fail(kBadIpv6);
        p += 2;
        // The "::" takes up one piece itself, which stays zero, so it stands for at least one zero
        // piece.
        compress = ++index;
    }
    while (p < in.size()) {
        if (index == 8) return fail(kBadIpv6);
        if (in[p] == ':') {
            // A second "::" would make the number of zeros ambiguous.
            if (compress >= 0) return fail(kBadIpv6);
            ++p;
            compress = ++index;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && p < in.size() && hex_value(in[p]) >= 0) {
            value = value * 16 + hex_value(in[p]);
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            // An IPv4 address in the last two pieces.
            if (length == 0) return fail(kBadIpv6);
            // Steps back over the digits just read as hexadecimal, so that they are read again as
            // decimal.
            p -= length;
            // The address needs two free pieces, so it can start at piece 6 at the latest.
            if (index > 6) return fail(kBadIpv6);
            int seen = 0;
            while (p < in.size()) {
                int ipv4_piece = -1;
                if (seen > 0) {
                    if (in[p] == '.' && seen < 4)
                        ++p;
                    else
                        return fail(kBadIpv6);
                }
                if (!is_decimal_digit(at(p))) return fail(kBadIpv6);
                while (is_decimal_digit(at(p))) {
                    int n = in[p] - '0';
                    if (ipv4_piece == -1)
                        ipv4_piece = n;
                    else if (ipv4_piece == 0)
                        return fail(kBadIpv6);
                    else
                        ipv4_piece = ipv4_piece * 10 + n;
                    if (ipv4_piece > 255) return fail(kBadIpv6);
                    ++p;
                }
                pieces[index] = static_cast<std::uint16_t>(pieces[index] * 0x100 + ipv4_piece);
                ++seen;
                if (seen == 2 || seen == 4) ++index;
            }
            if (seen != 4) return fail(kBadIpv6);
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single ":" must be followed by something, so "1:" fails, while "1::" goes on to
            // the compression branch.
            if (p >= in.size()) return fail(kBadIpv6);
        } else if (p < in.size()) {
            return fail(kBadIpv6);
        }
        pieces[index++] = static_cast<std::uint16_t>(value);
    }
    if (compress >= 0) {
        // Moves the pieces after "::" to the end and leaves zeros in the gap. For "::1", compress
        // is 1 and index 2, so one swap exchanges pieces 1 and 7 and the 1 lands last.
        int swaps = index - compress;
        index = 7;
        while (index != 0 && swaps > 0) {
            std::swap(pieces[index], pieces[compress + swaps - 1]);
            --index;
            --swaps;
        }
    } else if (index != 8) {
        // Without "::" all eight pieces must be given.
        return fail(kBadIpv6);
    }
    return pieces;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& pieces) {
    // The first longest run of two or more zero pieces is written "::".
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (pieces[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && pieces[j] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && pieces[i] == 0) continue;
        ignore0 = false;
        if (i == best) {
            // In the middle, the piece before has already written one colon, so a second completes
            // the "::". At the start both are needed.
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        char buf[8];
        auto r = std::to_chars(buf, buf + sizeof buf, pieces[i], 16);
        out.append(buf, r.ptr);
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// ---- hosts ----

std::expected<std::string, std::string> parse_host(std::string_view input, bool special) {
    // Brackets mean IPv6 for special and other schemes alike. The result keeps its brackets, so
    // the port's colon stays unambiguous in serialized text.
    if (input.starts_with('[')) {
        if (!input.ends_with(']')) return fail(kBadIpv6);
        auto pieces = parse_ipv6(input.substr(1, input.size() - 2));
        if (!pieces) return fail(pieces.error());
        return serialize_ipv6(*pieces);
    }
    // Hosts of other schemes are not decoded, lower-cased or read as IPv4; "1.2.3" stays as
    // written.
    if (!special) {
        for (unsigned char c : input)
            if (forbidden_host_char(c)) return fail(kBadDomainChar);
        std::string out;
        percent_encode(out, input, Set::C0);
        return out;
    }
    // Decoding comes before the checks, so an escaped delimiter such as "%2F" turns into "/" and
    // is refused below.
    std::string domain = percent_decode(input);
    std::string ascii;
    for (unsigned char c : domain) {
        // Non-ASCII names would need IDNA mapping, which this parser does not do.
        if (c > 0x7F) return fail(kIdna);
        ascii += lower(static_cast<char>(c));
    }
    if (ascii.empty()) return fail(kEmptyHost);
    for (unsigned char c : ascii)
        if (forbidden_domain_char(c)) return fail(kBadDomainChar);
    // Once the last label is numeric there is no way back to a domain name: a failure in
    // parse_ipv4 fails the host.
    if (ends_in_number(ascii)) return parse_ipv4(ascii);
    return ascii;
}

// ---- paths ----

bool single_dot(std::string_view s) {
    // The escaped forms count too, because parse_path leaves "%2e" undecoded in its buffer.
    return s == "." || s == "%2e" || s == "%2E";
}

bool double_dot(std::string_view s) {
    if (s.size() == 2) return s == "..";
    std::string t;
    for (char c : s) t += lower(c);
    return t == ".%2e" || t == "%2e." || t == "%2e%2e";
}

// The path from the first character after the authority (or after "scheme:").
void parse_path(Url& url, std::string_view rest, bool special) {
    auto is_sep = [&](char c) { return c == '/' || (special && c == '\\'); };
    std::size_t p = 0;
    // One leading separator is skipped because serialize writes a slash before each segment. An
    // empty special path still runs the loop once and yields one empty segment, written "/"; for
    // other schemes it stays empty.
    if (special) {
        if (p < rest.size() && is_sep(rest[p])) ++p;
    } else {
        if (rest.empty()) return;
        if (rest[0] == '/') ++p;
    }
    std::string buffer;
    for (;; ++p) {
        bool end = p >= rest.size();
        if (end || is_sep(rest[p])) {
            bool slash = !end;
            // "/a/b/../c" gives the segments a and c. Going up from an empty path has no effect.
            if (double_dot(buffer)) {
                if (!url.path.empty()) url.path.pop_back();
                // A dot segment at the end leaves an empty segment, which keeps the final slash:
                // "/a/b/.." is written "/a/".
                if (!slash) url.path.emplace_back();
            } else if (single_dot(buffer)) {
                if (!slash) url.path.emplace_back();
            } else {
                url.path.push_back(buffer);
            }
            buffer.clear();
            if (end) break;
            continue;
        }
        percent_encode(buffer, rest.substr(p, 1), Set::Path);
    }
}

// Splits "rest" into the part before "?"/"#", the query and the fragment.
void split_tail(std::string_view& rest, Url& url) {
    // The fragment goes first, since a "?" after "#" belongs to it. A bare "#" or "?" gives an
    // empty part, which differs from an absent one and is written back.
    auto hash = rest.find('#');
    if (hash != std::string_view::npos) {
        std::string f;
        percent_encode(f, rest.substr(hash + 1), Set::Fragment);
        url.fragment = std::move(f);
        rest = rest.substr(0, hash);
    }
    auto question = rest.find('?');
    if (question != std::string_view::npos) {
        std::string q;
        percent_encode(q, rest.substr(question + 1),
                       url.special() ? Set::SpecialQuery : Set::Query);
        url.query = std::move(q);
        rest = rest.substr(0, question);
    }
}

std::expected<void, std::string> parse_authority(Url& url, std::string_view authority,
                                                 bool special) {
    // The last "@" ends the user information, so earlier ones belong to it and are encoded as
    // "%40".
    auto at = authority.rfind('@');
    if (at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        // The first colon separates name and password: "a:b:c@h" gives "a" and "b%3Ac".
        auto colon = userinfo.find(':');
        percent_encode(url.username, userinfo.substr(0, colon), Set::Userinfo);
        if (colon != std::string_view::npos)
            percent_encode(url.password, userinfo.substr(colon + 1), Set::Userinfo);
        authority = authority.substr(at + 1);
        if (authority.empty()) return fail(kEmptyHost);
    }
    // The port's ":" is the first one outside brackets.
    std::size_t colon = std::string_view::npos;
    bool in_brackets = false;
    for (std::size_t i = 0; i < authority.size(); ++i) {
        if (authority[i] == '[') in_brackets = true;
        if (authority[i] == ']') in_brackets = false;
        if (authority[i] == ':' && !in_brackets) {
            colon = i;
            break;
        }
    }
    std::string_view host_text = authority.substr(0, colon);
    if (host_text.empty() && (special || colon != std::string_view::npos)) return fail(kEmptyHost);
    if (host_text.empty()) {
        // Set but empty, so that serialize still writes the "//".
        url.host = "";
    } else {
        auto host = parse_host(host_text, special);
        if (!host) return std::unexpected(host.error());
        url.host = std::move(*host);
    }
    if (colon != std::string_view::npos) {
        std::string_view port = authority.substr(colon + 1);
        if (port.find_first_not_of("0123456789") != std::string_view::npos) return fail(kBadPort);
        if (!port.empty()) {
            std::uint32_t value = 0;
            for (char c : port) {
                value = value * 10 + static_cast<std::uint32_t>(c - '0');
                // Checking after each digit stops value from overflowing on long input, while
                // leading zeros remain harmless.
                if (value > 65535) return fail(kBadPort);
            }
            if (default_port(url.scheme) != value) url.port = static_cast<std::uint16_t>(value);
        }
    }
    return {};
}

}  // namespace

bool Url::special() const {
    return special_scheme(scheme);
}

std::string Url::serialize() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        // A password without a name is still written, as ":secret@".
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += '@';
        }
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    }
    if (opaque_path) {
        out += opaque;
    } else {
        // Without a host, a path starting with an empty segment would read back as an authority.
        if (!host && path.size() > 1 && path[0].empty()) out += "/.";
        for (const auto& segment : path) out += "/" + segment;
    }
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

// Uses form encoding, which differs from the sets above: a space becomes "+" and "%" is escaped.
// The pair "a b" and "c&d" is appended as "a+b=c%26d".
void Url::append_query_pair(std::string_view name, std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    auto encode = [](std::string& out, std::string_view text) {
        for (unsigned char c : text) {
            if (c == ' ') {
                out += '+';
            } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '*' || c == '-' || c == '.' || c == '_') {
                out += static_cast<char>(c);
            } else {
                out += '%';
                out += kHex[c >> 4];
                out += kHex[c & 15];
            }
        }
    };
    std::string q = query.value_or("");
    // An absent and an empty query are treated alike, so no stray "&" comes first.
    if (!q.empty()) q += '&';
    encode(q, name);
    q += '=';
    encode(q, value);
    query = std::move(q);
}

std::expected<Url, std::string> parse_url(std::string_view raw) {
    // Leading and trailing controls and spaces are dropped, tabs and line breaks anywhere.
    std::string text;
    {
        std::size_t b = 0, e = raw.size();
        while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
        while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
        for (char c : utf8_lossy(raw.substr(b, e - b)))
            if (c != '\t' && c != '\n' && c != '\r') text += c;
    }
    // The views below point into text, which must outlive them. The returned Url owns its strings.
    std::string_view in = text;

    Url url;
    auto colon = in.find(':');
    // Relative references are refused, as there is no base to resolve them against.
    // "example.com:80" does pass: "example.com" is a valid scheme, and "80" becomes its opaque
    // path.
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(in[0])) return fail(kRelative);
    for (std::size_t i = 0; i < colon; ++i) {
        char c = in[i];
        if (!is_alpha(c) && !is_decimal_digit(c) && c != '+' && c != '-' && c != '.')
            return fail(kRelative);
        url.scheme += lower(c);
    }
    std::string_view rest = in.substr(colon + 1);
    // Valid only now that the loop has completed the lower-cased scheme; split_tail depends on it
    // too.
    const bool special = url.special();
    auto is_sep = [&](char c) { return c == '/' || (special && c == '\\'); };

    // Done before the authority is located, so that a "/", "@" or ":" inside the query or fragment
    // cannot be taken for a delimiter.
    split_tail(rest, url);

    if (url.scheme == "file") {
        url.host = "";
        if (rest.size() >= 2 && is_sep(rest[0]) && is_sep(rest[1])) {
            rest.remove_prefix(2);
            std::size_t end = 0;
            while (end < rest.size() && !is_sep(rest[end])) ++end;
            std::string_view host_text = rest.substr(0, end);
            if (!host_text.empty()) {
                // The text goes to parse_host directly, without parse_authority, so a port or user
                // name in a file URL fails as an invalid domain character.
                auto host = parse_host(host_text, true);
                if (!host) return std::unexpected(host.error());
                if (*host != "localhost") url.host = std::move(*host);
            }
            rest.remove_prefix(end);
        }
        parse_path(url, rest, true);
        return url;
    }

    if (special) {
        // Any number of slashes (or backslashes) introduces the authority.
        std::size_t p = 0;
        while (p < rest.size() && is_sep(rest[p])) ++p;
        rest.remove_prefix(p);
    } else if (rest.starts_with("//")) {
        rest.remove_prefix(2);
    } else {
        // Without "//" there is no authority, and host stays unset. "foo:/a/../b" is split and
        // normalised, whereas "foo:a/../b" is kept as one opaque string.
        if (rest.starts_with('/')) {
            parse_path(url, rest, false);
        } else {
            url.opaque_path = true;
            percent_encode(url.opaque, rest, Set::C0);
        }
        return url;
    }

    std::size_t end = 0;
    while (end < rest.size() && !is_sep(rest[end])) ++end;
    if (auto r = parse_authority(url, rest.substr(0, end), special); !r)
        return std::unexpected(r.error());
    parse_path(url, rest.substr(end), special);
    return url;
}

}  // namespace kuv::platform
