#pragma once
// The server's limits, declared once: every bound on what a peer may make the server hold, wait
// for or spend is a row below, as a record declares its fields, with the name KUV_LIMITS and the
// README give it, the member of `Limits` it sets, its unit, its default, why it is that, and
// whether 0 lifts it:
//
//   limit("body_rate", &Limits::body_rate, LimitUnit::bytes_per_second, 4096,
//         "the least average pace of a body after its grace ...")
//       .zero_lifts()
//
// Each layer takes its defaults from kDefaultLimits (the one place its numbers are written); the
// program parses KUV_LIMITS over them and passes the values down at start-up. A row marked
// `compiled_in()` bounds as a constant where it is used, so only a build can change it.
//
// This sits in platform, below every layer, so that each may read it; it names no type of theirs.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kuv::platform {

// One member per row, set to its default by the constructor (defined after the rows).
struct Limits {
    constexpr Limits();

    // HTTP connections: how long each phase may take, and the paces of bodies and answers.
    std::uint64_t head_ms = 0;
    std::uint64_t stall_ms = 0;
    std::uint64_t idle_ms = 0;
    std::uint64_t body_grace_ms = 0;
    std::uint64_t body_rate = 0;
    std::uint64_t answer_grace_ms = 0;
    std::uint64_t answer_rate = 0;
    std::uint64_t linger_ms = 0;
    std::uint64_t ws_handshake_ms = 0;
    // What one connection may hold or run.
    std::uint64_t header_limit = 0;
    std::uint64_t forwarded_hops = 0;
    std::uint64_t body_limit = 0;
    std::uint64_t body_reserve = 0;
    std::uint64_t answer_backlog = 0;
    std::uint64_t pool_handlers = 0;
    std::uint64_t h2_streams = 0;
    std::uint64_t h2_stream_window = 0;
    std::uint64_t h2_wasted_streams = 0;
    std::uint64_t h2_send_batch = 0;
    std::uint64_t file_piece = 0;
    std::uint64_t file_least_piece = 0;
    std::uint64_t ws_read_piece = 0;
    // The blocking pool.
    std::uint64_t pool_threads = 0;
    std::uint64_t pool_prompt_threads = 0;
    std::uint64_t pool_idle_ms = 0;
    std::uint64_t pool_growth_ms = 0;
    std::uint64_t caller_share = 0;
    // The database.
    std::uint64_t db_connections = 0;
    std::uint64_t db_acquire_ms = 0;
    std::uint64_t db_write_wait_ms = 0;
    std::uint64_t disk_room_ms = 0;
    std::uint64_t removal_batch = 0;
    std::uint64_t removal_step_pages = 0;
    std::uint64_t removal_yield_ms = 0;
    std::uint64_t removal_retry_ms = 0;
    std::uint64_t removal_retry_most_ms = 0;
    // The REST API and its state.
    std::uint64_t whole_answer = 0;
    std::uint64_t answer_ahead = 0;
    std::uint64_t answer_piece = 0;
    std::uint64_t answer_memory = 0;
    std::uint64_t answer_share = 0;
    std::uint64_t answer_kept = 0;
    std::uint64_t answer_floor = 0;
    std::uint64_t answer_memory_wait_s = 0;
    std::uint64_t ws_client_message = 0;
    std::uint64_t change_events = 0;
    std::uint64_t event_streams_per_identity = 0;
    std::uint64_t verified_tokens = 0;
    std::uint64_t refused_tokens = 0;
    std::uint64_t register_name_characters = 0;
    std::uint64_t register_redirect_uris = 0;
    std::uint64_t register_redirect_uri_bytes = 0;
    std::uint64_t register_list_words = 0;
    std::uint64_t register_word_bytes = 0;
    std::uint64_t register_scope_bytes = 0;
    std::uint64_t unused_clients = 0;
    std::uint64_t unused_client_lifetime_s = 0;
    std::uint64_t link_miss_per_address = 0;
    std::uint64_t link_miss_total = 0;
    std::uint64_t link_miss_window_s = 0;
    std::uint64_t link_miss_addresses = 0;
    std::uint64_t link_start_per_address = 0;
    std::uint64_t link_start_total = 0;
    std::uint64_t link_start_window_s = 0;
    std::uint64_t link_start_addresses = 0;
    std::uint64_t client_register_per_address = 0;
    std::uint64_t client_register_window_s = 0;
    std::uint64_t client_register_counters = 0;
    std::uint64_t open_register_per_address = 0;
    std::uint64_t open_register_window_s = 0;
    std::uint64_t open_register_counters = 0;
    std::uint64_t register_network_share = 0;
    // The MCP endpoint.
    std::uint64_t mcp_keep_alive_s = 0;
    std::uint64_t mcp_retry_ms = 0;
    std::uint64_t mcp_idle_s = 0;
    std::uint64_t mcp_queue = 0;
    std::uint64_t mcp_sessions = 0;
    std::uint64_t mcp_sessions_per_identity = 0;
    std::uint64_t mcp_nesting = 0;
    std::uint64_t mcp_short_read_body = 0;

