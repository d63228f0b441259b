// The caller of the crash cycles, written into a running kuv-server's database: one identity with
// one device and one board. Prints "NAME=value" lines: an access token (valid 15 minutes) and the
// ids; with "token", only a fresh token for ids printed before (the run outlasts one token).
//
// Usage: bench_crash_caller <data dir> <server URL>
//        bench_crash_caller <data dir> <server URL> token <identity id> <device id>
#include <cstdio>
#include <string>

#include "caller.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/storage/db/boards.hpp"
#include "kuv/storage/db/devices.hpp"
#include "kuv/storage/db/identity.hpp"

namespace {

using kuv::platform::Uuid;

int fail(const std::string& message) {
    std::fprintf(stderr, "bench_crash_caller: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    bool token_only = argc == 6 && std::string(argv[3]) == "token";
    if (argc != 3 && !token_only) {
        std::fprintf(stderr, "usage: %s <data dir> <server URL> [token <identity> <device>]\n",
                     argv[0]);
        return 2;
    }
    std::string dir = argv[1], url = argv[2];
    Uuid identity = Uuid::new_v4(), device = Uuid::new_v4(), board = Uuid::new_v4();
    if (token_only) {
        auto i = Uuid::parse(argv[4]);
        auto d = Uuid::parse(argv[5]);
        if (!i || !d) return fail("identity and device must be UUIDs");
        identity = *i;
        device = *d;
    } else {
        auto pool = kuv::storage::connect_pool("sqlite://" + dir + "/kuv.db");
        if (!pool) return fail(pool.error().display());
        auto now = kuv::platform::now_utc();
        if (auto r = pool->run(kuv::storage::insert_identity, identity.to_string(), "crash"); !r)
            return fail(r.error().display());
        kuv::storage::Device d{device,  identity, std::string(64, '0'), std::string(64, 'a'),
                               "crash", now};
        if (auto r = pool->run(kuv::storage::insert_device, d); !r)
            return fail(r.error().display());
        if (auto r = pool->run(kuv::storage::insert_board,
                               kuv::storage::Board{board, identity, "Crash", 0, now});
            !r)
            return fail(r.error().display());
    }

    auto signer = kuv::bench::signer_of(dir, url);
    if (!signer) return fail(signer.error());
    auto token = kuv::bench::token_for(*signer, identity, device, "crash");
    if (!token) return fail(token.error());
    std::printf("KUV_TOKEN=%s\n", token->c_str());
    if (!token_only) {
        std::printf("KUV_IDENTITY=%s\nKUV_DEVICE=%s\nKUV_BOARD=%s\n", identity.to_string().c_str(),
                    device.to_string().c_str(), board.to_string().c_str());
    }
    return 0;
}
