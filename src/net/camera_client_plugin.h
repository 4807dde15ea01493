#pragma once
// Loads the camera client's plugin (camera_client.h) and makes clients with
// its one exported function.

#include <filesystem>
#include <memory>
#include <string>

#include "net/camera_client.h"

namespace orvika {

inline constexpr char kCameraClientPluginName[] = "liborvika_camera_client.so";

// Where a program at exe finds the plugin: beside it (a build's bin
// folder), else in lib/orvika/plugins beside its folder
// (<prefix>/lib/orvika/plugins for <prefix>/bin/orvika, where the install
// rules put it).
std::filesystem::path CameraClientPluginFile(const std::filesystem::path& exe);

// A program run from elsewhere (a test) names the plugin before its first
// fetch; later calls change nothing once the plugin is loaded.
void UseCameraClientPlugin(std::filesystem::path file);

class CameraClientPlugin {
 public:
  // The process's plugin (the one UseCameraClientPlugin named, else the one
  // beside this executable), loaded by the first call on the thread that
  // makes it; any thread may call. Throws std::runtime_error saying what
  // could not be loaded (the plugin, or a library it needs, such as libcurl);
  // every later call throws the same.
  static const CameraClientPlugin& Process();

  // Loads file and finds its function; throws as Process() does. What was
  // loaded stays loaded for the process's life: libcurl's resolver threads
  // and OpenSSL's exit handlers may outlive any owner here.
  explicit CameraClientPlugin(const std::filesystem::path& file);
  CameraClientPlugin(const CameraClientPlugin&) = delete;
  CameraClientPlugin& operator=(const CameraClientPlugin&) = delete;

  // Throws std::runtime_error when libcurl cannot be set up.
  std::unique_ptr<CameraClient> Make(const ClientSetup& setup) const;

 private:
  MakeCameraClientFunction* make_ = nullptr;
};

}  // namespace orvika
