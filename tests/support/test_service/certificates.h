#pragma once
// Certificates made in memory for the loopback test service: a private CA and
// a server certificate it signs for 127.0.0.1 and "localhost". Nothing is
// written to disk; every run of the tests makes fresh keys.

#include <openssl/types.h>

#include <memory>
#include <string>

namespace tidewell::testing {

struct KeyFree {
  void operator()(EVP_PKEY* key) const;
};
struct CertificateFree {
  void operator()(X509* certificate) const;
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;

// A key pair with its certificate.
struct Identity {
  Key key;
  Certificate certificate;
  std::string certificate_pem() const;
};

// A self-signed CA named `common_name`.
Identity make_certificate_authority(const std::string& common_name);

// A server certificate for IP 127.0.0.1 and DNS "localhost", signed by `ca`.
Identity make_loopback_server_identity(const Identity& ca);

}  // namespace tidewell::testing