    constexpr bool operator==(const Limits&) const = default;
};

enum class LimitUnit { milliseconds, seconds, bytes, bytes_per_second, count };

// How the README writes the unit.
constexpr std::string_view unit_name(LimitUnit unit) {
    switch (unit) {
        case LimitUnit::milliseconds:
            return "ms";
        case LimitUnit::seconds:
            return "s";
        case LimitUnit::bytes:
            return "bytes";
        case LimitUnit::bytes_per_second:
            return "bytes/s";
        case LimitUnit::count:
            return "count";
    }
    return "";
}

// The largest value of a unit that KUV_LIMITS takes: far above any useful setting, low enough
// that no conversion (milliseconds to a clock's ticks, a count to 32 bits) overflows.
constexpr std::uint64_t unit_ceiling(LimitUnit unit) {
    switch (unit) {
        case LimitUnit::milliseconds:
            return 86'400'000;  // a day
        case LimitUnit::seconds:
            return 31'622'400;  // a year
        case LimitUnit::bytes:
            return std::uint64_t{1} << 40;  // 1 TiB
        case LimitUnit::bytes_per_second:
            return std::uint64_t{1} << 40;
        case LimitUnit::count:
            return 4'294'967'295;  // 32 bits
    }
    return 0;
}

struct LimitRow {
    std::string_view name;
    std::uint64_t Limits::*member;
    LimitUnit unit;
    std::uint64_t default_value;
    std::string_view why;
    bool lifted_by_zero = false;  // 0 means "no bound"; otherwise 0 is refused
    bool fixed = false;           // a constant where it bounds: KUV_LIMITS refuses it
    std::uint64_t most = 0;       // 0: the unit's ceiling

    constexpr LimitRow zero_lifts() const {
        LimitRow r = *this;
        r.lifted_by_zero = true;
        return r;
    }
    constexpr LimitRow compiled_in() const {
        LimitRow r = *this;
        r.fixed = true;
        return r;
    }
    constexpr LimitRow at_most(std::uint64_t n) const {
        LimitRow r = *this;
        r.most = n;
        return r;
    }
    constexpr std::uint64_t least() const { return lifted_by_zero ? 0 : 1; }
    constexpr std::uint64_t greatest() const { return most ? most : unit_ceiling(unit); }
};

constexpr LimitRow limit(std::string_view name, std::uint64_t Limits::*member, LimitUnit unit,
                         std::uint64_t default_value, std::string_view why) {
    return {name, member, unit, default_value, why};
}

// A link session holds one of the 10,000 four-digit codes for 300 s; the rows on new sessions keep
// at most 3,000 held at once, which a new session's draw of a free code is sized for.
inline constexpr std::uint64_t kLinkSessionSeconds = 300;
inline constexpr std::uint64_t kLinkCodes = 10'000;
inline constexpr std::uint64_t kLinkCodesHeld = kLinkCodes * 3 / 10;

// The registration counts are sketches of 16-bit counters (kuv/api/ops/address_sketch.hpp): a
// counter holds at most kSketchCountMost, and a row under kSketchLeastWidth counters wide lets a
// few keys fill it, so that one address's or network's calls refuse every fresh one (with 16, a
// fresh key meets one other key's counters in all 8 rows once in 16^8).
inline constexpr std::uint64_t kSketchCountMost = 65'535;
inline constexpr std::uint64_t kSketchLeastWidth = 16;

