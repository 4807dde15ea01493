#include "net/curl/peer_key.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>

#include <vector>

namespace orvika {

std::string SpkiPin(X509* cert) {
  if (!cert)
    return {};
  X509_PUBKEY* key = X509_get_X509_PUBKEY(cert);
  const int size = key ? i2d_X509_PUBKEY(key, nullptr) : -1;
  if (size <= 0)
    return {};
  std::vector<unsigned char> der(static_cast<size_t>(size));
  unsigned char* out = der.data();
  if (i2d_X509_PUBKEY(key, &out) != size)
    return {};
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(der.data(), der.size(), digest);
  unsigned char base64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  const int written = EVP_EncodeBlock(base64, digest, SHA256_DIGEST_LENGTH);
  return "sha256//" +
         std::string(reinterpret_cast<const char*>(base64), static_cast<size_t>(written));
}

CURLcode PeerKeyRecorder::OnSslContext(CURL*, void* ssl_ctx, void* self) {
  // The whole verification runs through Verify(), which still leaves the
  // verdict to OpenSSL and libcurl; libcurl sets no verification procedure
  // of its own, so nothing is displaced.
  SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(ssl_ctx), &PeerKeyRecorder::Verify, self);
  return CURLE_OK;
}

int PeerKeyRecorder::Verify(X509_STORE_CTX* store, void* self) {
  static_cast<PeerKeyRecorder*>(self)->pin_ = SpkiPin(X509_STORE_CTX_get0_cert(store));
  return X509_verify_cert(store);
}

}  // namespace orvika
