// Which TLS library libcurl uses, read from curl_version_info: key pinning
// relies on OpenSSL's, and on nothing that merely resembles it.

#include "net/curl/tls_backend.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace orvika {
namespace {

TEST(TlsBackend, OnlyOpenSslInUseCounts) {
  struct Case {
    const char* ssl_version;
    bool openssl;
  };
  const Case cases[] = {
      {"OpenSSL/3.0.19", true},
      {"GnuTLS/3.7.9", false},
      {"NSS/3.87.1", false},
      {"LibreSSL/3.8.2", false},
      {"BoringSSL", false},
      {"wolfSSL/5.5.4", false},
      // Several libraries built in: the ones not in use are in parentheses.
      {"(OpenSSL/3.0.19) GnuTLS/3.7.9", false},
      {"GnuTLS/3.7.9 (OpenSSL/3.0.19)", false},
      {"(GnuTLS/3.7.9) OpenSSL/3.0.19", true},
      {"", false},
  };
  for (const Case& c : cases) {
    const curl::TlsBackend backend = curl::ReadTlsBackend(c.ssl_version);
    EXPECT_EQ(backend.openssl, c.openssl) << c.ssl_version;
    EXPECT_EQ(backend.name, c.ssl_version);
  }
  EXPECT_FALSE(curl::ReadTlsBackend(nullptr).openssl);
  EXPECT_EQ(curl::ReadTlsBackend(nullptr).name, "");
}

// Debian's libcurl4, the one the package depends on.
TEST(TlsBackend, TheLinkedLibcurlUsesOpenSsl) {
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  const curl::TlsBackend& backend = curl::CurlTlsBackend();
  EXPECT_TRUE(backend.openssl) << backend.name;
  EXPECT_TRUE(backend.name.starts_with("OpenSSL/")) << backend.name;
}

}  // namespace
}  // namespace orvika
