// HTTP/2 with prior knowledge over an nghttp2 server session. Two coroutines share the session on
// the connection's thread: the reader feeds received bytes to nghttp2 (whose callbacks collect each
// stream's request and route it when it is complete), and the writer sends whatever nghttp2 has
// queued, sleeping on a timer while there is nothing to send. A route that never blocks is
// answered in place; others run on the blocking pool and come back by a post to that thread, so
// the session is only ever touched there. An answer that finds the writer asleep is written at
// once without waking it, as far as the socket takes it; the writer is woken only for the rest.
//
// What one connection may hold is bounded by flow control: the bytes of a request body go back to
// the connection's window only when the request is answered (or its body dropped), so that window
// caps all the request bodies the connection holds. A body longer than one stream window needs the
// connection's single upload slot to go on, so parallel uploads take turns instead of starving each
// other of the window. Answers are bounded the other way: while the answers the peer has not taken
// hold the answer backlog, a further complete request waits before its handler runs, and a file
// answer reads its next piece only below the backlog (so a connection holds at most the backlog
// and one piece). A deadline, as for HTTP/1.1, follows what the connection waits for: a header
// block, a body and its pace, the peer taking an answer (also when it keeps a window shut) at its
// pace, or the next request. A body below its pace costs only its own stream (a reset); every
// other deadline ends the connection with a GOAWAY.
//
// Work is bounded per connection, not only open streams: a handler counts against the stream limit
// until it has finished, even when the peer has reset its stream, and at most
// ServerOptions::pool_handlers of them run or wait on the blocking pool; the other complete
// requests wait in the connection, where a reset drops them unrun. Handlers start only after the
// bytes just received have been read through, so a HEADERS frame that the peer resets at once
// starts nothing. A peer that keeps resetting streams before their answers begin (or opening
// streams past the limit) more than kWastedStreams times beyond the answers it let begin gets
// GOAWAY(ENHANCE_YOUR_CALM).
//
// A connection error ends the session with a GOAWAY that names it, the library's or, where the
// library gives up without one, our own; the connection then stops sending and drops what the peer
// still sends for a moment, so that closing does not reset the connection before the peer has
// read the GOAWAY.
#include <nghttp2/nghttp2.h>

#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>

#include "connection.hpp"
#include "deadline.hpp"
#include "file_body.hpp"
#include "log.hpp"
#include "stream_state.hpp"

namespace kuv::http::detail {

namespace {

constexpr std::uint32_t kMaxConcurrentStreams = 32;
constexpr std::uint32_t kStreamWindow = 16 * 1024;
// The library sends a window update once half the window has been given back, so half of it must
// hold a whole body on the upload slot beside the first window of every other stream.
constexpr std::size_t kConnectionWindow =
    2 * (kBodyLimit + std::size_t{kMaxConcurrentStreams} * kStreamWindow);
// HPACK counts 32 bytes per field beside its name and value.
constexpr std::size_t kFieldOverhead = 32;
// Streams the peer may waste (reset before their answers began, or opened past the limit) ahead
// of the answers it lets begin: four rounds of the stream limit, more than a client cancelling
// what it no longer needs comes to, far less than a flood of resets.
constexpr std::size_t kWastedStreams = 4 * kMaxConcurrentStreams;

using Clock = Deadline::clock;

// The GOAWAY the library leaves out when it gives up on a session with a fatal error.
std::string goaway_frame(std::int32_t last_stream_id, ssize_t fatal) {
    std::uint32_t code = NGHTTP2_INTERNAL_ERROR;
    if (fatal == NGHTTP2_ERR_FLOODED || fatal == NGHTTP2_ERR_TOO_MANY_CONTINUATIONS)
        code = NGHTTP2_ENHANCE_YOUR_CALM;
    else if (fatal == NGHTTP2_ERR_BAD_CLIENT_MAGIC)
        code = NGHTTP2_PROTOCOL_ERROR;
    std::string f(17, '\0');
    f[2] = 8;  // payload length
    f[3] = NGHTTP2_GOAWAY;
    auto put32 = [&f](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + i] = static_cast<char>(v >> (24 - 8 * i));
    };
    put32(9, static_cast<std::uint32_t>(last_stream_id) & 0x7fffffffu);
    put32(13, code);
    return f;
}

class Http2Connection : public std::enable_shared_from_this<Http2Connection> {
  public:
    Http2Connection(std::shared_ptr<ServerContext> ctx, tcp::socket socket)
        : ctx_(std::move(ctx)),
          socket_(std::move(socket)),
          wake_(socket_.get_executor()),
          deadline_(socket_, [this] { timed_out(); }) {
        boost::system::error_code ec;
        remote_ = socket_.remote_endpoint(ec);
    }
    ~Http2Connection() {
        for (auto& [id, s] : streams_) {
            if (s->stream) s->stream->abandon();
        }
        if (session_) nghttp2_session_del(session_);
    }

    asio::awaitable<void> run(std::string preface);

