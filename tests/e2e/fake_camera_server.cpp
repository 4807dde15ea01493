// A network camera for end-to-end runs of the real program: serves one JPEG
// at one path on 127.0.0.1, prints its port on the first line of stdout and
// runs until stdin closes or SIGTERM/SIGINT arrives.
//
//   orvika_fake_camera_server [--path /snapshot.jpg]
//                             [--file picture.jpg | --pattern WIDTHxHEIGHT]
//                             [--auth digest|basic --user NAME --password WORD]
//                             [--tls self-signed]
//
// Without --file it serves the four-quadrant test pattern (320x240 unless
// --pattern says otherwise). --auth asks for the password; --tls speaks https
// with a key and certificate made at start.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_camera.h"
#include "stop_signals.h"
#include "test_jpeg.h"

namespace {

struct Options {
  std::string path = "/snapshot.jpg";
  std::string file;
  int width = 320;
  int height = 240;
  std::string auth;
  std::string user;
  std::string password;
  bool tls = false;
};

Options Parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc)
      throw std::invalid_argument("missing value after " + arg);
    const std::string value = argv[++i];
    if (arg == "--path") {
      options.path = value;
    } else if (arg == "--file") {
      options.file = value;
    } else if (arg == "--pattern") {
      if (std::sscanf(value.c_str(), "%dx%d", &options.width, &options.height) != 2 ||
          options.width <= 0 || options.height <= 0)
        throw std::invalid_argument("--pattern wants WIDTHxHEIGHT, got " + value);
    } else if (arg == "--auth") {
      if (value != "digest" && value != "basic")
        throw std::invalid_argument("--auth wants digest or basic, got " + value);
      options.auth = value;
    } else if (arg == "--user") {
      options.user = value;
    } else if (arg == "--password") {
      options.password = value;
    } else if (arg == "--tls") {
      if (value != "self-signed")
        throw std::invalid_argument("--tls wants self-signed, got " + value);
      options.tls = true;
    } else {
      throw std::invalid_argument("unknown option " + arg);
    }
  }
  return options;
}

std::vector<uint8_t> ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot open " + name);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options options = Parse(argc, argv);
    // Before any thread of the camera starts.
    const orvika::test::StopSignals stop;

    std::vector<uint8_t> jpeg = options.file.empty()
                                    ? orvika::test::MakeTestJpeg(options.width, options.height)
                                    : ReadFile(options.file);
    std::optional<orvika::test::FakeCamera> camera_storage;
    if (options.tls)
      camera_storage.emplace(0, orvika::test::SelfSignedIdentity());
    else
      camera_storage.emplace(0);
    orvika::test::FakeCamera& camera = *camera_storage;
    if (!options.auth.empty()) {
      orvika::test::CameraAuth auth;
      auth.scheme = options.auth == "digest" ? orvika::test::CameraAuth::Scheme::Digest
                                             : orvika::test::CameraAuth::Scheme::Basic;
      auth.user = options.user;
      auth.password = options.password;
      camera.RequireAuth(std::move(auth));
    }
    camera.SetReply(options.path, orvika::test::CameraReply::Jpeg(std::move(jpeg)));
    std::cout << camera.Port() << std::endl;

    stop.Wait();
    camera.Stop();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "orvika_fake_camera_server: " << e.what() << '\n';
    return 2;
  }
}