namespace limit_rows {
using L = Limits;
using enum LimitUnit;
// Defaults that other rows' defaults are made from (the relations are checked below the rows).
inline constexpr std::uint64_t kH2Streams = 32;
inline constexpr std::uint64_t kDbConnections = 5;
inline constexpr std::uint64_t kLinkStartWindowS = 60;
inline constexpr std::uint64_t kAnswerPiece = 64 * 1024;
// Three times the room an answer keeps for its text while it makes it (two pieces, each at most
// two `answer_piece`: kuv/api/answer_load.hpp): two small lists' answers, that room and a page of
// rows (one `answer_piece`) each, with room to spare.
inline constexpr std::uint64_t kAnswerFloor = 3 * 4 * kAnswerPiece;
inline constexpr std::array kRows{
    limit("head_ms", &L::head_ms, milliseconds, 30'000,
          "from a connection's start, or a later request's first byte, to the end of the request "
          "head"),
    limit("stall_ms", &L::stall_ms, milliseconds, 30'000,
          "the longest pause in a request body's arrival or in the peer taking an answer (also an "
          "HTTP/2 window kept shut)"),
    limit("idle_ms", &L::idle_ms, milliseconds, 120'000,
          "between requests on a kept-alive connection (HTTP/2: while no request is open)"),
    limit("body_grace_ms", &L::body_grace_ms, milliseconds, 10'000,
          "how long a request body may come at any pace before it must keep `body_rate`"),
    limit("body_rate", &L::body_rate, bytes_per_second, 4096,
          "the least average pace of a request body after its grace: a 2 MiB upload over a "
          "256 kbit/s link brings 32 KiB a second")
        .zero_lifts(),
    limit("answer_grace_ms", &L::answer_grace_ms, milliseconds, 10'000,
          "how long a peer may take ready answers at any pace before it must keep `answer_rate`"),
    limit("answer_rate", &L::answer_rate, bytes_per_second, 4096,
          "the least average pace at which a peer takes ready answers (HTTP/2: all its streams "
          "together): a peer granting a byte of window now and then, or reading a byte now and "
          "then, falls below it")
        .zero_lifts(),
    limit("linger_ms", &L::linger_ms, milliseconds, 5000,
          "how long a connection ending on our side reads and drops what its peer still sends, "
          "so that a reset does not overtake what was sent last (less when `stall_ms` is less)")
        .compiled_in(),
    limit("ws_handshake_ms", &L::ws_handshake_ms, milliseconds, 30'000,
          "how long a WebSocket's opening answer or its closing handshake may take")
        .compiled_in(),
    limit("header_limit", &L::header_limit, bytes, 64 * 1024,
          "the largest request head (HTTP/2: header list, 32 bytes a field counted beside its "
          "name and value)")
        .compiled_in(),
    limit("forwarded_hops", &L::forwarded_hops, count, 16,
          "entries of a request's Forwarded or X-Forwarded-For read from the right for its client "
          "address (`--trusted-proxy`); when all these are trusted proxies, the last one counts")
        .compiled_in(),
    limit("body_limit", &L::body_limit, bytes, 2'097'152,
          "the largest request body or WebSocket message; a longer body is answered 413 before "
          "routing")
        .compiled_in(),
    limit("body_reserve", &L::body_reserve, bytes, 64 * 1024,
          "room made at once for a request body of declared length; more grows with what "
          "arrives, so a declared length alone does not pin its memory")
        .compiled_in(),
    limit("answer_backlog", &L::answer_backlog, bytes, 256 * 1024,
          "what one connection holds of answers its peer has not taken, in bytes of its own; past "
          "it HTTP/2 starts no further answer"),
    limit("pool_handlers", &L::pool_handlers, count, 4,
          "handlers of one HTTP/2 connection that run or wait on the blocking pool at once; its "
          "other requests wait in the connection"),
    limit("h2_streams", &L::h2_streams, count, kH2Streams,
          "streams one HTTP/2 connection may have open (SETTINGS_MAX_CONCURRENT_STREAMS); a "
          "handler counts until it has finished")
        .compiled_in()
        .at_most(256),
    // The connection's window, twice the body limit and every stream's first window, must fit
    // HTTP/2's 31 bits.
    limit("h2_stream_window", &L::h2_stream_window, bytes, 16 * 1024,
          "each HTTP/2 stream's first flow-control window: what a request body brings before its "
          "stream needs the connection's one upload slot")
        .compiled_in()
        .at_most(1024 * 1024),
    limit("h2_wasted_streams", &L::h2_wasted_streams, count, 4 * kH2Streams,
          "streams a peer may reset before their answers begin, or open past the limit, ahead of "
          "the answers it lets begin (then GOAWAY): four rounds of `h2_streams`")
        .compiled_in(),
    limit("h2_send_batch", &L::h2_send_batch, bytes, 64 * 1024,
          "frames an HTTP/2 connection gathers from its session before it writes them to the "
          "socket; the rest stays in the session until the socket takes these")
        .compiled_in(),
    limit("file_piece", &L::file_piece, bytes, 64 * 1024,
          "the most of a file answer read at once, on the blocking pool: an answer holds one "
          "piece of its file however slowly its peer takes it")
        .compiled_in(),
    limit("file_least_piece", &L::file_least_piece, bytes, 1024,
          "the least read of a file answer for a peer with less room than a whole piece, so a "
          "window opened a few bytes at a time costs no read a few bytes")
        .compiled_in(),
    limit("ws_read_piece", &L::ws_read_piece, bytes, 16 * 1024,
          "the most a WebSocket connection reads at once, so that a message begun must keep "
          "`body_rate` until its last frame")
        .compiled_in(),
    limit("pool_threads", &L::pool_threads, count, 512,
          "the most threads of the blocking pool: one stalled kind of work delays only the tasks "
          "waiting on it until they are all busy"),
    limit("pool_prompt_threads", &L::pool_prompt_threads, count, 16,
          "threads the blocking pool starts at once as tasks arrive; past them one a "
          "`pool_growth_ms`, so a burst of short tasks is taken by the threads there are")
        .compiled_in(),
    limit("pool_idle_ms", &L::pool_idle_ms, milliseconds, 10'000,
          "a blocking pool thread that finds no work for this long ends (each costs its stack and "
          "its allocator cache)"),
    limit("pool_growth_ms", &L::pool_growth_ms, milliseconds, 20,
          "the pace at which the blocking pool starts threads past the prompt ones while tasks "
          "still wait"),
    limit("caller_share", &L::caller_share, count, (kDbConnections - 1) / 2,
          "tasks of one caller (a verified token's identity, else the address) running on the "
          "blocking pool, short reads in place included, and database connections it holds, past "
          "which it yields while others wait: a free thread or connection goes to the waiting "
          "caller with the fewest; past this many it starts at most as many again, even with "
          "threads idle, so that its flood leaves the cores to others, and keeps one connection "
          "free; under half the database's five "
          "connections, so two callers flooding leave one, and another's write waits behind at "
          "most this many of one caller's"),
    limit("db_connections", &L::db_connections, count, kDbConnections,
          "database connections, opened on demand, that all requests share; a free one goes to "
          "the waiting caller that holds the fewest, first come, first served among equals")
        .compiled_in(),
    limit("db_acquire_ms", &L::db_acquire_ms, milliseconds, 30'000,
          "how long a caller waits for a free database connection before it fails as a busy "
          "database")
        .compiled_in(),
    limit("db_write_wait_ms", &L::db_write_wait_ms, milliseconds, 5000,
          "how long a writer waits for its turn, or a reader for a commit, before it fails as a "
          "locked database would")
        .compiled_in(),
    limit("disk_room_ms", &L::disk_room_ms, milliseconds, 60'000,
          "how long writes must go through, none refused, before a full disk counts as having "
          "room again: a small write that fits between refused ones starts no new state"),
    limit("removal_batch", &L::removal_batch, count, 100,
          "notes that the later steps of a deletion take at a time, once the first step made it "
          "final: their outlines are read this many top-level blocks at a time (each with all "
          "below it), so that no read of them is long, and their blob files go together before "
          "their rows"),
    limit("removal_step_pages", &L::removal_step_pages, count, 64,
          "database pages that each later step of a deletion changes, in a write transaction of "
          "its own, before it commits: a read that meets a commit waits while its pages are "
          "synced, and a commit costs its syncs and a little more for each page, so few enough "
          "that a step's commit takes little longer than an ordinary write's, and enough that a "
          "large removal makes few commits (each one a read may meet at the disk's slowest); a "
          "single row that changes more goes alone in its step"),
    limit("removal_yield_ms", &L::removal_yield_ms, milliseconds, 1000,
          "how long after another request last waited for a removal step's commit the removals "
          "(one step at a time for all callers) rest after each step that wrote, twice its time, "
          "so that others' reads mostly find no commit in progress; removals that no one meets "
          "run their steps back to back")
        .compiled_in(),
    limit("removal_retry_ms", &L::removal_retry_ms, milliseconds, 500,
          "how long a removal whose step failed (the file held by another program past the "
          "write wait, a full disk) waits before it is taken up again by itself; the wait doubles "
          "with each try in a row that fails, up to `removal_retry_most_ms`"),
    limit("removal_retry_most_ms", &L::removal_retry_most_ms, milliseconds, 8000,
          "the longest wait between the tries of a removal that keeps failing, for as long as it "
          "does: once the cause has gone, the removal goes on within this, and until then its "
          "rows and blob files keep their room"),
    limit("whole_answer", &L::whole_answer, bytes, 1024 * 1024,
          "the longest answer text made whole and sent with its length; a longer one is streamed "
          "as the client takes it")
        .compiled_in(),
    limit("answer_ahead", &L::answer_ahead, bytes, 256 * 1024,
          "text of a streamed answer made ahead of what the connection has sent; past it the "
          "next piece waits for the client to take some")
        .compiled_in(),
    limit("answer_piece", &L::answer_piece, bytes, kAnswerPiece,
          "a piece of a streamed answer ends once its text reaches this, so that a list of a few "
          "large records waits as text no more than one of many small ones")
        .compiled_in(),
    limit("answer_memory", &L::answer_memory, bytes, 48 * 1024 * 1024,
          "rows and text that answers keep for their readers, all connections together, each "
          "answer counted from its first byte until its connection is done with it; a read that "
          "does not fit waits for room, then is answered 503"),
    limit("answer_share", &L::answer_share, bytes, 16 * 1024 * 1024,
          "what one caller may hold of `answer_memory`, all its answers together, and all callers "
          "of one network (IPv4 /24, IPv6 /48) together but for what each took under "
          "`answer_floor`: one network's slow readers, however many identities it registered, "
          "leave two thirds for everyone else; a list keeps its ids, a page of its rows and two "
          "pieces of text, so only a list whose ids and one page take more is refused; with "
          "`answer_kept`, at most `answer_memory`"),
    limit("answer_kept", &L::answer_kept, bytes, 8 * 1024 * 1024,
          "the part of `answer_memory` that only a caller under `answer_floor` may take: the "
          "others' holds leave it, as a slow reader's hold is not given back until it is done, "
          "so that a few networks at their share never lock out a caller that holds little; "
          "about ten floors, for such callers' lists asked at once"),
    limit("answer_floor", &L::answer_floor, bytes, kAnswerFloor,
          "what a caller may hold of `answer_memory` whatever its network and the others hold, "
          "the kept part included: three times the room a list keeps for its text, two small "
          "lists' answers with room to spare, so that a caller that holds less is answered at "
          "once; below a long list's ids and room, so that the many identities of one address "
          "gain only small answers by it; at most `answer_kept` and `answer_share`"),
    limit("answer_memory_wait_s", &L::answer_memory_wait_s, seconds, 3,
          "how long a list that does not fit `answer_memory` waits for others to be taken before "
          "it is refused: readers that keep up give their memory back within it")
        .compiled_in(),
    limit("ws_client_message", &L::ws_client_message, bytes, 1024,
          "the longest message a client may send on \"/ws\", which needs none; longer ends the "
          "connection (1009)")
        .compiled_in(),
    limit("change_events", &L::change_events, count, 128,
          "change events the \"/ws\" channel keeps; a receiver further behind is told how many "
          "it lost, and publishing never waits")
        .compiled_in(),
    limit("event_streams_per_identity", &L::event_streams_per_identity, count, 32,
          "open \"/ws\" event streams of one identity; beyond, the upgrade is answered 429: a "
          "stream per device or browser tab is far fewer, and each costs every event's delivery"),
    limit("verified_tokens", &L::verified_tokens, count, 4096,
          "tokens remembered after their checks, per kind (device, OAuth access), so a repeated "
          "token costs one signature check; when full the least recently used makes room")
        .compiled_in(),
    limit("refused_tokens", &L::refused_tokens, count, 4096,
          "tokens remembered, per kind, as a 32-byte hash, after their signature failed, so a "
          "forged token sent again is refused without the signature arithmetic; when full the "
          "least recently used makes room")
        .compiled_in(),
    limit("register_name_characters", &L::register_name_characters, count, 200,
          "code points of an OAuth client registration's `client_name`: far above a real "
          "client's, and an anonymous registration stays a small row")
        .compiled_in(),
    limit("register_redirect_uris", &L::register_redirect_uris, count, 10,
          "entries of a registration's `redirect_uris`, as `register_name_characters`")
        .compiled_in(),
    limit("register_redirect_uri_bytes", &L::register_redirect_uri_bytes, bytes, 2000,
          "each entry of a registration's `redirect_uris`, as `register_name_characters`")
        .compiled_in(),
    limit("register_list_words", &L::register_list_words, count, 10,
          "entries of a registration's `grant_types` and `response_types` each, as "
          "`register_name_characters`")
        .compiled_in(),
    limit("register_word_bytes", &L::register_word_bytes, bytes, 100,
          "each entry of a registration's `grant_types` and `response_types`, as "
          "`register_name_characters`")
        .compiled_in(),
    limit("register_scope_bytes", &L::register_scope_bytes, bytes, 1000,
          "a registration's `scope`, as `register_name_characters`")
        .compiled_in(),
    limit("unused_clients", &L::unused_clients, count, 10'000,
          "OAuth clients kept that hold no grant; a registration beyond removes the oldest of the "
          "network holding the most"),
    limit("unused_client_lifetime_s", &L::unused_client_lifetime_s, seconds, 24 * 3600,
          "an OAuth client that has held no grant this long is removed with its codes"),
    limit("link_miss_per_address", &L::link_miss_per_address, count, 5,
          "lookups by pairing code that find nothing, per address and window: a code has 10,000 "
          "values and lives 300 s"),
    limit("link_miss_total", &L::link_miss_total, count, 30,
          "the same misses of all addresses together: at most 150 codes tried in any 300 s, "
          "whoever tries them"),
    limit("link_miss_window_s", &L::link_miss_window_s, seconds, 60,
          "the sliding window of the pairing-code misses"),
    limit("link_miss_addresses", &L::link_miss_addresses, count, 256,
          "addresses whose misses are kept; above `link_miss_total`, so a new address always "
          "finds room"),
    limit("link_start_per_address", &L::link_start_per_address, count, 10,
          "new link sessions per address and window"),
    limit("link_start_total", &L::link_start_total, count,
          kLinkCodesHeld / (kLinkSessionSeconds / kLinkStartWindowS),
          "new link sessions of all addresses a window: at most 3,000 of the 10,000 codes held "
          "at once (300 s each), so a new session finds a free one"),
    limit("link_start_window_s", &L::link_start_window_s, seconds, kLinkStartWindowS,
          "the sliding window of new link sessions"),
    limit("link_start_addresses", &L::link_start_addresses, count, 1024,
          "addresses whose new link sessions are kept"),
    limit("client_register_per_address", &L::client_register_per_address, count, 30,
          "OAuth client registrations per address (an IPv6 /64 as one) and window: a client "
          "registers once per installation"),
    limit("client_register_window_s", &L::client_register_window_s, seconds, 3600,
          "the window of OAuth client registrations: one counts for between one and one and a "
          "half windows (half windows are dropped whole), so no window holds more than the "
          "allowance"),
    limit("client_register_counters", &L::client_register_counters, count, 262'144,
          "counters in each of the 8 rows of the client registrations' counts, per half window, "
          "2 bytes each (a network's rows `register_network_share` times narrower): a fresh "
          "address finds its counters filled only after several times what the server admits "
          "in a window")
        .at_most(1 << 22),
    limit("open_register_per_address", &L::open_register_per_address, count, 10,
          "open registrations (an identity, a device and a board each) per address and window; "
          "no total, so no number of addresses spends what the others may"),
    limit("open_register_window_s", &L::open_register_window_s, seconds, 3600,
          "the window of open registrations, as `client_register_window_s`"),
    limit("open_register_counters", &L::open_register_counters, count, 262'144,
          "counters in each row of the open registrations' counts, as `client_register_counters`")
        .at_most(1 << 22),
    limit("register_network_share", &L::register_network_share, count, 10,
          "registrations of a network (IPv4 /24, IPv6 /48) per window, in allowances of one "
          "address, whichever of its addresses make them; the same for the pairing-code misses "
          "and new link sessions of a network's addresses that find no entry of their own"),
    limit("mcp_keep_alive_s", &L::mcp_keep_alive_s, seconds, 15,
          "the pause between keep-alives on an MCP GET stream, which find a gone peer or an ended "
          "session and close the stream"),
    limit("mcp_retry_ms", &L::mcp_retry_ms, milliseconds, 3000,
          "the `retry` an MCP event stream tells its client to wait before it reconnects"),
    limit("mcp_idle_s", &L::mcp_idle_s, seconds, 300,
          "an MCP session ends after this without a message"),
    limit("mcp_queue", &L::mcp_queue, count, 16,
          "requests of one MCP session in progress at once (a batch counts each message, so it "
          "holds at most this many); beyond, 429"),
    limit("mcp_sessions", &L::mcp_sessions, count, 1024,
          "open MCP sessions of the whole server; a new one then ends the least recently used of "
          "the identity that holds the most"),
    limit("mcp_sessions_per_identity", &L::mcp_sessions_per_identity, count, 64,
          "open MCP sessions of one identity; a new one then ends its least recently used"),
    limit("mcp_nesting", &L::mcp_nesting, count, 64,
          "levels of arrays and objects an MCP message may hold, itself included; deeper is "
          "refused 415")
        .compiled_in(),
    limit("mcp_short_read_body", &L::mcp_short_read_body, bytes, 16384,
          "the longest MCP request looked at to find a short read run in place; a short read's "
          "request is small, and a larger body is not read twice")
        .compiled_in(),
};
}  // namespace limit_rows

