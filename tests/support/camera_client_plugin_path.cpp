// Linked into the test programs that fetch: they live outside the program's
// folder, so they name the camera client plugin the build made
// (ORVIKA_CAMERA_CLIENT_PLUGIN, set by the build) before any fetch.

#include "net/camera_client_plugin.h"

namespace orvika::test {
namespace {

[[maybe_unused]] const bool kPluginNamed = [] {
  UseCameraClientPlugin(ORVIKA_CAMERA_CLIENT_PLUGIN);
  return true;
}();

}  // namespace
}  // namespace orvika::test
