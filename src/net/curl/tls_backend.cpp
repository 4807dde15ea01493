#include "net/curl/tls_backend.h"

#include <curl/curl.h>

#include <string_view>

namespace orvika::curl {

TlsBackend ReadTlsBackend(const char* ssl_version) {
  TlsBackend backend;
  if (!ssl_version)
    return backend;
  backend.name = ssl_version;
  // A libcurl with several TLS libraries lists them all, space-separated, the
  // ones not in use in parentheses. OpenSSL's offshoots (LibreSSL,
  // BoringSSL) have names of their own.
  std::string_view rest(ssl_version);
  while (!rest.empty()) {
    const size_t space = rest.find(' ');
    const std::string_view word = rest.substr(0, space);
    if (word.starts_with("OpenSSL/"))
      backend.openssl = true;
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  }
  return backend;
}

const TlsBackend& CurlTlsBackend() {
  static const TlsBackend backend = ReadTlsBackend(curl_version_info(CURLVERSION_NOW)->ssl_version);
  return backend;
}

}  // namespace orvika::curl
