#include "kuv/platform/keys.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "kuv/platform/crypto.hpp"
#include "kuv/platform/encoding.hpp"

namespace kuv::platform {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct BioFree {
    void operator()(BIO* p) const { BIO_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

std::string openssl_error(std::string_view fallback) {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return std::string(fallback);
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return buf;
}

// PEM armour with 64-character lines and CR LF after every line.
std::string pem_armour(std::string_view label, ByteView der) {
    std::string b64 = base64_encode(der);
    std::string out = "-----BEGIN " + std::string(label) + "-----\r\n";
    for (std::size_t i = 0; i < b64.size(); i += 64) {
        out.append(b64, i, 64);
        out += "\r\n";
    }
    out += "-----END " + std::string(label) + "-----\r\n";
    return out;
}

Pkey private_pkey(const Ed25519Key& key) {
    return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.seed.data(), 32));
}

// Minimal DER reader: a tag and a definite length (short or long form).
struct Der {
    ByteView in;
    std::size_t pos = 0;
    bool read(std::uint8_t want, ByteView& content) {
        if (pos + 2 > in.size() || in[pos] != want) return false;
        std::size_t len = in[pos + 1];
        pos += 2;
        if (len & 0x80) {
            std::size_t n = len & 0x7F;
            if (n == 0 || n > 2 || pos + n > in.size()) return false;
            len = 0;
            for (std::size_t i = 0; i < n; ++i) len = len << 8 | in[pos++];
        }
        if (pos + len > in.size()) return false;
        content = in.subspan(pos, len);
        pos += len;
        return true;
    }
    bool done() const { return pos == in.size(); }
};

// PKCS#8 v1 or v2 (RFC 5958) holding an Ed25519 key (RFC 8410): gives the 32-byte seed.
std::expected<std::array<std::uint8_t, 32>, std::string> parse_ed25519_pkcs8(ByteView der) {
    const std::string bad = "PEM private key: not a PKCS#8 Ed25519 private key";
    Der outer{der};
    ByteView seq, version, alg, octets;
    if (!outer.read(0x30, seq) || !outer.done()) return std::unexpected(bad);
    Der inner{seq};
    if (!inner.read(0x02, version) || version.size() != 1 || version[0] > 1)
        return std::unexpected(bad);
    if (!inner.read(0x30, alg)) return std::unexpected(bad);
    static const std::uint8_t ed25519_oid[] = {0x06, 0x03, 0x2b, 0x65, 0x70};
    if (alg.size() != 5 || !std::equal(alg.begin(), alg.end(), ed25519_oid))
        return std::unexpected("PEM private key: the key is not an Ed25519 key");
    if (!inner.read(0x04, octets)) return std::unexpected(bad);
    Der key{octets};
    ByteView seed;
    if (!key.read(0x04, seed) || seed.size() != 32 || !key.done()) return std::unexpected(bad);
    ByteView skip;
    if (!inner.done() && inner.in[inner.pos] == 0xA0 && !inner.read(0xA0, skip))
        return std::unexpected(bad);
    if (!inner.done()) {
        if (version[0] != 1 || !inner.read(0x81, skip) || !inner.done())
            return std::unexpected(bad);
    }
    std::array<std::uint8_t, 32> out{};
    std::copy(seed.begin(), seed.end(), out.begin());
    return out;
}

}  // namespace

Ed25519Key ed25519_from_seed(const std::array<std::uint8_t, 32>& seed) {
    Ed25519Key k;
    k.seed = seed;
    Pkey p = private_pkey(k);
    std::size_t len = 32;
    EVP_PKEY_get_raw_public_key(p.get(), k.public_key.data(), &len);
    return k;
}

Ed25519Key ed25519_generate() {
    std::array<std::uint8_t, 32> seed{};
    fill_random(seed);
    Ed25519Key k = ed25519_from_seed(seed);
    OPENSSL_cleanse(seed.data(), seed.size());
    return k;
}

std::string ed25519_private_pem(const Ed25519Key& key) {
    // OneAsymmetricKey v2: version 1, algorithm id-Ed25519, the seed as a nested OCTET STRING,
    // and the public key as [1] IMPLICIT BIT STRING.
    Bytes der = {0x30, 0x51, 0x02, 0x01, 0x01, 0x30, 0x05, 0x06,
                 0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
    der.insert(der.end(), key.seed.begin(), key.seed.end());
    der.insert(der.end(), {0x81, 0x21, 0x00});
    der.insert(der.end(), key.public_key.begin(), key.public_key.end());
    std::string pem = pem_armour("PRIVATE KEY", der);
    OPENSSL_cleanse(der.data(), der.size());
    return pem;
}

std::string ed25519_public_pem(const std::array<std::uint8_t, 32>& public_key) {
    Bytes der = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};
    der.insert(der.end(), public_key.begin(), public_key.end());
    return pem_armour("PUBLIC KEY", der);
}