  private:
    struct Stream {
        std::int32_t id = 0;
        Request::Message message;
        std::string method, path, authority, cookie;
        std::size_t header_bytes = 0;
        bool head_too_large = false;
        std::size_t body_size = 0;
        bool request_done = false;
        // Answered (413, 431) before the request ended: the rest of its body is read and dropped (a
        // reset of the stream would make some clients fail the upload before they read the answer).
        bool refused = false;
        bool answered = false;
        // The pace of the body: bytes since the end of the head, or since the stream took the
        // upload slot.
        Clock::time_point pace_since = Clock::now();
        std::size_t pace_bytes = 0;
        // Body bytes not yet given back to the connection's window, and to the stream's.
        std::size_t held = 0;
        std::size_t held_stream = 0;
        // The answer being sent: what is left of a body in memory (its own, in `body`, or one
        // shared with other answers and kept by `owner`), or of what a stream gave so far.
        std::string body;
        std::string_view unsent;
        std::shared_ptr<const void> owner;
        bool owned = true;
        std::shared_ptr<StreamState> stream;
        bool stream_finished = false;
        // A file's stream must bring exactly its length.
        std::optional<std::uint64_t> length;
        std::uint64_t streamed = 0;
        // The bytes of the file piece being read for it, counted in the backlog until taken.
        std::size_t reading = 0;
        // Its next piece waits for the backlog to drain.
        bool starved = false;
        // The complete request as its handler gets it, and the route it takes.
        std::shared_ptr<Request> request;
        Router::Dispatch route;
        // Set when the stream goes, so that its handler, if still queued on the pool, never runs.
        std::shared_ptr<std::atomic<bool>> dropped = std::make_shared<std::atomic<bool>>(false);
        bool on_pool = false;
        // Reset for the pace of its body.
        bool cut = false;
    };

    static const nghttp2_session_callbacks* callbacks();
    static const nghttp2_option* options();
    static Http2Connection& self(void* user) { return *static_cast<Http2Connection*>(user); }
    Stream* find(std::int32_t id) {
        auto it = streams_.find(id);
        return it == streams_.end() ? nullptr : it->second.get();
    }

    // The callbacks run inside nghttp2's C code, which no exception may cross: each one turns a
    // failure into the library's fatal callback error, which ends the connection.
    static int on_begin_frame(nghttp2_session*, const nghttp2_frame_hd* hd, void* user);
    static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user);
    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                         std::size_t namelen, const std::uint8_t* value, std::size_t valuelen,
                         std::uint8_t flags, void* user);
    static int on_data_chunk(nghttp2_session*, std::uint8_t flags, std::int32_t id,
                             const std::uint8_t* data, std::size_t len, void* user);
    static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user);
    static int on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t error_code,
                               void* user);
    static ssize_t read_body(nghttp2_session*, std::int32_t id, std::uint8_t* buf,
                             std::size_t length, std::uint32_t* flags, nghttp2_data_source* source,
                             void* user);

    void add_header(Stream& s, std::string_view name, std::string_view value);
    void receive_data(Stream& s, const std::uint8_t* data, std::size_t len);
    void end_of_headers(Stream& s);
    void refuse(Stream& s, Status status, std::string text);
    void give_back(Stream& s, bool stream_too);
    void take_slot(Stream& s);
    void release_slot(std::int32_t id);
    // The request is complete: its handler runs once the bytes at hand are read through, the
    // backlog has room and, for a handler that may block, the connection's pool share has.
    void complete(Stream& s);
    // False when the handler has to wait for the pool share.
    bool start(Stream& s);
    // Bytes of answers this connection holds that the peer has not taken, and of file pieces
    // being read for them.
    std::size_t answers_waiting() const;
    std::size_t backlog_used() const { return answers_waiting() + reading_; }
    // Some of them went: held-back requests and pieces may go on.
    void drained();
    // Starts what waits and may go on now; outside the library's calls only.
    void admit();
    // The peer wasted a stream; too many end the connection.
    void waste();
    // Resets a stream whose body falls below its pace.
    void cut(Stream& s);
    // Ends the connection with a GOAWAY of `code`; the socket is closed if it cannot go out in
    // the linger time.
    void end(std::uint32_t code);
    void close_now();
    // The deadline has passed.
    void timed_out();
    struct Due {
        std::optional<Clock::time_point> connection;
        std::uint32_t code = NGHTTP2_NO_ERROR;
        std::optional<Clock::time_point> body;  // the earliest pace of a body
    };
    Due due();
    std::optional<Clock::time_point> body_due(const Stream& s) const;
    bool waits_for_slot(const Stream& s) const {
        return !s.refused && upload_slot_ != s.id && s.held_stream >= kStreamWindow;
    }
    // The answer has bytes to send (or, for a file, can always read more): only the peer holds
    // it up.
    static bool answer_ready(const Stream& s) {
        return !s.unsent.empty() ||
               (s.stream && !s.stream_finished && (s.length || s.stream->waiting() > 0));
    }
    void answer(std::int32_t id, Response response, bool head, std::size_t held,
                bool pooled) noexcept;
    void submit(Stream& s, Response response, bool head);
    void resume(std::int32_t id);
    void update_deadline();
    void wake() { wake_.cancel(); }
    // There is something to send: written now when the writer sleeps (and the session is not
    // inside a receive, where sending is not allowed; the reader calls it after the receive).
    void send_soon() {
        if (writer_waiting_ && !in_receive_) send_now();
    }
    void send_now();

    asio::awaitable<void> reader(std::shared_ptr<Http2Connection> keep);
    asio::awaitable<void> writer();
    asio::awaitable<void> linger();

    std::shared_ptr<ServerContext> ctx_;
    tcp::socket socket_;
    tcp::endpoint remote_;
    asio::steady_timer wake_;
    Deadline deadline_;
    nghttp2_session* session_ = nullptr;
    std::unordered_map<std::int32_t, std::unique_ptr<Stream>> streams_;
    std::int32_t upload_slot_ = 0;  // the stream whose body may go past one window; 0: free
    std::deque<std::int32_t> held_back_;
    // File answers whose next piece waits for the backlog, in the order they came to wait.
    std::deque<std::int32_t> starved_;
    bool admit_posted_ = false;
    std::size_t reading_ = 0;  // bytes of file pieces being read
    // Handlers of this connection on the blocking pool, and of them those whose stream is gone.
    std::size_t on_pool_ = 0;
    std::size_t orphans_ = 0;
    std::size_t wasted_ = 0;
    bool ending_ = false;  // a GOAWAY of our own is on its way
    std::string out_;
    // A GOAWAY of our own, sent last.
    std::string final_frames_;
    bool closed_ = false;
    bool read_done_ = false;
    bool fatal_ = false;
    bool lingering_ = false;
    bool writer_waiting_ = false;
    bool in_receive_ = false;
    // What the deadline follows.
    std::optional<Clock::time_point> header_block_since_;
    std::optional<Clock::time_point> writing_since_;
    Clock::time_point request_progress_ = Clock::now();
    Clock::time_point activity_ = Clock::now();
    // Since when an answer has waited for the peer without any of it being taken.
    Clock::time_point answer_progress_ = Clock::now();
    bool answer_was_ready_ = false;
    // The pace of taking answers: since answers became ready, and the bytes taken since.
    Clock::time_point answer_pace_since_ = Clock::now();
    std::size_t answer_taken_ = 0;
};

