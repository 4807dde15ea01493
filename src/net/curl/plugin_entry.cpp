// The plugin's one exported function (net/camera_client.h).

#include <curl/curl.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "net/camera_client.h"
#include "net/curl/curl_camera_client.h"
#include "net/curl/tls_backend.h"

namespace orvika {
namespace {

// libcurl's one-time set-up, on the thread of the process's first fetch (a
// function-local static: once, even when threads race here). Never undone:
// the plugin stays loaded for the process's life.
void StartLibcurl() {
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (rc != CURLE_OK)
    throw std::runtime_error(std::string("libcurl initialisation failed: ") +
                             curl_easy_strerror(rc));
  // Read once libcurl has chosen its TLS library.
  (void)curl::CurlTlsBackend();
}

}  // namespace
}  // namespace orvika

extern "C" __attribute__((visibility("default"))) void orvika_make_camera_client(
    const orvika::ClientSetup& setup, std::unique_ptr<orvika::CameraClient>& made) {
  orvika::StartLibcurl();
  made = std::make_unique<orvika::CurlCameraClient>(setup);
}

// The loader finds the function by this name, with this type.
static_assert(
    std::is_same_v<decltype(orvika_make_camera_client), orvika::MakeCameraClientFunction>);
static_assert(std::string_view(orvika::kMakeCameraClientSymbol) == "orvika_make_camera_client");
