// libcurl's options set with the value type each one reads: a value of
// another type does not compile (the static_asserts), and values of the
// right type reach the real library as it reads them.

#include "net/curl/curl_options.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "net/curl/curl_handles.h"

namespace orvika {
namespace {

template <CURLoption kOption, typename T>
concept Settable = requires(CURL* easy, T value) {
  curl::SetOption<kOption>(easy, value);
};
template <CURLMoption kOption, typename T>
concept MultiSettable = requires(CURLM* multi, T value) {
  curl::SetOption<kOption>(multi, value);
};
template <CURLSHoption kOption, typename T>
concept ShareSettable = requires(CURLSH* share, T value) {
  curl::SetOption<kOption>(share, value);
};
template <CURLINFO kInfo, typename T>
concept Gettable = requires(CURL* easy, T* out) {
  curl::GetInfo<kInfo>(easy, out);
};

size_t Write(char*, size_t, size_t, void*) {
  return 0;
}
int NotACallback(int) {
  return 0;
}

// long options: a long only; an int would be read as a long through "...".
static_assert(Settable<CURLOPT_TIMEOUT_MS, long>);
static_assert(!Settable<CURLOPT_TIMEOUT_MS, int>);
static_assert(!Settable<CURLOPT_TIMEOUT_MS, bool>);
static_assert(!Settable<CURLOPT_TIMEOUT_MS, const char*>);
static_assert(!Settable<CURLOPT_TIMEOUT_MS, std::nullptr_t>);
// curl_off_t options: a curl_off_t only.
static_assert(Settable<CURLOPT_MAXFILESIZE_LARGE, curl_off_t>);
static_assert(!Settable<CURLOPT_MAXFILESIZE_LARGE, int>);
static_assert(!Settable<CURLOPT_MAXFILESIZE_LARGE, unsigned>);
static_assert(!Settable<CURLOPT_MAXFILESIZE_LARGE, double>);
// Text, lists and data: object pointers or null; never a std::string, a
// number or a function.
static_assert(Settable<CURLOPT_URL, const char*>);
static_assert(Settable<CURLOPT_URL, std::nullptr_t>);
static_assert(Settable<CURLOPT_HTTPHEADER, curl_slist*>);
static_assert(Settable<CURLOPT_WRITEDATA, void*>);
static_assert(!Settable<CURLOPT_URL, std::string>);
static_assert(!Settable<CURLOPT_URL, long>);
static_assert(!Settable<CURLOPT_WRITEDATA, curl_write_callback>);
// Callbacks: exactly the type libcurl calls.
static_assert(Settable<CURLOPT_WRITEFUNCTION, curl_write_callback>);
static_assert(Settable<CURLOPT_WRITEFUNCTION, decltype(&Write)>);
static_assert(Settable<CURLOPT_WRITEFUNCTION, std::nullptr_t>);
static_assert(!Settable<CURLOPT_WRITEFUNCTION, decltype(&NotACallback)>);
static_assert(!Settable<CURLOPT_WRITEFUNCTION, void*>);
static_assert(!Settable<CURLOPT_SSL_CTX_FUNCTION, curl_write_callback>);
// A callback whose type is not listed takes nothing.
static_assert(!Settable<CURLOPT_READFUNCTION, curl_read_callback>);
// Multi and share handles, and the getter.
static_assert(MultiSettable<CURLMOPT_MAXCONNECTS, long>);
static_assert(!MultiSettable<CURLMOPT_MAXCONNECTS, int>);
static_assert(!MultiSettable<CURLMOPT_MAXCONNECTS, const char*>);
static_assert(ShareSettable<CURLSHOPT_SHARE, curl_lock_data>);
static_assert(!ShareSettable<CURLSHOPT_SHARE, int>);
static_assert(!ShareSettable<CURLSHOPT_SHARE, const char*>);
static_assert(!ShareSettable<CURLSHOPT_USERDATA, long>);
static_assert(Gettable<CURLINFO_RESPONSE_CODE, long>);
static_assert(!Gettable<CURLINFO_RESPONSE_CODE, int>);
static_assert(!Gettable<CURLINFO_RESPONSE_CODE, double>);
static_assert(Gettable<CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, curl_off_t>);
static_assert(!Gettable<CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, double>);
static_assert(Gettable<CURLINFO_EFFECTIVE_URL, char*>);
static_assert(!Gettable<CURLINFO_EFFECTIVE_URL, std::string>);

// What compiles is what the real library takes and reads back.
TEST(CurlOptions, TypedValuesReachTheLibraryAsItReadsThem) {
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  curl::Easy easy(curl_easy_init());
  ASSERT_TRUE(easy);
  EXPECT_EQ(curl::SetOption<CURLOPT_URL>(easy.get(), "http://127.0.0.1:1/a"), CURLE_OK);
  EXPECT_EQ(curl::SetOption<CURLOPT_TIMEOUT_MS>(easy.get(), 5L), CURLE_OK);
  EXPECT_EQ(curl::SetOption<CURLOPT_MAXFILESIZE_LARGE>(easy.get(), curl_off_t{1} << 40), CURLE_OK);
  EXPECT_EQ(curl::SetOption<CURLOPT_WRITEFUNCTION>(easy.get(), &Write), CURLE_OK);
  EXPECT_EQ(curl::SetOption<CURLOPT_WRITEFUNCTION>(easy.get(), nullptr), CURLE_OK);
  // libcurl checks a long's range: a value misread would not be refused so.
  EXPECT_EQ(curl::SetOption<CURLOPT_HTTP_VERSION>(easy.get(), -1L), CURLE_BAD_FUNCTION_ARGUMENT);
  char* url = nullptr;
  ASSERT_EQ(curl::GetInfo<CURLINFO_EFFECTIVE_URL>(easy.get(), &url), CURLE_OK);
  ASSERT_NE(url, nullptr);
  EXPECT_STREQ(url, "http://127.0.0.1:1/a");
  long code = -1;
  EXPECT_EQ(curl::GetInfo<CURLINFO_RESPONSE_CODE>(easy.get(), &code), CURLE_OK);
  EXPECT_EQ(code, 0);

  curl::Multi multi(curl_multi_init());
  ASSERT_TRUE(multi);
  EXPECT_EQ(curl::SetOption<CURLMOPT_MAXCONNECTS>(multi.get(), 1L), CURLM_OK);
  curl::Share share(curl_share_init());
  ASSERT_TRUE(share);
  EXPECT_EQ(curl::SetOption<CURLSHOPT_SHARE>(share.get(), CURL_LOCK_DATA_COOKIE), CURLSHE_OK);
  EXPECT_EQ(curl::SetOption<CURLSHOPT_SHARE>(share.get(), static_cast<curl_lock_data>(99)),
            CURLSHE_BAD_OPTION);
}

}  // namespace
}  // namespace orvika