template <class F>
int guarded(F&& f) noexcept {
    try {
        return f();
    } catch (const std::exception& e) {
        logger()->error("HTTP/2 session failed: {}", e.what());
    } catch (...) {
        logger()->error("HTTP/2 session failed");
    }
    return NGHTTP2_ERR_CALLBACK_FAILURE;
}

const nghttp2_session_callbacks* Http2Connection::callbacks() {
    static const nghttp2_session_callbacks* shared = [] {
        nghttp2_session_callbacks* cb = nullptr;
        nghttp2_session_callbacks_new(&cb);
        nghttp2_session_callbacks_set_on_begin_frame_callback(cb, on_begin_frame);
        nghttp2_session_callbacks_set_on_begin_headers_callback(cb, on_begin_headers);
        nghttp2_session_callbacks_set_on_header_callback(cb, on_header);
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, on_data_chunk);
        nghttp2_session_callbacks_set_on_frame_recv_callback(cb, on_frame_recv);
        nghttp2_session_callbacks_set_on_stream_close_callback(cb, on_stream_close);
        return cb;
    }();
    return shared;
}

const nghttp2_option* Http2Connection::options() {
    static const nghttp2_option* shared = [] {
        nghttp2_option* opt = nullptr;
        nghttp2_option_new(&opt);
        // Window updates follow what this connection gives back, not what it receives.
        nghttp2_option_set_no_auto_window_update(opt, 1);
        return opt;
    }();
    return shared;
}

int Http2Connection::on_begin_frame(nghttp2_session*, const nghttp2_frame_hd* hd, void* user) {
    // A header block runs from its HEADERS frame through its CONTINUATION frames; any other frame
    // ends it (the library refuses a connection that breaks one off).
    auto& c = self(user);
    if (hd->type == NGHTTP2_HEADERS) {
        c.header_block_since_ = Clock::now();
    } else if (hd->type != NGHTTP2_CONTINUATION) {
        c.header_block_since_.reset();
    }
    return 0;
}

int Http2Connection::on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    return guarded([&] {
        auto& c = self(user);
        c.request_progress_ = c.activity_ = Clock::now();
        // A handler still at work for a stream the peer has reset holds its place in the limit.
        if (c.streams_.size() + c.orphans_ >= kMaxConcurrentStreams) {
            nghttp2_submit_rst_stream(c.session_, NGHTTP2_FLAG_NONE, frame->hd.stream_id,
                                      NGHTTP2_REFUSED_STREAM);
            c.waste();
            return 0;
        }
        auto s = std::make_unique<Stream>();
        s->id = frame->hd.stream_id;
        c.streams_[s->id] = std::move(s);
        c.request_progress_ = c.activity_ = Clock::now();
        return 0;
    });
}

int Http2Connection::on_header(nghttp2_session*, const nghttp2_frame* frame,
                               const std::uint8_t* name, std::size_t namelen,
                               const std::uint8_t* value, std::size_t valuelen, std::uint8_t,
                               void* user) {
    // Trailers (a later HEADERS frame) are not part of the request a handler sees.
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    auto& c = self(user);
    Stream* s = c.find(frame->hd.stream_id);
    if (!s || s->head_too_large) return 0;
    return guarded([&] {
        // The whole header list, cookie crumbs and pseudo-headers included, shares the limit of
        // an HTTP/1.1 head; past it the rest of the block is only decoded, not kept.
        s->header_bytes += namelen + valuelen + kFieldOverhead;
        if (s->header_bytes > kHeaderLimit) {
            s->head_too_large = true;
            s->message = {};
            s->cookie.clear();
            return 0;
        }
        c.add_header(*s, {reinterpret_cast<const char*>(name), namelen},
                     {reinterpret_cast<const char*>(value), valuelen});
        return 0;
    });
}

