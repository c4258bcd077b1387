#pragma once
// Real minisign key pairs and signatures, made by the minisign program in a
// temporary folder for one test. No private key outlives the test.

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "temp_folder.h"

namespace tidewell::updates {

inline std::string to_base64(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

inline std::string from_base64(const std::string& text) {
  std::string out(text.size(), '\0');
  std::size_t size = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &size, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    ADD_FAILURE() << "not base64: " << text;
  }
  out.resize(size);
  return out;
}

// The base64 signature file `signature` with its trusted comment replaced by
// `comment`, its signatures untouched.
inline std::string with_trusted_comment(const std::string& signature, const std::string& comment) {
  std::string file = from_base64(signature);
  // Its third line; the first, "untrusted comment: ...", is not covered by any signature.
  constexpr std::string_view kTrusted = "\ntrusted comment: ";
  const std::size_t start = file.find(kTrusted);
  const std::size_t end = file.find('\n', start + 1);
  if (start == std::string::npos || end == std::string::npos) ADD_FAILURE() << "no trusted comment";
  file.replace(start + kTrusted.size(), end - start - kTrusted.size(), comment);
  return to_base64(file);
}

class MinisignKey {
 public:
  MinisignKey() {
    const std::string command = "minisign -G -W -p '" + (folder_ / "key.pub").string() + "' -s '" +
                                (folder_ / "key.sec").string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "minisign could not make a key pair";
  }

  // The base64 form of the public-key file, as the update settings hold it.
  std::string public_key() const { return to_base64(testing::read_whole_file(folder_ / "key.pub")); }

  // The base64 form of the signature file of `bytes` with `trusted_comment`,
  // prehashed ("ED") or in the legacy form ("Ed").
  std::string sign(const std::string& bytes, const std::string& trusted_comment, bool legacy = false) const {
    const auto message = folder_ / "message";
    const auto signature = folder_ / "message.minisig";
    testing::write_whole_file(message, bytes);
    const std::string command = std::string("minisign -S ") + (legacy ? "-l " : "") + "-s '" +
                                (folder_ / "key.sec").string() + "' -m '" + message.string() + "' -x '" +
                                signature.string() + "' -t '" + trusted_comment + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "minisign could not sign";
    return to_base64(testing::read_whole_file(signature));
  }

 private:
  testing::TempFolder folder_;
};

}  // namespace tidewell::updates