std::expected<Ed25519Key, std::string> ed25519_from_private_pem(std::string_view pem) {
    // OpenSSL 3.0 refuses PKCS#8 v2 documents, so the (fixed-shape) Ed25519 form is read here.
    constexpr std::string_view begin = "-----BEGIN PRIVATE KEY-----";
    constexpr std::string_view end = "-----END PRIVATE KEY-----";
    auto b = pem.find(begin);
    auto e = pem.find(end);
    if (b == std::string_view::npos || e == std::string_view::npos || e < b)
        return std::unexpected("not a PEM private key (no PRIVATE KEY boundaries)");
    std::string body;
    for (char c : pem.substr(b + begin.size(), e - b - begin.size()))
        if (c != '\r' && c != '\n' && c != ' ' && c != '\t') body += c;
    auto der = base64_decode(body);
    if (!der) return std::unexpected("PEM private key: the Base64 body does not decode");
    auto seed = parse_ed25519_pkcs8(*der);
    OPENSSL_cleanse(der->data(), der->size());
    if (!seed) return std::unexpected(seed.error());
    Ed25519Key k = ed25519_from_seed(*seed);
    OPENSSL_cleanse(seed->data(), seed->size());
    return k;
}

std::expected<Ed25519PublicKey, std::string> Ed25519PublicKey::from_raw(
    const std::array<std::uint8_t, 32>& raw) {
    Ed25519PublicKey k;
    k.pkey_.reset(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()),
                  PkeyFree{});
    if (!k.pkey_) return std::unexpected(openssl_error("bad Ed25519 public key"));
    k.raw_ = raw;
    return k;
}

std::expected<Ed25519PublicKey, std::string> Ed25519PublicKey::from_pem(std::string_view pem) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    Ed25519PublicKey k;
    k.pkey_.reset(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), PkeyFree{});
    if (!k.pkey_) return std::unexpected(openssl_error("not a PEM public key"));
    if (EVP_PKEY_get_id(k.pkey_.get()) != EVP_PKEY_ED25519)
        return std::unexpected("the PEM public key is not an Ed25519 key");
    std::size_t len = k.raw_.size();
    if (EVP_PKEY_get_raw_public_key(k.pkey_.get(), k.raw_.data(), &len) != 1 || len != 32)
        return std::unexpected(openssl_error("cannot read the Ed25519 public key"));
    return k;
}

namespace {
std::atomic<std::uint64_t> g_ed25519_checks{0};
}  // namespace

std::uint64_t ed25519_checks() {
    return g_ed25519_checks.load(std::memory_order_relaxed);
}

bool Ed25519PublicKey::verify(ByteView message, ByteView signature) const {
    if (!pkey_ || signature.size() != 64) return false;
    g_ed25519_checks.fetch_add(1, std::memory_order_relaxed);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey_.get()) == 1 &&
              EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                               message.size()) == 1;
    ERR_clear_error();
    return ok;
}

std::expected<std::array<std::uint8_t, 32>, std::string> ed25519_from_public_pem(
    std::string_view pem) {
    auto key = Ed25519PublicKey::from_pem(pem);
    if (!key) return std::unexpected(key.error());
    return key->raw();
}

std::array<std::uint8_t, 64> ed25519_sign(const Ed25519Key& key, ByteView message) {
    std::array<std::uint8_t, 64> sig{};
    Pkey p = private_pkey(key);
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    std::size_t len = sig.size();
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, p.get());
    EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size());
    return sig;
}

bool ed25519_verify(const std::array<std::uint8_t, 32>& public_key, ByteView message,
                    ByteView signature) {
    if (signature.size() != 64) return false;
    auto key = Ed25519PublicKey::from_raw(public_key);
    return key && key->verify(message, signature);
}

std::array<std::uint8_t, 32> x25519_public_key(const std::array<std::uint8_t, 32>& secret) {
    std::array<std::uint8_t, 32> out{};
    Pkey p(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), 32));
    std::size_t len = 32;
    EVP_PKEY_get_raw_public_key(p.get(), out.data(), &len);
    return out;
}

std::expected<std::array<std::uint8_t, 32>, std::string> x25519_shared_secret(
    const std::array<std::uint8_t, 32>& secret, const std::array<std::uint8_t, 32>& peer_public) {
    Pkey mine(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), 32));
    Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(), 32));
    if (!mine || !peer) return std::unexpected(openssl_error("bad X25519 key"));
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new(mine.get(), nullptr), &EVP_PKEY_CTX_free);
    std::array<std::uint8_t, 32> out{};
    std::size_t len = 32;
    if (EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1)
        return std::unexpected(openssl_error("X25519 key agreement failed"));
    return out;
}

}  // namespace kuv::platform
