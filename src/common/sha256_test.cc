// SHA-256 against the FIPS 180-4 example digests, whole and in pieces.
#include "common/sha256.h"

#include <gtest/gtest.h>

namespace convrt {
namespace {

struct Vector {
  std::string message;
  const char* digest;
};

TEST(Sha256, KnownDigests) {
  const Vector vectors[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.message.substr(0, 20));
    EXPECT_EQ(sha256_hex(v.message), v.digest);
  }
}

// Padding crosses a block boundary at 55/56 bytes and again at 64; pieces of every awkward size
// must give the digest of the whole.
TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
  std::string message;
  for (int i = 0; i < 300; ++i) message += static_cast<char>(i * 7 + 1);
  for (const size_t total : {55u, 56u, 63u, 64u, 65u, 119u, 300u}) {
    const std::string whole = message.substr(0, total);
    for (const size_t piece : {1u, 3u, 63u, 64u, 65u}) {
      Sha256 s;
      for (size_t at = 0; at < whole.size(); at += piece) s.update(whole.substr(at, piece));
      EXPECT_EQ(s.hex(), sha256_hex(whole)) << total << " bytes in pieces of " << piece;
    }
  }
  // One of the boundary lengths against a published digest: 64 'a's.
  EXPECT_EQ(sha256_hex(std::string(64, 'a')),
            "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb");
}

}  // namespace
}  // namespace convrt
