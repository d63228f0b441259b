/*
 * Runs an nghttp2 client session by hand over one blocking socket. Requests, window changes and
 * grants only queue work in the session; flush() puts it on the wire, receive() feeds one read
 * back in, and pump_until() alternates the two until a test's condition holds. The callbacks set
 * up in the constructor turn incoming frames into the state that tests look at: replies, GOAWAY
 * and PING counts. Upload bodies wait in uploads_ until the session asks read_upload() for as much
 * as flow control lets it send.
 */
#include "h2_client.hpp"

#include <array>
#include <cstring>
#include <stdexcept>

#include <poll.h>

#include <boost/asio/write.hpp>

namespace kuv::http::test {

namespace {

// The user pointer is the `this` handed to the session at creation, so the client must stay at one
// address; its deleted copy operations see to that.
H2Client& self(void* user) {
    return *static_cast<H2Client*>(user);
}

}  // namespace

H2Client::H2Client(const boost::asio::ip::tcp::endpoint& endpoint, std::uint32_t initial_window,
                   bool manual_windows, int receive_buffer)
    : socket_(io_) {
    // Set before the connection is made, so that the window the client offers never exceeds it.
    socket_.open(endpoint.protocol());
    if (receive_buffer > 0)
        socket_.set_option(boost::asio::socket_base::receive_buffer_size(receive_buffer));
    socket_.connect(endpoint);
    nghttp2_session_callbacks* cb = nullptr;
    nghttp2_session_callbacks_new(&cb);
    nghttp2_session_callbacks_set_on_header_callback(
        cb, [](nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
               std::size_t namelen, const std::uint8_t* value, std::size_t valuelen, std::uint8_t,
               void* user) {
            if (frame->hd.type != NGHTTP2_HEADERS) return 0;
            std::string_view n(reinterpret_cast<const char*>(name), namelen);
            if (n == ":status") {
                std::string v(reinterpret_cast<const char*>(value), valuelen);
                // A later block with its own :status overwrites this one, so a final answer
                // replaces an interim 1xx.
                self(user).replies_[frame->hd.stream_id].status = std::stoi(v);
            }
            return 0;
        });
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(
        cb, [](nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data,
               std::size_t len, void* user) {
            self(user).replies_[id].body.append(reinterpret_cast<const char*>(data), len);
            return 0;
        });
    nghttp2_session_callbacks_set_on_stream_close_callback(
        cb, [](nghttp2_session*, std::int32_t id, std::uint32_t code, void* user) {
            auto& r = self(user).replies_[id];
            r.closed = true;
            // A clean end reports code 0, so `closed` with `reset` at 0 means the stream was not
            // reset with an error.
            r.reset = code;
            return 0;
        });
    nghttp2_session_callbacks_set_on_frame_recv_callback(
        cb, [](nghttp2_session*, const nghttp2_frame* frame, void* user) {
            auto& c = self(user);
            if (frame->hd.type == NGHTTP2_GOAWAY) {
                c.goaway_ = true;
                c.goaway_code_ = frame->goaway.error_code;
            }
            if (frame->hd.type == NGHTTP2_PING && (frame->hd.flags & NGHTTP2_FLAG_ACK))
                ++c.pings_acked_;
            return 0;
        });
    nghttp2_session_callbacks_set_on_frame_send_callback(
        cb, [](nghttp2_session*, const nghttp2_frame* frame, void* user) {
            // The frame length leaves out the nine-byte frame header, so this counts payload only.
            if (frame->hd.type == NGHTTP2_DATA) self(user).data_sent_ += frame->hd.length;
            return 0;
        });
    nghttp2_option* opt = nullptr;
    nghttp2_option_new(&opt);
    // Lets a test send header blocks past what a well-behaved client would.
    nghttp2_option_set_max_send_header_block_length(opt, 1 << 20);
    if (manual_windows) nghttp2_option_set_no_auto_window_update(opt, 1);
    // The session keeps its own copy of the callbacks and options, so both are freed right after.
    // That happens before the check below because a throwing constructor never runs the
    // destructor.
    int rv = nghttp2_session_client_new2(&session_, cb, this, opt);
    nghttp2_option_del(opt);
    nghttp2_session_callbacks_del(cb);
    if (rv != 0) throw std::runtime_error("nghttp2 client session");
    nghttp2_settings_entry window{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, initial_window};
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, &window, 1);
    // Stream 0 stands for the connection. grant() gives bytes back to a stream only, so the
    // connection's window never refills and at its default would run dry after 65,535 bytes.
    if (manual_windows)
        nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, 1 << 30);
}

H2Client::~H2Client() {
    nghttp2_session_del(session_);
}

