#pragma once
// Owning wrappers for libcurl's handles, so every exit path frees them.
// A handle exists only once the library is loaded, so freeing one never
// loads it.

#include <memory>

#include "net/curl_library.h"

namespace orvika::curl {

struct EasyDeleter {
  void operator()(CURL* h) const { Library::Get().easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { Library::Get().multi_cleanup(h); }
};
struct UrlDeleter {
  void operator()(CURLU* h) const { Library::Get().url_cleanup(h); }
};
struct ShareDeleter {
  void operator()(CURLSH* h) const { Library::Get().share_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { Library::Get().slist_free_all(l); }
};

using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;
using Share = std::unique_ptr<CURLSH, ShareDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Keeps an easy handle inside a multi handle for one transfer.
class MultiMember {
 public:
  MultiMember(const Library& api, CURLM* multi, CURL* easy)
      : api_(api), multi_(multi), easy_(easy) {
    added_ = api_.multi_add_handle(multi_, easy_) == CURLM_OK;
  }
  ~MultiMember() {
    if (added_)
      api_.multi_remove_handle(multi_, easy_);
  }
  MultiMember(const MultiMember&) = delete;
  MultiMember& operator=(const MultiMember&) = delete;
  bool Added() const { return added_; }

 private:
  const Library& api_;
  CURLM* multi_;
  CURL* easy_;
  bool added_;
};

}  // namespace orvika::curl
