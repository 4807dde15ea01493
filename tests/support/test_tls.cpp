/*
 * Makes P-256 keys and X.509 certificates in memory and returns them as PEM text with a pin of the
 * public key. SelfSignedIdentity signs with the certificate's own key, while TestCa keeps one CA
 * key and certificate for its lifetime and signs a fresh camera certificate on each Issue. Both go
 * through MakeCert, and a failed Check ends the work with an exception, upon which the smart
 * pointers free the OpenSSL objects they hold.
 */
#include "test_tls.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace orvika::test {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void Check(bool ok, const char* what) {
  if (!ok)
    throw std::runtime_error(std::string("test certificate: ") + what);
}

Key NewKey() {
  Key key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key");
  return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Gives the extension code both certificates, from which it works out values such as "hash" and
  // "keyid:always".
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Check(ext != nullptr, "extension");
  // X509_add_ext stores a copy, so ext still has to be freed here.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// issuer null: self-signed.
Cert MakeCert(EVP_PKEY* key, const char* name, bool ca, X509* issuer, EVP_PKEY* issuer_key) {
  // Counts up across all certificates of the run, so no two from one issuer share a serial number.
  static long serial = 1;
  Cert cert(X509_new());
  Check(cert != nullptr, "new");
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  // Starting an hour back leaves room for a client whose clock is a little behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  // Needs the public key set above, and must precede the authority identifier: a self-signed
  // certificate is its own signer, so the next call reads the identifier added here.
  AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  if (ca) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    // Clients match the host they connected to against these names, so both ways of addressing
    // loopback are listed.
    AddExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  // Comes last because the signature covers everything set above. X509_sign returns the
  // signature's length, or 0 on failure.
  Check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "sign");
  return cert;
}

std::string PemOf(X509* cert) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  Check(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "cert PEM");
  // data will point into the BIO's own buffer, without a terminating zero, so the text is copied
  // by length before bio goes away.
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

std::string KeyPem(EVP_PKEY* key) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  // The null cipher writes the private key unencrypted, so no passphrase is needed to load it.
  Check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "key PEM");
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

// Worked out from the key itself, apart from the certificate the client sees.
std::string Pin(EVP_PKEY* key) {
  // Null makes i2d_PUBKEY allocate the buffer, which OPENSSL_free releases once the digest is
  // taken.
  unsigned char* der = nullptr;
  const int n = i2d_PUBKEY(key, &der);
  Check(n > 0, "public key");
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(der, static_cast<size_t>(n), digest);
  OPENSSL_free(der);
  // The 32 digest bytes become 44 characters and a terminating zero, which written leaves out.
  unsigned char base64[64];
  const int written = EVP_EncodeBlock(base64, digest, SHA256_DIGEST_LENGTH);
  return "sha256//" + std::string(reinterpret_cast<char*>(base64), static_cast<size_t>(written));
}

}  // namespace

TlsIdentity SelfSignedIdentity() {
  const Key key = NewKey();
  const Cert cert = MakeCert(key.get(), "Fake Camera", false, nullptr, nullptr);
  return {PemOf(cert.get()), KeyPem(key.get()), Pin(key.get())};
}

struct TestCa::Impl {
  Key key;
  Cert cert;
};

TestCa::TestCa() : impl_(std::make_unique<Impl>()) {
  impl_->key = NewKey();
  impl_->cert = MakeCert(impl_->key.get(), "Orvika Test CA", true, nullptr, nullptr);
  cert_pem_ = PemOf(impl_->cert.get());
}

// Defined where Impl is complete, as unique_ptr needs the full type to delete it.
TestCa::~TestCa() = default;

TlsIdentity TestCa::Issue() const {
  const Key key = NewKey();
  const Cert cert = MakeCert(key.get(), "Fake Camera", false, impl_->cert.get(), impl_->key.get());
  // The camera's own certificate goes first, the order TLS expects of a server's chain.
  return {PemOf(cert.get()) + cert_pem_, KeyPem(key.get()), Pin(key.get())};
}

void TestCa::WriteBundle(const std::filesystem::path& path) const {
  std::ofstream out(path, std::ios::binary);
  out << cert_pem_;
  // Flushing brings out a write error now; a file that could not be opened fails here too.
  Check(static_cast<bool>(out.flush()), "bundle");
}

}  // namespace orvika::test
