#pragma once
// libcurl, and the few OpenSSL functions the https cameras' keys need, looked
// up with dlopen at the first fetch instead of linked: libcurl brings a score
// of libraries (TLS, HTTP/2, IDN, LDAP, Kerberos...) whose loading and
// relocation every start would pay, though a panel showing a webcam never
// fetches. <curl/curl.h> and OpenSSL's headers give only types and constants.

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>
#include <type_traits>

namespace orvika::curl {

// The shared libraries, by the names the dynamic loader finds them by.
struct Files {
  std::string curl = "libcurl.so.4";
  // libcurl's own TLS libraries: already mapped once libcurl is.
  std::string ssl = "libssl.so.3";
  std::string crypto = "libcrypto.so.3";
};

// A table of the functions, each member named after its function.
class Library {
 public:
  // The process's copy of the default Files, loaded and initialised
  // (curl_global_init) by the first call, on the thread that makes it; any
  // thread may call. Throws std::runtime_error naming the library that could
  // not be loaded, or the function it lacks; every later call throws the same.
  static const Library& Get();

  // Loads files and looks up every function, without initialising libcurl;
  // throws as Get() does. What was loaded stays loaded for the process's life.
  explicit Library(const Files& files);
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // libcurl
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_free) free = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_multi_strerror) multi_strerror = nullptr;
  decltype(&::curl_share_init) share_init = nullptr;
  decltype(&::curl_share_cleanup) share_cleanup = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_strerror) url_strerror = nullptr;

  // OpenSSL, as libcurl uses it
  decltype(&::SHA256) SHA256 = nullptr;
  decltype(&::EVP_EncodeBlock) EVP_EncodeBlock = nullptr;
  decltype(&::SSL_CTX_set_cert_verify_callback) SSL_CTX_set_cert_verify_callback = nullptr;
  decltype(&::X509_verify_cert) X509_verify_cert = nullptr;
  decltype(&::X509_get_X509_PUBKEY) X509_get_X509_PUBKEY = nullptr;
  decltype(&::i2d_X509_PUBKEY) i2d_X509_PUBKEY = nullptr;
  decltype(&::X509_STORE_CTX_get0_cert) X509_STORE_CTX_get0_cert = nullptr;

  // libcurl's variadic functions read the value as the type the option's
  // number range says (long, object or function pointer, curl_off_t, blob);
  // a value of another kind is refused rather than passed on misread.
  template <typename T>
  CURLcode easy_setopt(CURL* easy, CURLoption option, T value) const {
    return Forward(easy_setopt_, easy, option, value, CURLE_BAD_FUNCTION_ARGUMENT);
  }
  template <typename T>
  CURLMcode multi_setopt(CURLM* multi, CURLMoption option, T value) const {
    return Forward(multi_setopt_, multi, option, value, CURLM_BAD_FUNCTION_ARGUMENT);
  }
  // The kind of data shared, or a lock function, or its user data.
  template <typename T>
  CURLSHcode share_setopt(CURLSH* share, CURLSHoption option, T value) const;
  // *out must be of the type the CURLINFO's type bits name.
  template <typename T>
  CURLcode easy_getinfo(CURL* easy, CURLINFO info, T* out) const;

 private:
  template <typename Code, typename Handle, typename Option, typename T>
  static Code Forward(Code (*fn)(Handle*, Option, ...), Handle* handle, Option option, T value,
                      Code refused);

  decltype(&::curl_easy_setopt) easy_setopt_ = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo_ = nullptr;
  decltype(&::curl_multi_setopt) multi_setopt_ = nullptr;
  decltype(&::curl_share_setopt) share_setopt_ = nullptr;
};

template <typename T>
inline constexpr bool kIsFunctionPointer =
    std::is_pointer_v<T>&& std::is_function_v<std::remove_pointer_t<T>>;

template <typename Code, typename Handle, typename Option, typename T>
Code Library::Forward(Code (*fn)(Handle*, Option, ...), Handle* handle, Option option, T value,
                      Code refused) {
  // CURLOPTTYPE_* is the option's number rounded down to ten thousands.
  const int type = static_cast<int>(option) / 10000 * 10000;
  if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
    if (type == CURLOPTTYPE_LONG)
      return fn(handle, option, static_cast<long>(value));
    if (type == CURLOPTTYPE_OFF_T)
      return fn(handle, option, static_cast<curl_off_t>(value));
  } else if constexpr (std::is_null_pointer_v<T>) {
    if (type == CURLOPTTYPE_OBJECTPOINT || type == CURLOPTTYPE_FUNCTIONPOINT)
      return fn(handle, option, static_cast<void*>(nullptr));
  } else if constexpr (kIsFunctionPointer<T>) {
    if (type == CURLOPTTYPE_FUNCTIONPOINT)
      return fn(handle, option, value);
  } else if constexpr (std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, curl_blob>) {
    if (type == CURLOPTTYPE_BLOB)
      return fn(handle, option, value);
  } else if constexpr (std::is_pointer_v<T>) {
    // Strings, lists, the error buffer and callbacks' data alike.
    if (type == CURLOPTTYPE_OBJECTPOINT)
      return fn(handle, option, value);
  }
  return refused;
}

template <typename T>
CURLSHcode Library::share_setopt(CURLSH* share, CURLSHoption option, T value) const {
  switch (option) {
    case CURLSHOPT_SHARE:
    case CURLSHOPT_UNSHARE:
      if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
        return share_setopt_(share, option, static_cast<int>(value));
      break;
    case CURLSHOPT_LOCKFUNC:
    case CURLSHOPT_UNLOCKFUNC:
      if constexpr (std::is_null_pointer_v<T>)
        return share_setopt_(share, option, static_cast<void*>(nullptr));
      else if constexpr (kIsFunctionPointer<T>)
        return share_setopt_(share, option, value);
      break;
    case CURLSHOPT_USERDATA:
      if constexpr (std::is_null_pointer_v<T>)
        return share_setopt_(share, option, static_cast<void*>(nullptr));
      else if constexpr (std::is_pointer_v<T> && !kIsFunctionPointer<T>)
        return share_setopt_(share, option, value);
      break;
    default:
      break;
  }
  return CURLSHE_BAD_OPTION;
}

template <typename T>
CURLcode Library::easy_getinfo(CURL* easy, CURLINFO info, T* out) const {
  bool fits = false;
  switch (info & CURLINFO_TYPEMASK) {
    case CURLINFO_STRING:
      fits = std::is_same_v<T, char*> || std::is_same_v<T, const char*>;
      break;
    case CURLINFO_LONG:
      fits = std::is_same_v<T, long>;
      break;
    case CURLINFO_DOUBLE:
      fits = std::is_same_v<T, double>;
      break;
    case CURLINFO_PTR:  // also CURLINFO_SLIST
      fits = std::is_pointer_v<T>;
      break;
    case CURLINFO_SOCKET:
      fits = std::is_same_v<T, curl_socket_t>;
      break;
    case CURLINFO_OFF_T:
      fits = std::is_same_v<T, curl_off_t>;
      break;
    default:
      break;
  }
  return fits ? easy_getinfo_(easy, info, out) : CURLE_BAD_FUNCTION_ARGUMENT;
}

}  // namespace orvika::curl
