// SHA-256 fed piece by piece, for content hashed while it streams (a
// download written to disk); util::sha256_hex hashes what is whole in memory.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace zelvador::util {

class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void add(std::string_view bytes);
  // The lower-case hex digest of everything added. It ends the hashing: add
  // nothing after it.
  std::string hex();

 private:
  std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)> ctx_;
};

}  // namespace zelvador::util