void Http2Connection::add_header(Stream& s, std::string_view n, std::string_view v) {
    if (n == ":method") {
        s.method = v;
    } else if (n == ":path") {
        s.path = v;
    } else if (n == ":authority") {
        s.authority = v;
    } else if (n == "cookie") {
        // A client may split its cookies over several fields; handlers see one header, as in
        // HTTP/1.1. They are joined once the block is complete.
        if (!s.cookie.empty()) s.cookie.append("; ");
        s.cookie.append(v);
    } else if (!n.starts_with(':')) {
        s.message.insert(n, v);
    }
}

int Http2Connection::on_data_chunk(nghttp2_session* session, std::uint8_t, std::int32_t id,
                                   const std::uint8_t* data, std::size_t len, void* user) {
    return guarded([&] {
        auto& c = self(user);
        Stream* s = c.find(id);
        if (!s || s->refused || s->cut) {
            nghttp2_session_consume(session, id, len);  // dropped at once
            if (s) s->pace_bytes += len;
            c.request_progress_ = c.activity_ = Clock::now();
            return 0;
        }
        c.receive_data(*s, data, len);
        return 0;
    });
}

void Http2Connection::receive_data(Stream& s, const std::uint8_t* data, std::size_t len) {
    request_progress_ = activity_ = Clock::now();
    s.body_size += len;
    s.pace_bytes += len;
    s.held += len;
    if (upload_slot_ == s.id) {
        nghttp2_session_consume_stream(session_, s.id, len);
    } else {
        s.held_stream += len;
    }
    if (s.body_size > kBodyLimit) {
        refuse(s, Status::payload_too_large,
               "Failed to buffer the request body: length limit exceeded");
        return;
    }
    s.message.body().append(reinterpret_cast<const char*>(data), len);
    if (upload_slot_ == 0) take_slot(s);
}

int Http2Connection::on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    if (frame->hd.type == NGHTTP2_RST_STREAM) {
        // Called before the library closes the stream.
        return guarded([&] {
            auto& c = self(user);
            Stream* s = c.find(frame->hd.stream_id);
            if (s && !s->answered) c.waste();
            return 0;
        });
    }
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    return guarded([&] {
        auto& c = self(user);
        if (frame->hd.type == NGHTTP2_HEADERS) c.header_block_since_.reset();
        Stream* s = c.find(frame->hd.stream_id);
        if (!s) return 0;
        c.request_progress_ = c.activity_ = Clock::now();
        if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST)
            c.end_of_headers(*s);
        if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) {
            s->request_done = true;
            c.release_slot(s->id);
            if (!s->refused && !s->cut) c.complete(*s);
        }
        return 0;
    });
}

void Http2Connection::end_of_headers(Stream& s) {
    s.pace_since = Clock::now();
    if (s.head_too_large) {
        refuse(s, Status::request_header_fields_too_large, "Request header fields too large");
        return;
    }
    if (!s.cookie.empty()) s.message.set(beast_http::field::cookie, s.cookie);
    // A declared length over the limit is refused before any of the body arrives.
    auto declared = s.message[beast_http::field::content_length];
    std::size_t length = 0;
    auto [end, err] = std::from_chars(declared.data(), declared.data() + declared.size(), length);
    if (!declared.empty() && err == std::errc{} && length > kBodyLimit)
        refuse(s, Status::payload_too_large,
               "Failed to buffer the request body: length limit exceeded");
}

int Http2Connection::on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t, void* user) {
    return guarded([&] {
        auto& c = self(user);
        auto it = c.streams_.find(id);
        if (it == c.streams_.end()) return 0;
        Stream& s = *it->second;
        if (s.stream) s.stream->abandon();
        s.dropped->store(true);
        if (s.on_pool) ++c.orphans_;
        c.reading_ -= s.reading;
        c.give_back(s, false);
        auto owned = std::move(it->second);
        c.streams_.erase(it);
        c.release_slot(id);
        c.drained();
        return 0;
    });
}

ssize_t Http2Connection::read_body(nghttp2_session* session, std::int32_t id, std::uint8_t* buf,
                                   std::size_t length, std::uint32_t* flags,
                                   nghttp2_data_source* source, void* user) {
    auto& c = self(user);
    auto& s = *static_cast<Stream*>(source->ptr);
    if (s.stream && s.unsent.empty() && !s.stream_finished) {
        // As much as the peer's windows let through now: a file reads no more than that.
        auto window = std::min(nghttp2_session_get_stream_remote_window_size(session, id),
                               nghttp2_session_get_remote_window_size(session));
        std::size_t room = static_cast<std::size_t>(std::max(window, 1));
        if (s.length && !s.reading && s.stream->waiting() == 0) {
            // A file's next piece is read only while the backlog has room, so that what the
            // connection holds is the backlog and one piece at most.
            if (s.starved) return NGHTTP2_ERR_DEFERRED;
            if (c.backlog_used() >= c.ctx_->answer_backlog) {
                s.starved = true;
                c.starved_.push_back(s.id);
                return NGHTTP2_ERR_DEFERRED;
            }
            s.reading = std::clamp(room, kFileLeastPiece, kFilePiece);
            c.reading_ += s.reading;
        }
        StreamState::Chunk chunk = s.stream->take(room);
        if (!chunk.data.empty() || chunk.finished) {
            c.reading_ -= s.reading;
            s.reading = 0;
        }
        if (chunk.broken) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;  // reset, not ended
        s.body = std::move(chunk.data);
        s.unsent = s.body;
        s.stream_finished = chunk.finished;
        if (s.length) {
            // A file that ended short, or grew: reset, so that the peer never takes what it got
            // for the whole.
            if (s.body.size() > *s.length - s.streamed)
                return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
            s.streamed += s.body.size();
            if (s.streamed == *s.length) s.stream_finished = true;
            if (s.stream_finished && s.streamed < *s.length)
                return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        }
    }
    std::size_t n = std::min(length, s.unsent.size());
    if (n == 0 && s.stream && !s.stream_finished) return NGHTTP2_ERR_DEFERRED;  // resume() wakes it
    std::memcpy(buf, s.unsent.data(), n);
    s.unsent.remove_prefix(n);
    if (n > 0) {
        c.answer_progress_ = Clock::now();
        c.answer_taken_ += n;
        c.drained();
    }
    if (s.unsent.empty() && (!s.stream || s.stream_finished)) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
}