std::int32_t H2Client::request(const std::string& method, const std::string& path, Fields fields,
                               std::string body, bool end) {
    Fields all{
        {":method", method}, {":scheme", "http"}, {":authority", "127.0.0.1"}, {":path", path}};
    // Pseudo-headers must come before ordinary fields, so the caller's are appended.
    all.insert(all.end(), fields.begin(), fields.end());
    std::vector<nghttp2_nv> nv;
    for (auto& [n, v] : all) {
        // These entries point into `all`, which must stay unchanged until the submit call has
        // copied them. NO_INDEX keeps fields out of the compression table, so a repeated field is
        // sent in full each time.
        nv.push_back({reinterpret_cast<std::uint8_t*>(n.data()),
                      reinterpret_cast<std::uint8_t*>(v.data()), n.size(), v.size(),
                      NGHTTP2_NV_FLAG_NO_INDEX});
    }
    // Without a provider the HEADERS frame itself ends the stream. An empty body with `end` false
    // therefore still needs one, to keep the stream open.
    bool has_body = !body.empty() || !end;
    nghttp2_data_provider provider{};
    provider.read_callback = read_upload;
    std::int32_t id = nghttp2_submit_request(session_, nullptr, nv.data(), nv.size(),
                                             has_body ? &provider : nullptr, nullptr);
    if (id < 0) throw std::runtime_error("nghttp2_submit_request");
    // Storing the body after the submit is early enough: read_upload() first runs in a later
    // flush().
    uploads_[id] = Upload{std::move(body), 0, end};
    replies_[id];
    return id;
}

// Wakes a stream that read_upload() deferred. The offset is kept, so sending goes on at the first
// new byte; an empty `more` with `end` true just closes the upload.
void H2Client::send_more(std::int32_t id, const std::string& more, bool end) {
    Upload& u = uploads_[id];
    u.body += more;
    u.end = end;
    nghttp2_session_resume_data(session_, id);
}

void H2Client::open_windows(std::uint32_t size) {
    nghttp2_settings_entry window{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, size};
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, &window, 1);
}

void H2Client::grant(std::int32_t id, std::size_t bytes) {
    nghttp2_session_consume_stream(session_, id, bytes);
}

void H2Client::reset(std::int32_t id, std::uint32_t code) {
    // Unsent, the library would drop the stream's HEADERS instead.
    flush();
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, code);
    flush();
}

// Copies the next piece of the body. With 40,000 bytes and a `length` of 16,384 the calls give
// 16,384, 16,384 and 7,232, the last one marked as the end.
ssize_t H2Client::read_upload(nghttp2_session*, std::int32_t id, std::uint8_t* buf,
                              std::size_t length, std::uint32_t* flags, nghttp2_data_source*,
                              void* user) {
    Upload& u = self(user).uploads_[id];
    std::size_t n = std::min(length, u.body.size() - u.offset);
    if (n == 0 && !u.end) return NGHTTP2_ERR_DEFERRED;  // held open for good
    std::memcpy(buf, u.body.data() + u.offset, n);
    u.offset += n;
    if (u.offset == u.body.size() && u.end) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
}

// Writes until the session has nothing it may send; data blocked by flow control stays behind and
// still counts as success. Each chunk belongs to the session and lasts only until the next
// mem_send, so it is written whole first.
bool H2Client::flush() {
    for (;;) {
        const std::uint8_t* data = nullptr;
        ssize_t n = nghttp2_session_mem_send(session_, &data);
        if (n < 0) return false;
        if (n == 0) return true;
        boost::system::error_code ec;
        boost::asio::write(socket_, boost::asio::buffer(data, static_cast<std::size_t>(n)), ec);
        if (ec) return false;
    }
}

bool H2Client::receive(std::chrono::milliseconds wait) {
    pollfd p{socket_.native_handle(), POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
    // A timeout is no failure, only a poll error is. The peer closing shows up as a read error
    // below.
    if (ready <= 0) return ready == 0;
    std::array<std::uint8_t, 65536> buf;
    boost::system::error_code ec;
    std::size_t n = socket_.read_some(boost::asio::buffer(buf), ec);
    if (ec) return false;
    return nghttp2_session_mem_recv(session_, buf.data(), n) >= 0;
}

bool H2Client::pump_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (ended_ || std::chrono::steady_clock::now() > end) return done();
        // Flushing first lets requests and window updates leave before the wait. The short wait
        // keeps the deadline checked, and `ended_` stays set, so later calls no longer touch the
        // socket.
        if (!flush() || !receive(std::chrono::milliseconds(20))) ended_ = true;
    }
    return true;
}

bool H2Client::round_trip() {
    // What is queued goes first: the library would send the PING ahead of new streams' heads.
    if (!flush()) return false;
    std::uint64_t want = pings_acked_ + 1;
    nghttp2_submit_ping(session_, NGHTTP2_FLAG_NONE, nullptr);
    return pump_until([&] { return pings_acked_ >= want; });
}

}  // namespace kuv::http::test