inline constexpr auto& kLimitRows = limit_rows::kRows;

constexpr Limits::Limits() {
    for (const LimitRow& row : kLimitRows) this->*row.member = row.default_value;
}

inline constexpr Limits kDefaultLimits{};

// The row of `name`, or none.
constexpr const LimitRow* find_limit(std::string_view name) {
    for (const LimitRow& row : kLimitRows)
        if (row.name == name) return &row;
    return nullptr;
}

// What rows must keep between them for their whys to hold. The defaults keep them (checked
// below), and KUV_LIMITS refuses a setting that breaks one, naming the rows it joins.
struct LimitRelation {
    std::array<std::string_view, 3> rows;  // two or three: the third "" when two
    std::string_view rule;                 // as the refusal says it
    bool (*holds)(const Limits&);
};

inline constexpr std::array kLimitRelations{
    // A share larger than the whole would let one caller's readers hold all of it.
    LimitRelation{{"answer_share", "answer_memory", ""},
                  "answer_share must be at most answer_memory",
                  [](const Limits& l) { return l.answer_share <= l.answer_memory; }},
    // The kept part past a share: a caller alone is held back by its share, not by the room kept
    // for others.
    LimitRelation{
        {"answer_share", "answer_kept", "answer_memory"},
        "answer_share and answer_kept together must be at most answer_memory",
        [](const Limits& l) { return l.answer_share + l.answer_kept <= l.answer_memory; }},
    // A caller under its floor finds the room to reach it in the kept part, and within its share.
    LimitRelation{{"answer_floor", "answer_kept", ""},
                  "answer_floor must be at most answer_kept",
                  [](const Limits& l) { return l.answer_floor <= l.answer_kept; }},
    LimitRelation{{"answer_floor", "answer_share", ""},
                  "answer_floor must be at most answer_share",
                  [](const Limits& l) { return l.answer_floor <= l.answer_share; }},
    LimitRelation{{"h2_wasted_streams", "h2_streams", ""},
                  "h2_wasted_streams must be four rounds of h2_streams",
                  [](const Limits& l) { return l.h2_wasted_streams == 4 * l.h2_streams; }},
    // Two callers flooding the pool leave a database connection to everyone else.
    LimitRelation{{"caller_share", "db_connections", ""},
                  "caller_share must be under half of db_connections",
                  [](const Limits& l) { return 2 * l.caller_share < l.db_connections; }},
    // A removal's waits grow from the first to the longest.
    LimitRelation{{"removal_retry_ms", "removal_retry_most_ms", ""},
                  "removal_retry_ms must be at most removal_retry_most_ms",
                  [](const Limits& l) { return l.removal_retry_ms <= l.removal_retry_most_ms; }},
    // The sessions started in any session's lifetime, window by window, hold a code each.
    LimitRelation{{"link_start_total", "link_start_window_s", ""},
                  "link sessions started in 300 s must hold at most 3000 of the 10000 codes",
                  [](const Limits& l) {
                      const std::uint64_t windows =
                          (kLinkSessionSeconds + l.link_start_window_s - 1) / l.link_start_window_s;
                      return l.link_start_total * windows <= kLinkCodesHeld;
                  }},
    // Each address kept holds a miss the total holds too: a new address always finds room.
    LimitRelation{{"link_miss_addresses", "link_miss_total", ""},
                  "link_miss_addresses must be above link_miss_total",
                  [](const Limits& l) { return l.link_miss_addresses > l.link_miss_total; }},
    // A network's rows are `register_network_share` times narrower than an address's; narrower
    // than kSketchLeastWidth, one network's registrations would refuse every fresh network.
    LimitRelation{{"client_register_counters", "register_network_share", ""},
                  "client_register_counters must be at least 16 times register_network_share",
                  [](const Limits& l) {
                      return l.client_register_counters >=
                             kSketchLeastWidth * l.register_network_share;
                  }},
    LimitRelation{{"open_register_counters", "register_network_share", ""},
                  "open_register_counters must be at least 16 times register_network_share",
                  [](const Limits& l) {
                      return l.open_register_counters >=
                             kSketchLeastWidth * l.register_network_share;
                  }},
    // A network's allowance is held in one counter: above what it holds, it would count less.
    LimitRelation{{"client_register_per_address", "register_network_share", ""},
                  "client_register_per_address times register_network_share must be at most "
                  "65535, what a counter holds",
                  [](const Limits& l) {
                      return l.client_register_per_address * l.register_network_share <=
                             kSketchCountMost;
                  }},
    LimitRelation{{"open_register_per_address", "register_network_share", ""},
                  "open_register_per_address times register_network_share must be at most "
                  "65535, what a counter holds",
                  [](const Limits& l) {
                      return l.open_register_per_address * l.register_network_share <=
                             kSketchCountMost;
                  }},
};