void Http2Connection::refuse(Stream& s, Status status, std::string text) {
    s.refused = true;
    s.message = {};
    give_back(s, true);
    release_slot(s.id);
    submit(s, text_response(status, std::move(text)), s.method == "HEAD");
}

// `stream_too`: also to the stream's own window, when the peer still sends on it.
void Http2Connection::give_back(Stream& s, bool stream_too) {
    if (stream_too && s.held_stream) nghttp2_session_consume_stream(session_, s.id, s.held_stream);
    s.held_stream = 0;
    if (s.held) nghttp2_session_consume_connection(session_, s.held);
    s.held = 0;
}

void Http2Connection::take_slot(Stream& s) {
    upload_slot_ = s.id;
    s.pace_since = Clock::now();
    s.pace_bytes = 0;
    if (s.held_stream) nghttp2_session_consume_stream(session_, s.id, s.held_stream);
    s.held_stream = 0;
}

void Http2Connection::release_slot(std::int32_t id) {
    if (upload_slot_ != id) return;
    upload_slot_ = 0;
    // The longest-waiting body that has used up its first window goes next.
    Stream* next = nullptr;
    for (auto& [sid, s] : streams_) {
        if (s->request_done || s->refused || s->held_stream == 0) continue;
        if (!next || sid < next->id) next = s.get();
    }
    if (next) take_slot(*next);
}

void Http2Connection::complete(Stream& s) {
    // Started by admit() once the session has read through the bytes at hand: a stream reset in
    // the same bytes starts nothing.
    held_back_.push_back(s.id);
}

std::size_t Http2Connection::answers_waiting() const {
    std::size_t n = out_.size();
    for (const auto& [id, s] : streams_) {
        if (s->owned) n += s->unsent.size();
        if (s->stream) n += s->stream->waiting();
    }
    return n;
}

void Http2Connection::drained() {
    if ((held_back_.empty() && starved_.empty()) || admit_posted_) return;
    // Posted: this runs inside the library's calls, where no handler may start.
    admit_posted_ = true;
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->admit(); });
}

void Http2Connection::admit() {
    admit_posted_ = false;
    if (closed_ || lingering_ || ending_) return;
    // Answers under way go first; each resumed one asks for its piece as the session sends.
    while (!starved_.empty() && backlog_used() < ctx_->answer_backlog) {
        std::int32_t id = starved_.front();
        starved_.pop_front();
        Stream* s = find(id);
        if (!s || !s->starved) continue;
        s->starved = false;
        nghttp2_session_resume_data(session_, id);
    }
    for (auto it = held_back_.begin();
         it != held_back_.end() && backlog_used() < ctx_->answer_backlog;) {
        Stream* s = find(*it);
        if (!s || start(*s)) {
            it = held_back_.erase(it);
        } else {
            ++it;
        }
    }
    update_deadline();
    send_soon();
}

bool Http2Connection::start(Stream& s) {
    if (!s.request) {
        Request::Message& m = s.message;
        Method method = beast_http::string_to_verb(s.method);
        if (method == Method::unknown) {
            m.method_string(s.method);
        } else {
            m.method(method);
        }
        m.target(s.path);
        m.version(20);
        // Handlers read the host from "Host" whichever version carried the request.
        if (!s.authority.empty() && m.find(beast_http::field::host) == m.end())
            m.set(beast_http::field::host, s.authority);
        s.request = std::make_shared<Request>(std::move(m), remote_, socket_.get_executor(), 2);
        s.route = ctx_->router->find(*s.request);
    }
    const bool head = s.request->method() == Method::head;
    if (auto routed = routed_in_place(s.route, *s.request)) {
        // On the connection's thread already: nothing to hand back. The stream keeps no request
        // through its answer, which a peer can make last (the stream may even be gone after it).
        auto request = std::move(s.request);
        if (routed->websocket) routed->response = *websocket_rejection(*request);
        answer(s.id, std::move(routed->response), head, std::exchange(s.held, 0), false);
        return true;
    }
    if (on_pool_ >= ctx_->pool_handlers) return false;
    ++on_pool_;
    s.on_pool = true;
    // The body stays held until the handler is done with it, even if the stream goes first.
    std::size_t held = std::exchange(s.held, 0);
    s.held_stream = 0;
    run_on_pool(
        *ctx_, s.route, *s.request,
        [self = shared_from_this(), request = s.request, id = s.id, head, held](Routed routed) {
            try {
                if (routed.websocket) routed.response = *websocket_rejection(*request);
                auto executor = self->socket_.get_executor();
                asio::post(executor, [self = std::move(self), id, head, held,
                                      response = std::move(routed.response)]() mutable {
                    self->answer(id, std::move(response), head, held, true);
                });
            } catch (const std::exception& e) {
                logger()->error("HTTP/2 answer lost: {}", e.what());
            }
        },
        s.dropped);
    // The handler's task holds the request while it needs it.
    s.request.reset();
    return true;
}

