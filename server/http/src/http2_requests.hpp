#pragma once
// Collects each stream's request: its header block, under the limit of an HTTP/1.1 head, and its
// body, under the body limit and held against the flow-control windows.
//
// What one connection may hold is bounded by flow control: the bytes of a request body go back to
// the connection's window only when the request is answered (or its body dropped), so that window
// caps all the request bodies the connection holds. A body longer than one stream window needs the
// connection's single upload slot to go on, so parallel uploads take turns instead of starving each
// other of the window.
//
// Lives on the connection's thread; the calls that take the nghttp2 session only queue frames
// (window updates, resets) on it.
#include <nghttp2/nghttp2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "connection.hpp"
#include "http2_limits.hpp"
#include "http2_stream.hpp"
#include "kuv/http/response.hpp"

namespace kuv::http::detail::h2 {

// A request the connection answers itself (413, 431) before its body has ended.
struct Refusal {
    Status status;
    std::string text;
};

class Requests {
  public:
    // A field of the request's header block (not of its trailers).
    static void header(IncomingRequest& r, std::string_view name, std::string_view value);
    // The header block is complete: a refusal when it, or the body it declares, is too large.
    static std::optional<Refusal> end_of_headers(IncomingRequest& r);
    // Bytes of stream `id`'s body; `s` is null for a stream the connection does not keep. A
    // refusal once the body passes its limit.
    std::optional<Refusal> receive(nghttp2_session* session, std::int32_t id, Stream* s,
                                   std::span<const std::uint8_t> data);
    // The peer has ended the request.
    void ended(nghttp2_session* session, Streams& streams, Stream& s);
    // The request is answered before it ends: the rest of its body is dropped.
    void refuse(nghttp2_session* session, Streams& streams, Stream& s);
    // Resets a stream whose body falls below its pace.
    void cut(nghttp2_session* session, Streams& streams, Stream& s);
    // Gives the body's bytes back to the connection's window (`stream_too`: also to the stream's
    // own, when the peer still sends on it).
    static void give_back(nghttp2_session* session, Stream& s, bool stream_too);
    // The stream no longer needs the upload slot; the next body waiting for it takes it.
    void release_slot(nghttp2_session* session, Streams& streams, std::int32_t id);
    // The body waits for the upload slot: on us, not on its peer.
    bool waits_for_slot(const Stream& s) const {
        return !s.in.refused && upload_slot_ != s.id && s.in.held_stream >= kStreamWindow;
    }

    // The complete request as its handler gets it; the message moves into it.
    static std::shared_ptr<Request> make_request(IncomingRequest& r, const tcp::endpoint& remote,
                                                 const asio::any_io_executor& executor,
                                                 const TrustedProxies& trusted);

  private:
    void take_slot(nghttp2_session* session, Stream& s);

    std::int32_t upload_slot_ = 0;  // the stream whose body may go past one window; 0: free
};

}  // namespace kuv::http::detail::h2