// The first relation `limits` breaks, or none.
constexpr const LimitRelation* broken_relation(const Limits& limits) {
    for (const LimitRelation& relation : kLimitRelations)
        if (!relation.holds(limits)) return &relation;
    return nullptr;
}

namespace limit_rows {
// Every member has exactly one row, every name is used once, every default is one that
// KUV_LIMITS would take, and the defaults keep the relations between rows.
constexpr bool well_formed() {
    if (sizeof(Limits) != kRows.size() * sizeof(std::uint64_t)) return false;
    for (std::size_t i = 0; i < kRows.size(); ++i) {
        const LimitRow& row = kRows[i];
        if (row.default_value < row.least() || row.default_value > row.greatest()) return false;
        for (std::size_t j = i + 1; j < kRows.size(); ++j)
            if (kRows[j].name == row.name || kRows[j].member == row.member) return false;
    }
    for (const LimitRelation& relation : kLimitRelations)
        for (std::size_t i = 0; i < relation.rows.size(); ++i)
            if (!find_limit(relation.rows[i]) && (i < 2 || !relation.rows[i].empty())) return false;
    return broken_relation(kDefaultLimits) == nullptr;
}
static_assert(well_formed(),
              "a member of Limits without its one row, a bad default or a broken relation");
}  // namespace limit_rows

}  // namespace kuv::platform
