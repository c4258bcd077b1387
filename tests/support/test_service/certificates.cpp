/*
 * Builds throwaway TLS identities with OpenSSL: a P-256 key per identity, a self-signed CA and a
 * server certificate that the CA signs. make_unsigned fills in the common fields, and the two
 * public makers add their own issuer and extensions. Each maker signs last, because the signature
 * covers everything set before it. Every OpenSSL failure becomes a runtime_error through
 * check_certificates, and keys and certificates are owned by unique_ptr types whose deleters are
 * defined here.
 */
#include "support/test_service/certificates.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace tidewell::testing {

void KeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
void CertificateFree::operator()(X509* certificate) const { X509_free(certificate); }

namespace {

void check_certificates(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

Key make_key() {
  // The key is made first because make_unsigned embeds its public half.
  Key key(EVP_EC_gen("P-256"));
  check_certificates(key != nullptr, "cannot make a key");
  return key;
}

void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  // There is no configuration database; the context's issuer lets extensions such as the authority
  // key identifier read the issuing certificate.
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  check_certificates(extension != nullptr, "cannot make an extension");
  // X509_add_ext stores its own copy, so the extension is freed before the result is checked,
  // whether the add succeeded or not.
  const int added = X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
  check_certificates(added == 1, "cannot add an extension");
}

// A certificate for `key` named `common_name`, valid from an hour ago for a
// day, with a random serial; the caller adds extensions and signs it.
Certificate make_unsigned(EVP_PKEY* key, const std::string& common_name) {
  Certificate certificate(X509_new());
  check_certificates(certificate != nullptr, "cannot make a certificate");
  // Version numbers count from zero, so 2 means X.509 v3, which extensions require.
  check_certificates(X509_set_version(certificate.get(), 2) == 1, "cannot set the version");

  unsigned char serial[16];
  check_certificates(RAND_bytes(serial, sizeof serial) == 1, "cannot make a serial");
  // Clearing the top bit keeps the DER encoding at 16 bytes; with the bit set, a leading zero byte
  // would be added.
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  check_certificates(number != nullptr, "cannot make a serial");
  // Writes into the certificate's own serial field rather than into a new integer.
  ASN1_INTEGER* asn1 = BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
  BN_free(number);
  check_certificates(asn1 != nullptr, "cannot set the serial");

  check_certificates(X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600) != nullptr, "cannot set the start");
  check_certificates(X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600) != nullptr, "cannot set the end");
  X509_NAME* name = X509_get_subject_name(certificate.get());
  check_certificates(
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0) == 1,
      "cannot set the name");
  check_certificates(X509_set_pubkey(certificate.get(), key) == 1, "cannot set the public key");
  return certificate;
}

}  // namespace

std::string Identity::certificate_pem() const {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  check_certificates(bio != nullptr && PEM_write_bio_X509(bio.get(), certificate.get()) == 1, "cannot write PEM");
  char* data = nullptr;
  // The data pointer points into the BIO's buffer, so it is copied into the string before the BIO
  // is freed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

Identity make_certificate_authority(const std::string& common_name) {
  // The certificate starts null and is filled in once the key exists.
  Identity ca{make_key(), nullptr};
  ca.certificate = make_unsigned(ca.key.get(), common_name);
  X509* certificate = ca.certificate.get();
  // An issuer equal to the subject makes it self-signed, and passing the certificate as its own
  // issuer below makes its identifiers refer to itself.
  check_certificates(X509_set_issuer_name(certificate, X509_get_subject_name(certificate)) == 1, "cannot set the issuer");
  add_extension(certificate, certificate, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(certificate, certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
  // "hash" derives the identifier from the public key that make_unsigned already set.
  add_extension(certificate, certificate, NID_subject_key_identifier, "hash");
  check_certificates(X509_sign(certificate, ca.key.get(), EVP_sha256()) > 0, "cannot sign the CA");
  return ca;
}

Identity make_loopback_server_identity(const Identity& ca) {
  Identity server{make_key(), nullptr};
  server.certificate = make_unsigned(server.key.get(), "localhost");
  X509* certificate = server.certificate.get();
  check_certificates(X509_set_issuer_name(certificate, X509_get_subject_name(ca.certificate.get())) == 1,
        "cannot set the issuer");
  add_extension(certificate, ca.certificate.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(certificate, ca.certificate.get(), NID_key_usage, "critical,digitalSignature");
  add_extension(certificate, ca.certificate.get(), NID_ext_key_usage, "serverAuth");
  // Clients match the host against the subject alternative names, so both the address and the name
  // appear here.
  add_extension(certificate, ca.certificate.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  // "keyid" copies the CA's subject key identifier, which make_certificate_authority adds.
  add_extension(certificate, ca.certificate.get(), NID_authority_key_identifier, "keyid");
  check_certificates(X509_sign(certificate, ca.key.get(), EVP_sha256()) > 0, "cannot sign the server certificate");
  return server;
}

}  // namespace tidewell::testing
