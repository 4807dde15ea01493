#pragma once
// The TLS library libcurl was built with. Trusting a camera by its recorded
// key hooks OpenSSL's own context through libcurl (peer_key.h), which only a
// libcurl built on OpenSSL hands over; with any other library pinning is
// refused rather than attempted.

#include <string>

namespace orvika::curl {

struct TlsBackend {
  std::string name;  // as libcurl names it, "OpenSSL/3.0.19"; empty: no TLS
  bool openssl = false;
};

// From curl_version_info's ssl_version text (null: no TLS).
TlsBackend ReadTlsBackend(const char* ssl_version);

// The running libcurl's, read once.
const TlsBackend& CurlTlsBackend();

}  // namespace orvika::curl
