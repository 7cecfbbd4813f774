// A throw-away Ed25519 key that signs release manifests as a release would.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zelvador::test {

// Makes a fresh Ed25519 key pair for each object and signs with it, so a test needs no stored key.
// The constructor fills the private key and its raw public half; sign() only reads the first.
class UpdateSigner {
 public:
  UpdateSigner() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                    &EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_keygen_init(ctx.get());
    EVP_PKEY_keygen(ctx.get(), &key);
    key_.reset(key);
    std::size_t len = public_key_.size();
    EVP_PKEY_get_raw_public_key(key_.get(), public_key_.data(), &len);
  }
  // The signature as standard padded base64 of its 64 bytes.
  std::string sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // No digest is named: Ed25519 hashes the message itself, and OpenSSL refuses a digest here.
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
    unsigned char sig[64];
    std::size_t len = sizeof sig;
    EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    // 64 bytes make 22 groups of four characters, 88 in all, and EVP_EncodeBlock adds a NUL: 89.
    // The returned string leaves the NUL out.
    unsigned char text[89];
    EVP_EncodeBlock(text, sig, 64);
    return std::string(reinterpret_cast<char*>(text), 88);
  }
  const std::array<std::uint8_t, 32>& public_key() const { return public_key_; }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
  std::array<std::uint8_t, 32> public_key_{};
};

}  // namespace zelvador::test
