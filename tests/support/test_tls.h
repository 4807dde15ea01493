#pragma once
// Keys and certificates made at test time with OpenSSL, for fake https
// cameras: a self-signed one as most cameras ship, and a test CA that issues
// certificates a client verifies once it is pointed at the CA.

#include <filesystem>
#include <memory>
#include <string>

namespace orvika::test {

struct TlsIdentity {
  std::string cert_pem;  // the camera's certificate, then the chain above it
  std::string key_pem;
  std::string pin;  // "sha256//<base64>" of the certificate's public key
};

// A fresh key and a self-signed certificate for 127.0.0.1 and localhost.
TlsIdentity SelfSignedIdentity();

class TestCa {
 public:
  TestCa();
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // A fresh key with a certificate for 127.0.0.1 and localhost signed by the CA.
  TlsIdentity Issue() const;
  const std::string& CertPem() const { return cert_pem_; }
  // Writes the CA certificate as a PEM bundle at path.
  void WriteBundle(const std::filesystem::path& path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string cert_pem_;
};

}  // namespace orvika::test