void Http2Connection::waste() {
    if (++wasted_ >= kWastedStreams) end(NGHTTP2_ENHANCE_YOUR_CALM);
}

void Http2Connection::answer(std::int32_t id, Response res, bool head, std::size_t held,
                             bool pooled) noexcept {
    Stream* s = find(id);
    if (pooled) {
        --on_pool_;
        if (s) {
            s->on_pool = false;
        } else {
            --orphans_;
        }
    }
    if (closed_ || lingering_ || ending_) {
        if (res.stream) res.stream->abandon();
        return;
    }
    if (held) nghttp2_session_consume_connection(session_, held);
    if (!s) {  // the client reset the stream
        if (res.stream) res.stream->abandon();
        if (pooled) return admit();  // its share of the pool is free
        update_deadline();
        send_soon();
        return;
    }
    try {
        submit(*s, std::move(res), head);
    } catch (const std::exception& e) {
        logger()->error("HTTP/2 answer failed: {}", e.what());
        nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR);
    }
    if (pooled && !held_back_.empty()) return admit();
    update_deadline();
    send_soon();
}

void Http2Connection::submit(Stream& s, Response res, bool head) {
    s.answered = true;
    if (wasted_ > 0) --wasted_;  // an answer begins
    activity_ = Clock::now();
    bool bodiless = bodiless_status(res.status);
    if (bodiless) {
        res.body.clear();
        res.shared.reset();
        res.file.reset();
    }
    if (res.file && res.file->size() == 0) res.file.reset();  // as any other empty body
    std::optional<std::uint64_t> known;
    if (res.file) {
        known = res.file->size();
    } else if (!res.stream) {
        known = res.whole_body().size();
    }

    // HTTP/2 wants lower-case names and none of the connection-specific headers.
    std::string status = std::to_string(static_cast<unsigned>(res.status));
    std::string length = known ? std::to_string(*known) : std::string();
    std::size_t names_size = 0;
    for (const auto& f : res.headers) names_size += f.name_string().size();
    std::string names;
    names.reserve(names_size);  // no reallocation below: the nv entries point into it
    std::vector<nghttp2_nv> nv;
    nv.reserve(2 + std::distance(res.headers.begin(), res.headers.end()));
    auto add = [&nv](std::string_view n, std::string_view v) {
        nv.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(n.data())),
                      reinterpret_cast<std::uint8_t*>(const_cast<char*>(v.data())), n.size(),
                      v.size(), NGHTTP2_NV_FLAG_NONE});
    };
    add(":status", status);
    for (const auto& f : res.headers) {
        using F = beast_http::field;
        F k = f.name();
        if (k == F::connection || k == F::keep_alive || k == F::proxy_connection ||
            k == F::transfer_encoding || k == F::upgrade || k == F::content_length) {
            continue;
        }
        std::size_t begin = names.size();
        for (char ch : f.name_string())
            names.push_back(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch);
        add(std::string_view(names).substr(begin), f.value());
    }
    if (known && !bodiless) add("content-length", length);

    if (res.shared) {
        s.owner = std::move(res.shared->owner);
        s.unsent = res.shared->bytes;
        s.owned = false;
    } else {
        s.body = std::move(res.body);
        s.unsent = s.body;
    }
    s.stream = std::move(res.stream);
    bool has_body = !head && !bodiless && (s.stream || res.file || !s.unsent.empty());
    if (has_body && res.file) {
        s.length = res.file->size();
        s.stream = stream_file(*ctx_, std::move(res.file));
    }
    nghttp2_data_provider provider{};
    provider.source.ptr = &s;
    provider.read_callback = read_body;
    if (s.stream && !has_body) {
        s.stream->abandon();
        s.stream.reset();
    }
    if (s.stream) {
        s.stream->attach([weak = weak_from_this(), executor = socket_.get_executor(), id = s.id] {
            asio::post(executor, [weak, id] {
                if (auto self = weak.lock()) self->resume(id);
            });
        });
    }
    nghttp2_submit_response(session_, s.id, nv.data(), nv.size(), has_body ? &provider : nullptr);
}

void Http2Connection::resume(std::int32_t id) {
    if (closed_ || lingering_ || !find(id)) return;
    nghttp2_session_resume_data(session_, id);
    send_soon();
}

