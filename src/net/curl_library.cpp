/*
 * Fills a table of function pointers from libcurl, libssl and libcrypto at run time and keeps one
 * process-wide copy of it. Library::Get() builds that copy on its first call: the constructor
 * opens the three libraries in order and looks up each function, and only then is libcurl's global
 * initialisation run through the new table. A failure at either stage is stored as text, which
 * Get() throws on that call and on later ones.
 */
#include "net/curl_library.h"

#include <dlfcn.h>

#include <memory>
#include <optional>
#include <stdexcept>

namespace orvika::curl {
namespace {

// Closes a library only while the Library constructor can still fail; once every lookup has
// succeeded the handles are released and this no longer runs.
struct Unload {
  void operator()(void* handle) const { dlclose(handle); }
};
using Handle = std::unique_ptr<void, Unload>;

// dlerror() returns null when no error is pending, and a std::string must not be built from null.
// Reading the message also clears it, so call this once per failure.
std::string LoaderError() {
  const char* text = dlerror();
  return text ? text : "unknown error";
}

// RTLD_NOW resolves the library's undefined symbols here, so a missing dependency is reported as a
// load failure instead of surfacing at some later call.
Handle Open(const std::string& file) {
  // Local: libcurl's symbols stay out of the way of everything loaded later.
  Handle handle(dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!handle)
    throw std::runtime_error(file + " could not be loaded: " + LoaderError());
  return handle;
}

// F is deduced from the member, whose type comes from the header's declaration; dlsym itself
// checks no signature, so name and member must belong together.
template <typename F>
void Find(const Handle& handle, const std::string& file, const char* name, F& fn) {
  // Drops any older pending message, so that the text thrown below belongs to this lookup.
  dlerror();
  void* symbol = dlsym(handle.get(), name);
  if (!symbol)
    throw std::runtime_error(file + " has no " + name + ": " + LoaderError());
  fn = reinterpret_cast<F>(symbol);
}

// The process's copy, or why there is none.
struct Process {
  // Catches instead of throwing: a function-local static whose constructor throws is constructed
  // again on the next call, which would repeat the loading.
  Process() {
    try {
      library.emplace(Files{});
    } catch (const std::exception& e) {
      error = e.what();
      return;
    }
    const CURLcode rc = library->global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) {
      // The message is fetched through the table, so this has to come before the reset.
      error = std::string("libcurl initialisation failed: ") + library->easy_strerror(rc);
      library.reset();
    }
  }

  std::optional<Library> library;
  std::string error;
};

}  // namespace

// If a lookup throws, say for a function libcrypto lacks, unwinding closes all the handles opened
// so far.
Library::Library(const Files& files) {
  Handle curl = Open(files.curl);
#define ORVIKA_FIND(member, name) Find(curl, files.curl, name, member)
  ORVIKA_FIND(global_init, "curl_global_init");
  ORVIKA_FIND(free, "curl_free");
  ORVIKA_FIND(easy_init, "curl_easy_init");
  ORVIKA_FIND(easy_cleanup, "curl_easy_cleanup");
  ORVIKA_FIND(easy_setopt_, "curl_easy_setopt");
  ORVIKA_FIND(easy_getinfo_, "curl_easy_getinfo");
  ORVIKA_FIND(easy_strerror, "curl_easy_strerror");
  ORVIKA_FIND(multi_init, "curl_multi_init");
  ORVIKA_FIND(multi_cleanup, "curl_multi_cleanup");
  ORVIKA_FIND(multi_setopt_, "curl_multi_setopt");
  ORVIKA_FIND(multi_add_handle, "curl_multi_add_handle");
  ORVIKA_FIND(multi_remove_handle, "curl_multi_remove_handle");
  ORVIKA_FIND(multi_perform, "curl_multi_perform");
  ORVIKA_FIND(multi_poll, "curl_multi_poll");
  ORVIKA_FIND(multi_info_read, "curl_multi_info_read");
  ORVIKA_FIND(multi_strerror, "curl_multi_strerror");
  ORVIKA_FIND(share_init, "curl_share_init");
  ORVIKA_FIND(share_cleanup, "curl_share_cleanup");
  ORVIKA_FIND(share_setopt_, "curl_share_setopt");
  ORVIKA_FIND(slist_append, "curl_slist_append");
  ORVIKA_FIND(slist_free_all, "curl_slist_free_all");
  ORVIKA_FIND(url, "curl_url");
  ORVIKA_FIND(url_cleanup, "curl_url_cleanup");
  ORVIKA_FIND(url_get, "curl_url_get");
  ORVIKA_FIND(url_set, "curl_url_set");
  ORVIKA_FIND(url_strerror, "curl_url_strerror");
#undef ORVIKA_FIND

  // libcurl mapped its TLS libraries already; these find those very copies.
  Handle ssl = Open(files.ssl);
  Handle crypto = Open(files.crypto);
  Find(ssl, files.ssl, "SSL_CTX_set_cert_verify_callback", SSL_CTX_set_cert_verify_callback);
  Find(crypto, files.crypto, "SHA256", SHA256);
  Find(crypto, files.crypto, "EVP_EncodeBlock", EVP_EncodeBlock);
  Find(crypto, files.crypto, "X509_verify_cert", X509_verify_cert);
  Find(crypto, files.crypto, "X509_get_X509_PUBKEY", X509_get_X509_PUBKEY);
  Find(crypto, files.crypto, "i2d_X509_PUBKEY", i2d_X509_PUBKEY);
  Find(crypto, files.crypto, "X509_STORE_CTX_get0_cert", X509_STORE_CTX_get0_cert);

  // Never unloaded: libcurl's resolver threads and OpenSSL's exit handlers
  // may outlive any owner here.
  (void)curl.release();
  (void)ssl.release();
  (void)crypto.release();
}

const Library& Library::Get() {
  // A function-local static: loaded once even when threads race here.
  static const Process process;
  if (!process.library)
    throw std::runtime_error(process.error);
  return *process.library;
}

}  // namespace orvika::curl
