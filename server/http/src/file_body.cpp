#include "file_body.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace kuv::http::detail {

namespace {

// Lives as long as a read of it is queued or the stream waits to want the next piece; one read at
// a time, so `offset` needs no lock.
struct FilePump : std::enable_shared_from_this<FilePump> {
    FilePump(ServerContext& c, std::shared_ptr<const platform::FileAtPath> f)
        : ctx(c), file(std::move(f)), state(std::make_shared<StreamState>()) {}

    // Runs on the connection's thread (or on the pool, when the connection already waits): the
    // read itself goes to the pool.
    void read_next() {
        if (!post_blocking(ctx, [self = shared_from_this()] { self->read_piece(); }))
            state->close();
    }

    void read_piece() {
        // No more than the consumer could send now, but never so little that a peer that keeps
        // its window small makes a read per byte.
        std::size_t most = std::clamp(state->room(), kFileLeastPiece, kFilePiece);
        std::string piece(std::min<std::uint64_t>(file->size() - offset, most), '\0');
        auto n = file->read_at(offset, piece);
        if (!n || *n < piece.size()) return state->close();
        offset += *n;
        bool last = offset == file->size();
        if (!state->write(std::move(piece))) return;  // the peer is gone
        if (last) return state->close();
        state->when_wanted([self = shared_from_this()] { self->read_next(); });
    }

    ServerContext& ctx;
    std::shared_ptr<const platform::FileAtPath> file;
    std::shared_ptr<StreamState> state;
    std::uint64_t offset = 0;
};

}  // namespace

std::shared_ptr<StreamState> stream_file(ServerContext& ctx,
                                         std::shared_ptr<const platform::FileAtPath> file) {
    auto pump = std::make_shared<FilePump>(ctx, std::move(file));
    auto state = pump->state;
    if (pump->file->size() == 0) {
        state->close();
    } else {
        state->when_wanted([pump] { pump->read_next(); });
    }
    return state;
}

}  // namespace kuv::http::detail