void Http2Connection::send_now() {
    if (closed_ || lingering_ || !out_.empty()) return wake();
    for (;;) {
        const std::uint8_t* data = nullptr;
        ssize_t n = nghttp2_session_mem_send(session_, &data);
        if (n < 0) {
            closed_ = true;
            return wake();
        }
        if (n == 0) break;
        out_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
        if (out_.size() >= 64 * 1024) break;
    }
    if (out_.empty()) return;
    // The socket is non-blocking: this takes what fits in the send buffer and never waits.
    boost::system::error_code ec;
    std::size_t n = socket_.write_some(asio::buffer(out_), ec);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
        closed_ = true;
        return wake();
    }
    out_.erase(0, n);
    activity_ = Clock::now();
    if (n > 0) drained();
    // The writer takes what is left over and whatever the session has beyond it, and it ends
    // the connection once the session is over.
    if (!out_.empty() || nghttp2_session_want_write(session_) ||
        !nghttp2_session_want_read(session_))
        wake();
    update_deadline();
}

// The earliest of what the connection waits for. A streamed answer (server-sent events) keeps it
// open as long as it runs; a handler at work keeps it from counting as idle.
Http2Connection::Due Http2Connection::due() {
    const ConnectionTimeouts& t = ctx_->timeouts;
    const Clock::time_point now = Clock::now();
    Due d;
    auto no_later = [](std::optional<Clock::time_point>& when, Clock::time_point p) {
        if (!when || p < *when) when = p;
    };
    auto connection_by = [&](Clock::time_point p, std::uint32_t code) {
        if (d.connection && *d.connection <= p) return;
        d.connection = p;
        d.code = code;
    };
    bool incomplete = false, working = false, streaming = false, ready = false;
    for (const auto& [id, s] : streams_) {
        if (!s->request_done) {
            incomplete = true;
            if (auto b = body_due(*s)) no_later(d.body, *b);
        } else if (!s->answered) {
            working = true;
        }
        if (s->stream && !s->stream_finished) streaming = true;
        if (s->answered && answer_ready(*s)) ready = true;
    }
    // An answer that has just become ready starts its wait, and its pace, now.
    if (ready && !answer_was_ready_) {
        answer_progress_ = answer_pace_since_ = now;
        answer_taken_ = 0;
    }
    answer_was_ready_ = ready;
    if (header_block_since_)
        connection_by(*header_block_since_ + t.head, NGHTTP2_ENHANCE_YOUR_CALM);
    if (incomplete) connection_by(request_progress_ + t.stall, NGHTTP2_ENHANCE_YOUR_CALM);
    if (writing_since_) {
        connection_by(*writing_since_ + t.stall, NGHTTP2_ENHANCE_YOUR_CALM);
    } else if (ready) {
        // Nothing is being written, so only a window the peer keeps shut holds the answer up.
        connection_by(answer_progress_ + t.stall, NGHTTP2_ENHANCE_YOUR_CALM);
    }
    if (ready) {
        connection_by(
            pace_deadline(t.answer_grace, t.answer_rate, answer_pace_since_, answer_taken_),
            NGHTTP2_ENHANCE_YOUR_CALM);
    }
    if (!incomplete && !working && !streaming) connection_by(activity_ + t.idle, NGHTTP2_NO_ERROR);
    return d;
}

// A body that waits for the upload slot waits on us, not on its peer.
std::optional<Clock::time_point> Http2Connection::body_due(const Stream& s) const {
    if (s.request_done || s.cut || waits_for_slot(s)) return std::nullopt;
    return pace_deadline(ctx_->timeouts, s.pace_since, s.pace_bytes);
}

void Http2Connection::update_deadline() {
    if (lingering_ || ending_) return;  // the linger has its own
    Due d = due();
    std::optional<Clock::time_point> when = d.connection;
    if (d.body && (!when || *d.body < *when)) when = d.body;
    if (when) {
        deadline_.expires_at(*when);
    } else {
        deadline_.expires_never();
    }
}

void Http2Connection::timed_out() {
    if (closed_ || lingering_ || ending_) return close_now();
    const Clock::time_point now = Clock::now();
    for (auto& [id, s] : streams_) {
        if (auto b = body_due(*s); b && *b <= now) cut(*s);
    }
    Due d = due();
    if (d.connection && *d.connection <= now) return end(d.code);
    update_deadline();
    send_soon();
}

void Http2Connection::cut(Stream& s) {
    s.cut = true;
    give_back(s, true);
    release_slot(s.id);
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, s.id, NGHTTP2_ENHANCE_YOUR_CALM);
}

void Http2Connection::end(std::uint32_t code) {
    if (ending_ || closed_ || lingering_) return;
    ending_ = true;
    nghttp2_session_terminate_session(session_, code);
    // Past this the GOAWAY had no way out (the peer takes nothing): the socket closes.
    deadline_.expires_after(linger_time(ctx_->timeouts));
    wake();
}

void Http2Connection::close_now() {
    closed_ = true;
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    wake();
}

// The I/O thread's buffer for what its connections receive. A connection reads into it without
// waiting and hands what came to its session before it yields or waits, so that none holds a
// buffer of its own while it waits.
std::span<std::uint8_t> receive_buffer() {
    thread_local std::unique_ptr<std::array<std::uint8_t, 16384>> buffer;
    if (!buffer) buffer = std::make_unique<std::array<std::uint8_t, 16384>>();
    return *buffer;
}

