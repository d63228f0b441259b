#include "main/key_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "kuv/platform/crypto.hpp"
#include "kuv/platform/encoding.hpp"
#include "kuv/platform/keys.hpp"

using namespace kuv::server;
namespace fs = std::filesystem;

namespace {

struct TempDir {
    fs::path path = fs::temp_directory_path() /
                    ("kuv-keys-" + kuv::platform::hex_encode(kuv::platform::random_bytes(6)));
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write(const fs::path& p, std::string_view data) {
    std::ofstream out(p, std::ios::binary);
    out << data;
}

}  // namespace

TEST(KeyFiles, FirstCallCreatesOwnerOnlyFilesAndSecondReturnsTheSameKeys) {
    TempDir dir;
    auto a = load_or_create_pem_key(dir.path / "server_key.pem");
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(slurp(dir.path / "server_key.pem"), a->private_pem);
    EXPECT_TRUE(a->private_pem.starts_with("-----BEGIN PRIVATE KEY-----\r\n"));
    EXPECT_TRUE(a->public_pem.starts_with("-----BEGIN PUBLIC KEY-----\r\n"));
    auto b = load_or_create_pem_key(dir.path / "server_key.pem");
    ASSERT_TRUE(b);
    EXPECT_EQ(a->private_pem, b->private_pem);
    EXPECT_EQ(a->public_pem, b->public_pem);

    auto i1 = load_or_create_identity_key(dir.path);
    ASSERT_TRUE(i1) << i1.error();
    EXPECT_EQ(fs::file_size(dir.path / "identity.key"), 32u);
    auto i2 = load_or_create_identity_key(dir.path);
    ASSERT_TRUE(i2);
    EXPECT_EQ(i1->secret, i2->secret);
    EXPECT_EQ(i1->public_key, i2->public_key);
    EXPECT_EQ(i1->public_key, kuv::platform::x25519_public_key(i1->secret));

    for (const char* f : {"server_key.pem", "identity.key"}) {
        struct stat st {};
        ASSERT_EQ(::stat((dir.path / f).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    }
}

TEST(KeyFiles, LfOnlyPemFromAnotherToolIsReturnedUnchanged) {
    TempDir dir;
    const std::string v1 =
        "-----BEGIN PRIVATE KEY-----\n"
        "MC4CAQAwBQYDK2VwBCIEINTuctv5E1hK1bbY8fdp+K06/nwoy/HU++CXqI9EdVhC\n"
        "-----END PRIVATE KEY-----\n";
    write(dir.path / "k.pem", v1);
    auto k = load_or_create_pem_key(dir.path / "k.pem");
    ASSERT_TRUE(k) << k.error();
    EXPECT_EQ(k->private_pem, v1);
    auto pub = kuv::platform::ed25519_from_public_pem(k->public_pem);
    ASSERT_TRUE(pub);
    EXPECT_EQ(kuv::platform::hex_encode(*pub),
              "19bf44096984cdfe8541bac167dc3b96c85086aa30b6b6cb0c5c38ad703166e1");
}

TEST(KeyFiles, CorruptFilesFailAndAreLeftAsTheyWere) {
    TempDir dir;
    for (std::size_t len : {0u, 31u, 33u}) {
        std::string content(len, 'x');
        write(dir.path / "identity.key", content);
        auto r = load_or_create_identity_key(dir.path);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "identity key file is corrupt");
        EXPECT_EQ(slurp(dir.path / "identity.key"), content);
    }
    write(dir.path / "server_key.pem", "");
    EXPECT_FALSE(load_or_create_pem_key(dir.path / "server_key.pem"));
    EXPECT_EQ(slurp(dir.path / "server_key.pem"), "");
    write(dir.path / "bad.pem", "\xff\xfe not text");
    EXPECT_FALSE(load_or_create_pem_key(dir.path / "bad.pem"));
}

TEST(KeyFiles, UnreadableFileIsAnErrorNotAbsent) {
    TempDir dir;
    // A directory where the key file should be cannot be read; it must not be replaced.
    fs::create_directory(dir.path / "server_key.pem");
    auto r = load_or_create_pem_key(dir.path / "server_key.pem");
    ASSERT_FALSE(r);
    EXPECT_TRUE(fs::is_directory(dir.path / "server_key.pem"));
    fs::create_directory(dir.path / "identity.key");
    EXPECT_FALSE(load_or_create_identity_key(dir.path));
}

TEST(KeyFiles, UnwritableDirectoryIsAnError) {
    TempDir dir;
    EXPECT_FALSE(load_or_create_pem_key(dir.path / "missing-dir" / "k.pem"));
    EXPECT_FALSE(load_or_create_identity_key(dir.path / "missing-dir"));
}
