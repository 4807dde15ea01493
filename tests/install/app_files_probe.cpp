// Prints where the program at the given path keeps and finds its files, one
// "name=path" line each, so that the install test can check a real installed
// copy, as a user who cannot write to it; and whether the camera client
// plugin found there loads ("camera_client_loads=yes", else why not).

#include <cstdio>
#include <exception>
#include <filesystem>

#include "core/app_files.h"
#include "net/camera_client_plugin.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s EXECUTABLE\n", argv[0]);
    return 2;
  }
  const std::filesystem::path exe = argv[1];
  std::printf("ini=%s\n", orvika::UserFile(exe, ".ini").c_str());
  std::printf("lst=%s\n", orvika::UserFile(exe, ".lst").c_str());
  std::printf("lng=%s\n", orvika::DataFile(exe, ".lng").c_str());
  std::printf("pages=%s\n", orvika::DataDir(exe).c_str());
  const std::filesystem::path plugin = orvika::CameraClientPluginFile(exe);
  std::printf("camera_client=%s\n", plugin.c_str());
  try {
    const orvika::CameraClientPlugin loaded(plugin);
    std::printf("camera_client_loads=yes\n");
  } catch (const std::exception& e) {
    std::printf("camera_client_loads=%s\n", e.what());
  }
  return 0;
}
