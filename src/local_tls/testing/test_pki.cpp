/*
 * Makes throwaway certificates and keys for tests with OpenSSL and returns them as PEM text.
 * `make_cert` does the work for the three kinds: a CA that signs itself, a leaf signed by that CA,
 * and a leaf that signs itself. The caller picks the kind through the issuer and the `ca` flag,
 * and each certificate gets a fresh P-256 key.
 */
#include "local_tls/testing/test_pki.hpp"

#include <stdexcept>

#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace kestrelvane::local_tls::testing {
namespace {

std::shared_ptr<EVP_PKEY> new_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) throw std::runtime_error("key generation failed");
  return {key, EVP_PKEY_free};
}

std::string to_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  // `data` points into the memory of the BIO and has no closing zero, so it is copied by length
  // before the BIO is freed.
  std::string out(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return out;
}

std::string to_pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // Without a cipher or password the key is written unencrypted, so tests can load it without a
  // prompt.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return out;
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context tells OpenSSL which certificates to take the key identifiers from when the value
  // is `hash` or `keyid:always`.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("bad extension " + value);
  X509_add_ext(cert, ext, -1);
  // `X509_add_ext` stores a copy, so this one still has to be freed here.
  X509_EXTENSION_free(ext);
}

// A null `issuer` means self-signed, and `issuer_key` must then be the subject's own key. `leaf`
// may be null only when `ca` is true. The times are seconds relative to now.
std::shared_ptr<X509> make_cert(const std::string& cn, EVP_PKEY* subject_key, X509* issuer, EVP_PKEY* issuer_key,
                                long not_before, long not_after, bool ca, const LeafOptions* leaf) {
  std::shared_ptr<X509> cert(X509_new(), X509_free);
  // The field counts from zero, so 2 means X.509 version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // With the top bit clear, the encoded serial needs no extra zero byte in front: a first byte of
  // 0xFF becomes 0x7F.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), not_before);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), not_after);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  // When self-signed, `signer` is this same certificate, so its subject name has to be set before
  // it is copied as the issuer name.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  X509_set_pubkey(cert.get(), subject_key);
  // The identifier is a hash of the public key, so the key must already be set.
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer) add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  if (ca) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    std::string sans;
    for (const auto& dns : leaf->dns_names) sans += (sans.empty() ? "" : ",") + std::string("DNS:") + dns;
    for (const auto& ip : leaf->ip_addresses) sans += (sans.empty() ? "" : ",") + std::string("IP:") + ip;
    if (!sans.empty()) add_extension(cert.get(), signer, NID_subject_alt_name, sans);
  }
  // Signing comes last because the signature covers the names, dates, key and extensions set
  // above.
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) throw std::runtime_error("signing failed");
  return cert;
}

}  // namespace

TestCa::TestCa(const std::string& common_name) : key_(new_key()) {
  // Valid from one day ago for ten years of 365 days, which encloses the default period of a leaf.
  cert_ = make_cert(common_name, key_.get(), nullptr, key_.get(), -86400, 3650L * 86400, true, nullptr);
  self_ = {to_pem(cert_.get()), to_pem(key_.get())};
}

CertifiedKey TestCa::issue(const LeafOptions& options) const {
  auto key = new_key();
  auto cert = make_cert(options.common_name, key.get(), cert_.get(), key_.get(), options.not_before_seconds,
                        options.not_after_seconds, false, &options);
  return {to_pem(cert.get()), to_pem(key.get())};
}

CertifiedKey self_signed_leaf(const LeafOptions& options) {
  auto key = new_key();
  // No issuer and the leaf's own key as signer: the chain ends at the leaf itself.
  auto cert = make_cert(options.common_name, key.get(), nullptr, key.get(), options.not_before_seconds, options.not_after_seconds,
                        false, &options);
  return {to_pem(cert.get()), to_pem(key.get())};
}

}  // namespace kestrelvane::local_tls::testing
