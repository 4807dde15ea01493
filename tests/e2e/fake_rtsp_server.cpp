// An RTSP camera for end-to-end runs of the real program: streams H.264 of a
// test pattern at rtsp://127.0.0.1:<port>/cam, prints the port on the first
// line of stdout and runs until stdin closes.
//
//   orvika_fake_rtsp_server [--size WIDTHxHEIGHT] [--fps N] [--speed PIXELS_PER_FRAME]
//                           [--user NAME --password WORD]

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>

#include "fake_rtsp_camera.h"

int main(int argc, char** argv) {
  try {
    int width = 320;
    int height = 240;
    int fps = 15;
    int speed = 0;
    std::string user;
    std::string password;
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      if (i + 1 >= argc)
        throw std::runtime_error("missing value after " + arg);
      const std::string value = argv[++i];
      if (arg == "--size") {
        if (std::sscanf(value.c_str(), "%dx%d", &width, &height) != 2)
          throw std::runtime_error("bad size " + value);
      } else if (arg == "--fps") {
        fps = std::stoi(value);
      } else if (arg == "--speed") {
        speed = std::stoi(value);
      } else if (arg == "--user") {
        user = value;
      } else if (arg == "--password") {
        password = value;
      } else {
        throw std::runtime_error("unknown option " + arg);
      }
    }
    orvika::test::FakeRtspCamera camera(width, height, user, password, 0, fps, speed);
    std::cout << camera.Port() << std::endl;
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "orvika_fake_rtsp_server: " << e.what() << '\n';
    return 2;
  }
}
