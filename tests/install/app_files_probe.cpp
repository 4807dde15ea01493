// Prints where the program at the given path keeps and finds its files, one
// "name=path" line each, so that the install test can check a real installed
// copy, as a user who cannot write to it.

#include <cstdio>
#include <filesystem>

#include "core/app_files.h"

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
  return 0;
}