asio::awaitable<void> Http2Connection::reader(std::shared_ptr<Http2Connection> keep) {
    try {
        for (;;) {
            std::span<std::uint8_t> buf = receive_buffer();
            boost::system::error_code ec;
            std::size_t n = socket_.read_some(asio::buffer(buf.data(), buf.size()), ec);
            if (ec == asio::error::would_block || ec == asio::error::try_again) {
                // Drained: the next bytes to come end the wait.
                auto [waited] = co_await socket_.async_wait(tcp::socket::wait_read, kNoThrow);
                if (!waited) continue;
                ec = waited;
            }
            if (ec) {
                if (!lingering_) closed_ = true;  // the peer is gone: nothing more can be delivered
                break;
            }
            if (closed_) break;
            if (!lingering_) {  // else dropped
                in_receive_ = true;
                ssize_t taken = nghttp2_session_mem_recv(session_, buf.data(), n);
                in_receive_ = false;
                if (taken < 0) {
                    // A fatal error: the library sends nothing more, not even a GOAWAY.
                    final_frames_ =
                        goaway_frame(nghttp2_session_get_last_proc_stream_id(session_), taken);
                    fatal_ = true;
                    break;
                }
                admit();
                update_deadline();
                send_soon();
            }
            // The thread's other connections go between two reads, as between two reads that
            // complete at once.
            co_await asio::post(socket_.get_executor(), asio::use_awaitable);
        }
    } catch (const std::exception& e) {
        closed_ = true;
        logger()->error("HTTP/2 reader failed: {}", e.what());
    }
    read_done_ = true;
    keep->wake();
}

asio::awaitable<void> Http2Connection::writer() {
    try {
        while (!closed_ && !fatal_) {
            for (;;) {
                const std::uint8_t* data = nullptr;
                ssize_t n = nghttp2_session_mem_send(session_, &data);
                if (n < 0) {
                    final_frames_ =
                        goaway_frame(nghttp2_session_get_last_proc_stream_id(session_), n);
                    fatal_ = true;
                    break;
                }
                if (n == 0) break;
                out_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
                if (out_.size() >= 64 * 1024) break;
            }
            if (closed_) break;
            if (!out_.empty()) {
                // The stall runs from the last bytes the peer took, not from the start of the
                // write: a steady reader that takes a buffer's worth slowly is not stalled.
                boost::system::error_code ec;
                for (std::size_t at = 0; at < out_.size() && !ec;) {
                    writing_since_ = Clock::now();
                    update_deadline();
                    auto [e, n] = co_await socket_.async_write_some(
                        asio::buffer(out_.data() + at, out_.size() - at), kNoThrow);
                    ec = e;
                    at += n;
                }
                out_.clear();
                writing_since_.reset();
                if (ec) {
                    closed_ = true;
                    break;
                }
                activity_ = Clock::now();
                drained();
                update_deadline();
                continue;
            }
            if (fatal_) break;
            bool reading = !read_done_ && nghttp2_session_want_read(session_);
            if (!reading && !nghttp2_session_want_write(session_)) break;
            wake_.expires_at(asio::steady_timer::time_point::max());
            writer_waiting_ = true;
            co_await wake_.async_wait(kNoThrow);
            writer_waiting_ = false;
        }
        // The session ended on our side (a GOAWAY went out, or goes now) while the peer may still
        // be sending.
        if (!closed_) co_await linger();
    } catch (const std::exception& e) {
        logger()->error("HTTP/2 writer failed: {}", e.what());
    }
    // Closing ends the reader too, whichever way the writer got here.
    closed_ = true;
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

// The peer must not lose the GOAWAY to a reset (see drop_input): the reader, while it runs,
// drops what comes.
asio::awaitable<void> Http2Connection::linger() {
    lingering_ = true;
    deadline_.expires_after(linger_time(ctx_->timeouts));
    if (!final_frames_.empty()) {
        auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(final_frames_), kNoThrow);
        if (ec) co_return;
    }
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    if (read_done_) {
        co_await drop_input(socket_);
        co_return;
    }
    while (!read_done_) {
        wake_.expires_at(asio::steady_timer::time_point::max());
        co_await wake_.async_wait(kNoThrow);
    }
}

asio::awaitable<void> Http2Connection::run(std::string preface) {
    auto keep = shared_from_this();
    if (nghttp2_session_server_new2(&session_, callbacks(), this, options()) != 0) co_return;
    std::array<nghttp2_settings_entry, 3> settings{{
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kStreamWindow},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, kHeaderLimit},
    }};
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings.data(), settings.size());
    nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0,
                                          static_cast<std::int32_t>(kConnectionWindow));
    update_deadline();
    boost::system::error_code ignored;
    socket_.non_blocking(true, ignored);
    in_receive_ = true;
    ssize_t taken = nghttp2_session_mem_recv(
        session_, reinterpret_cast<const std::uint8_t*>(preface.data()), preface.size());
    in_receive_ = false;
    if (taken >= 0) {
        admit();
        asio::co_spawn(socket_.get_executor(), reader(keep), log_connection_failure);
    } else {
        final_frames_ = goaway_frame(0, taken);
        fatal_ = true;
        read_done_ = true;
    }
    co_await writer();
}

}  // namespace

asio::awaitable<void> serve_http2(std::shared_ptr<ServerContext> ctx, tcp::socket socket,
                                  std::string preface) {
    auto connection = std::make_shared<Http2Connection>(std::move(ctx), std::move(socket));
    co_await connection->run(std::move(preface));
}

}  // namespace kuv::http::detail
