#include "sha256.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "util.hpp"

namespace zelvador {
namespace {

struct DigestCase {
  const char* what;
  std::string input;
  std::vector<std::size_t> pieces;  // the sizes it is fed in, cycled; none: one add of all
  std::string_view digest;          // the published SHA-256 of the input
};

TEST(Sha256, KnownDigestsWhateverPiecesTheInputComesIn) {
  const std::string nist_two_blocks =
      "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstn"
      "opqrstu";
  const DigestCase cases[] = {
      {"nothing added", "", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc at once", "abc", {}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abc a byte at a time, with empty adds between", "abc", {1, 0},
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the padding no longer fits in the last block.
      {"56 bytes in pieces of 3 and 5", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", {3, 5},
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"112 bytes in pieces of 7, across a block", nist_two_blocks, {7},
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {"a million a's in odd pieces around the block size", std::string(1'000'000, 'a'), {1, 63, 64, 65, 4093},
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    util::Sha256 sha;
    std::string_view rest = c.input;
    if (c.pieces.empty()) sha.add(rest);
    for (std::size_t i = 0; !c.pieces.empty() && !rest.empty(); ++i) {
      const std::size_t n = std::min(c.pieces[i % c.pieces.size()], rest.size());
      sha.add(rest.substr(0, n));
      rest.remove_prefix(n);
    }
    EXPECT_EQ(sha.hex(), c.digest);
    // The whole-content helper gives the same text.
    EXPECT_EQ(util::sha256_hex(c.input), c.digest);
  }
}

}  // namespace
}  // namespace zelvador
