#pragma once

#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace kestrelvane::local_tls::testing {

// Certificates made by the tests themselves: a CA and the leaves it issues.
struct CertifiedKey {
  std::string cert_pem;
  std::string key_pem;
};

struct LeafOptions {
  std::vector<std::string> dns_names;
  std::vector<std::string> ip_addresses;
  long not_before_seconds = -3600;  // relative to now
  long not_after_seconds = 30L * 24 * 3600;
  std::string common_name = "controller";
};

class TestCa {
 public:
  explicit TestCa(const std::string& common_name);
  const std::string& pem() const { return self_.cert_pem; }
  CertifiedKey issue(const LeafOptions& options) const;

 private:
  std::shared_ptr<EVP_PKEY> key_;
  std::shared_ptr<X509> cert_;
  CertifiedKey self_;
};

// A leaf that signs itself, trusted by nobody.
CertifiedKey self_signed_leaf(const LeafOptions& options);

}  // namespace kestrelvane::local_tls::testing
