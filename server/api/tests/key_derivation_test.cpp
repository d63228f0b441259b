// The key hierarchy against vectors computed apart from this code, with OpenSSL's command line:
//
//   openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt hexkey:<input> -kdfopt hexinfo:<info> HKDF
//
// where <info> is the label's ASCII bytes followed, for boards and notes, by the id's 16 bytes.
#include "kuv/api/key_derivation.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "kuv/platform/encoding.hpp"

using namespace kuv;
using namespace kuv::api;

namespace {

// 00 01 02 .. 1f
Key32 counting_key() {
    Key32 k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i);
    return k;
}

Key32 key_from_hex(const std::string& hex) {
    auto bytes = platform::hex_decode(hex);
    Key32 k{};
    std::copy(bytes->begin(), bytes->end(), k.begin());
    return k;
}

platform::Uuid id(const char* text) {
    return *platform::Uuid::parse(text);
}

// info 6b75762d626f6172642d7631 0f1e2d3c4b5a69788796a5b4c3d2e1f0 (28 bytes)
constexpr const char* kBoardKey =
    "23c3377b83bee08e8c8f4c34665f12a14373bb1be7b6fa4d4ee2cf4551f5ad47";
// the same with the board id's last byte f1
constexpr const char* kOtherBoardKey =
    "9762188db2d840a089f6c008de39d88ee4f66e0ab96ea9e3fa8835aaf5a81aee";
// input kBoardKey, info 6b75762d6e6f74652d7631 123e4567e89b12d3a456426614174000 (27 bytes)
constexpr const char* kNoteKey = "de1d8e0337a43c0d78dfbc58166924538891d7d6fac13a9184680b6713743fb8";

}  // namespace

TEST(KeyDerivation, BoardAndNoteKeysMatchIndependentVectors) {
    auto board = derive_board_key(counting_key(), id("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"));
    ASSERT_TRUE(board) << board.error();
    EXPECT_EQ(platform::hex_encode(*board), kBoardKey);
    // The same inputs always give the same key; another board another one.
    EXPECT_EQ(*derive_board_key(counting_key(), id("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0")),
              *board);
    EXPECT_EQ(platform::hex_encode(
                  *derive_board_key(counting_key(), id("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f1"))),
              kOtherBoardKey);

    auto note =
        derive_note_key(key_from_hex(kBoardKey), id("123e4567-e89b-12d3-a456-426614174000"));
    ASSERT_TRUE(note) << note.error();
    EXPECT_EQ(platform::hex_encode(*note), kNoteKey);
}

TEST(KeyDerivation, LabelKeysMatchIndependentVectors) {
    // info 6b75762d76312d6e6f746573 ("kuv-v1-notes") and 6b75762d76312d6169 ("kuv-v1-ai")
    auto pair = derive_notes_and_ai_keys(counting_key());
    ASSERT_TRUE(pair) << pair.error();
    EXPECT_EQ(platform::hex_encode(pair->notes),
              "b50f0657d5e2322b70ef380e10e24983970ea004458081a3e976c000f8cd31d8");
    EXPECT_EQ(platform::hex_encode(pair->ai),
              "c0d64dc93dcd9c17e8a536ca17fcb9e9a11eeffcecbb3dba613bd50b7dc2ee0c");

    // info 6b75762d73686172652d7631 ("kuv-share-v1")
    auto share = derive_share_key(counting_key());
    ASSERT_TRUE(share) << share.error();
    EXPECT_EQ(platform::hex_encode(*share),
              "a473866ea7960595241c504a2d28e0f72f09746cf8d41e848d76a3508fe0e232");
}
