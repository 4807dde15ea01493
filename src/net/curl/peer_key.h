#pragma once
// The public key a TLS peer showed, in the form libcurl pins keys by, and a
// hook on libcurl's OpenSSL context that notes it during the handshake, also
// when the certificate fails to verify (that is when it is needed: to trust
// the camera's key on first use).

#include <curl/curl.h>
#include <openssl/x509.h>

#include <string>

namespace orvika {

// "sha256//" and the base64 of the SHA-256 of the certificate's
// SubjectPublicKeyInfo (CURLOPT_PINNEDPUBLICKEY's form); empty on failure.
std::string SpkiPin(X509* cert);

class PeerKeyRecorder {
 public:
  // Install with CURLOPT_SSL_CTX_FUNCTION = OnSslContext and
  // CURLOPT_SSL_CTX_DATA = this. Needs libcurl built on OpenSSL.
  static CURLcode OnSslContext(CURL* easy, void* ssl_ctx, void* self);

  void Clear() { pin_.clear(); }
  // The pin of the last certificate a peer presented since Clear().
  const std::string& Pin() const { return pin_; }

 private:
  static int Verify(X509_STORE_CTX* store, void* self);

  std::string pin_;
};

}  // namespace orvika
