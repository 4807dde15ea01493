// An RTSP camera for end-to-end runs of the real program: streams a test
// pattern at rtsp://127.0.0.1:<port>/cam (rtsps:// with a certificate),
// prints the port on the first line of stdout and runs until stdin closes.
//
//   orvika_fake_rtsp_server [--size WIDTHxHEIGHT] [--fps N] [--speed PIXELS_PER_FRAME]
//                           [--user NAME --password WORD [--auth basic|digest]]
//                           [--payload h264|jpeg|x-orvika] [--tls-pem CERT_AND_KEY_FILE]

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "fake_rtsp_camera.h"

int main(int argc, char** argv) {
  try {
    orvika::test::RtspCameraOptions options;
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      if (i + 1 >= argc)
        throw std::runtime_error("missing value after " + arg);
      const std::string value = argv[++i];
      if (arg == "--size") {
        if (std::sscanf(value.c_str(), "%dx%d", &options.width, &options.height) != 2)
          throw std::runtime_error("bad size " + value);
      } else if (arg == "--fps") {
        options.fps = std::stoi(value);
      } else if (arg == "--speed") {
        options.speed = std::stoi(value);
      } else if (arg == "--user") {
        options.user = value;
      } else if (arg == "--password") {
        options.password = value;
      } else if (arg == "--auth") {
        if (value != "basic" && value != "digest")
          throw std::runtime_error("bad authentication " + value);
        options.auth = value == "digest" ? orvika::test::RtspCameraOptions::Auth::kDigest
                                         : orvika::test::RtspCameraOptions::Auth::kBasic;
      } else if (arg == "--payload") {
        options.payload = value;
      } else if (arg == "--tls-pem") {
        std::ifstream in(value, std::ios::binary);
        if (!in)
          throw std::runtime_error("cannot read " + value);
        options.tls_pem.assign(std::istreambuf_iterator<char>(in), {});
      } else {
        throw std::runtime_error("unknown option " + arg);
      }
    }
    orvika::test::FakeRtspCamera camera(options);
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
