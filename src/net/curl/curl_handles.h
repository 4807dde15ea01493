#pragma once
// Owning wrappers for libcurl's handles, so every exit path frees them.

#include <curl/curl.h>

#include <memory>

namespace orvika::curl {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct UrlDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
struct ShareDeleter {
  void operator()(CURLSH* h) const { curl_share_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct TextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;
using Share = std::unique_ptr<CURLSH, ShareDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
// A string libcurl made (curl_url_get).
using Text = std::unique_ptr<char, TextDeleter>;

// Keeps an easy handle inside a multi handle for one transfer.
class MultiMember {
 public:
  MultiMember(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
    added_ = curl_multi_add_handle(multi_, easy_) == CURLM_OK;
  }
  ~MultiMember() {
    if (added_)
      curl_multi_remove_handle(multi_, easy_);
  }
  MultiMember(const MultiMember&) = delete;
  MultiMember& operator=(const MultiMember&) = delete;
  bool Added() const { return added_; }

 private:
  CURLM* multi_;
  CURL* easy_;
  bool added_;
};

}  // namespace orvika::curl
