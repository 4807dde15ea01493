#include "net/camera_client_plugin.h"

#include <dlfcn.h>

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace orvika {
namespace {

namespace fs = std::filesystem;

bool IsFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// What the dynamic loader says went wrong, as "<file> could not be loaded:
// <reason>", naming the library that failed: the plugin itself, or one it
// needs (the loader's text starts with that library's name).
std::string LoadError(const fs::path& plugin) {
  const char* text = dlerror();
  const std::string_view said = text ? text : "unknown error";
  const size_t colon = said.find(": ");
  if (colon == std::string_view::npos)
    return plugin.string() + " could not be loaded: " + std::string(said);
  std::string error = std::string(said.substr(0, colon)) + " could not be loaded: ";
  error += said.substr(colon + 2);
  if (said.substr(0, colon) != plugin.string())
    error += " (needed by " + plugin.string() + ")";
  return error;
}

struct Chosen {
  std::mutex mutex;
  std::optional<fs::path> file;
};

Chosen& ChosenFile() {
  static Chosen chosen;
  return chosen;
}

fs::path ProcessPluginFile() {
  Chosen& chosen = ChosenFile();
  std::lock_guard lock(chosen.mutex);
  if (chosen.file)
    return *chosen.file;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec)
    throw std::runtime_error(
        "the camera client cannot be found: this program's own path is unknown");
  return CameraClientPluginFile(exe);
}

// The process's plugin, or why there is none.
struct Loaded {
  Loaded() {
    try {
      plugin.emplace(ProcessPluginFile());
    } catch (const std::exception& e) {
      error = e.what();
    }
  }

  std::optional<CameraClientPlugin> plugin;
  std::string error;
};

}  // namespace

fs::path CameraClientPluginFile(const fs::path& exe) {
  const fs::path dir = exe.parent_path();
  const fs::path beside = dir / kCameraClientPluginName;
  if (IsFile(beside))
    return beside;
  return dir.parent_path() / "lib" / "orvika" / "plugins" / kCameraClientPluginName;
}

void UseCameraClientPlugin(fs::path file) {
  Chosen& chosen = ChosenFile();
  std::lock_guard lock(chosen.mutex);
  chosen.file = std::move(file);
}

CameraClientPlugin::CameraClientPlugin(const fs::path& file) {
  // Local: libcurl's and OpenSSL's symbols stay out of the way of everything
  // loaded later. Never closed (see the header).
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle)
    throw std::runtime_error(LoadError(file));
  dlerror();
  void* symbol = dlsym(handle, kMakeCameraClientSymbol);
  if (!symbol) {
    const char* text = dlerror();
    throw std::runtime_error(file.string() + " has no " + kMakeCameraClientSymbol + ": " +
                             (text ? text : "unknown error"));
  }
  make_ = reinterpret_cast<MakeCameraClientFunction*>(symbol);
}

std::unique_ptr<CameraClient> CameraClientPlugin::Make(const ClientSetup& setup) const {
  std::unique_ptr<CameraClient> made;
  make_(setup, made);
  if (!made)
    throw std::runtime_error("the camera client plugin made no client");
  return made;
}

const CameraClientPlugin& CameraClientPlugin::Process() {
  // A function-local static: loaded once even when threads race here.
  static const Loaded process;
  if (!process.plugin)
    throw std::runtime_error(process.error);
  return *process.plugin;
}

}  // namespace orvika
