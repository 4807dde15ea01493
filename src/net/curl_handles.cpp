#include "net/curl_handles.h"

#include <stdexcept>

namespace orvika::curl {

void EnsureGlobalInit() {
  // A function-local static runs once even when threads race here.
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK) {
    throw std::runtime_error(std::string("libcurl initialisation failed: ") +
                             curl_easy_strerror(rc));
  }
}

}  // namespace orvika::curl
