#pragma once
// libcurl's variadic setters and its getter, typed. libcurl reads each value
// through "..." as the type the option's number says (long, curl_off_t, an
// object or function pointer, a blob); a value of another type is read wrong
// without a word. Here the option is a template argument and the value must
// be of its type, or the call does not compile: an int where a long or a
// curl_off_t is read, a std::string, data where a callback is read.

#include <curl/curl.h>

#include <cstddef>
#include <type_traits>

namespace orvika::curl {

// The kind of value an option takes: its number rounded down to ten
// thousands (CURLOPTTYPE_*; CURLMOPT_* numbers follow the same rule).
constexpr long OptionKind(long option) {
  return option / 10000 * 10000;
}

template <typename T>
inline constexpr bool kIsFunctionPointer =
    std::is_pointer_v<T>&& std::is_function_v<std::remove_pointer_t<T>>;
template <typename T>
inline constexpr bool kIsObjectPointer = std::is_pointer_v<T> && !kIsFunctionPointer<T>;

// The callback type of each function option in use, keyed by the option
// itself (an easy option and a multi one may share a number); an option
// missing here takes no value until its type is added.
template <auto kOption>
struct Callback {};
template <>
struct Callback<CURLOPT_WRITEFUNCTION> {
  using Type = curl_write_callback;
};
template <>
struct Callback<CURLOPT_HEADERFUNCTION> {
  using Type = curl_write_callback;
};
template <>
struct Callback<CURLOPT_SSL_CTX_FUNCTION> {
  using Type = curl_ssl_ctx_callback;
};

template <auto kOption>
concept KnownCallback = requires {
  typename Callback<kOption>::Type;
};

// Whether an option numbered kOption takes a T as it is: a long option
// exactly a long, a large one exactly a curl_off_t, an object option any
// object pointer (strings, lists, handles and callbacks' data alike), a
// function option exactly its callback's type, a blob option a curl_blob
// pointer; null for any pointer option.
template <auto kOption, typename T>
constexpr bool Takes() {
  constexpr long kind = OptionKind(kOption);
  if constexpr (kind == CURLOPTTYPE_LONG)
    return std::is_same_v<T, long>;
  else if constexpr (kind == CURLOPTTYPE_OFF_T)
    return std::is_same_v<T, curl_off_t>;
  else if constexpr (std::is_null_pointer_v<T>)
    return kind == CURLOPTTYPE_OBJECTPOINT || kind == CURLOPTTYPE_BLOB ||
           (kind == CURLOPTTYPE_FUNCTIONPOINT && KnownCallback<kOption>);
  else if constexpr (kind == CURLOPTTYPE_OBJECTPOINT)
    return kIsObjectPointer<T>;
  else if constexpr (kind == CURLOPTTYPE_FUNCTIONPOINT) {
    if constexpr (KnownCallback<kOption>)
      return std::is_same_v<T, typename Callback<kOption>::Type>;
    else
      return false;
  } else if constexpr (kind == CURLOPTTYPE_BLOB)
    return std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, curl_blob> &&
           std::is_pointer_v<T>;
  else
    return false;
}

// The value as libcurl reads it: null as a pointer of the option's kind.
template <auto kOption, typename T>
auto Passed(T value) {
  if constexpr (!std::is_null_pointer_v<T>)
    return value;
  else if constexpr (OptionKind(kOption) == CURLOPTTYPE_FUNCTIONPOINT)
    return typename Callback<kOption>::Type{nullptr};
  else
    return static_cast<void*>(nullptr);
}

template <CURLoption kOption, typename T>
requires(Takes<kOption, T>()) CURLcode SetOption(CURL* easy, T value) {
  return curl_easy_setopt(easy, kOption, Passed<kOption>(value));
}

template <CURLMoption kOption, typename T>
requires(Takes<kOption, T>()) CURLMcode SetOption(CURLM* multi, T value) {
  return curl_multi_setopt(multi, kOption, Passed<kOption>(value));
}

// Share options have numbers of their own: what is shared, the lock
// callbacks and their data.
template <CURLSHoption kOption, typename T>
constexpr bool SharedTakes() {
  if constexpr (kOption == CURLSHOPT_SHARE || kOption == CURLSHOPT_UNSHARE)
    return std::is_same_v<T, curl_lock_data>;
  else if constexpr (kOption == CURLSHOPT_LOCKFUNC)
    return std::is_same_v<T, curl_lock_function>;
  else if constexpr (kOption == CURLSHOPT_UNLOCKFUNC)
    return std::is_same_v<T, curl_unlock_function>;
  else if constexpr (kOption == CURLSHOPT_USERDATA)
    return kIsObjectPointer<T>;
  else
    return false;
}

template <CURLSHoption kOption, typename T>
requires(SharedTakes<kOption, T>()) CURLSHcode SetOption(CURLSH* share, T value) {
  // libcurl reads the kind of data shared as an int.
  if constexpr (std::is_enum_v<T>)
    return curl_share_setopt(share, kOption, static_cast<int>(value));
  else
    return curl_share_setopt(share, kOption, value);
}

// Whether *out of type T holds what kInfo reports: the type its type bits
// name (CURLINFO_PTR, also CURLINFO_SLIST: some object pointer).
template <CURLINFO kInfo, typename T>
constexpr bool InfoFits() {
  switch (kInfo & CURLINFO_TYPEMASK) {
    case CURLINFO_STRING:
      return std::is_same_v<T, char*> || std::is_same_v<T, const char*>;
    case CURLINFO_LONG:
      return std::is_same_v<T, long>;
    case CURLINFO_DOUBLE:
      return std::is_same_v<T, double>;
    case CURLINFO_PTR:
      return kIsObjectPointer<T>;
    case CURLINFO_SOCKET:
      return std::is_same_v<T, curl_socket_t>;
    case CURLINFO_OFF_T:
      return std::is_same_v<T, curl_off_t>;
    default:
      return false;
  }
}

template <CURLINFO kInfo, typename T>
requires(InfoFits<kInfo, T>()) CURLcode GetInfo(CURL* easy, T* out) {
  return curl_easy_getinfo(easy, kInfo, out);
}

}  // namespace orvika::curl
