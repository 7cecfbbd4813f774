/*
 * Wraps one OpenSSL digest context, which the constructor readies, add feeds in call order, and
 * hex finishes and turns into text.
 */
#include "sha256.hpp"

#include <openssl/evp.h>

#include <new>

#include "util.hpp"

namespace zelvador::util {

Sha256::Sha256() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}

void Sha256::add(std::string_view bytes) { EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()); }

std::string Sha256::hex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Sets len to 32 for SHA-256, giving 64 hex characters.
  EVP_DigestFinal_ex(ctx_.get(), md, &len);
  return util::hex(std::string_view(reinterpret_cast<const char*>(md), len));
}

}  // namespace zelvador::util
