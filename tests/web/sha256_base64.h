#pragma once
// The SHA-256 of some bytes in standard base64, as a content security policy
// names a script by its hash.

#include <openssl/evp.h>

#include <string>

namespace tidewell::testing {

inline std::string sha256_base64(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char text[64] = {};
  int written = EVP_EncodeBlock(text, digest, static_cast<int>(length));
  return std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(written));
}

}  // namespace tidewell::testing
