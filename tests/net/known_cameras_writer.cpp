// Records cameras in a known_cameras file, as another copy of the program
// would: known_cameras_writer <file> <pin> <host:port>... With --wait it
// first reads one byte from stdin, so that a test can start several at once.
// Exits 0 when every camera was recorded.

#include <unistd.h>

#include <cstring>

#include "core/known_cameras.h"

int main(int argc, char** argv) {
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--wait") == 0) {
    char go;
    if (::read(0, &go, 1) != 1)
      return 2;
    ++first;
  }
  if (argc < first + 3)
    return 2;
  orvika::KnownCameras known(argv[first]);
  for (int i = first + 2; i < argc; ++i) {
    if (!known.Record(argv[i], argv[first + 1]))
      return 1;
  }
  return 0;
}
