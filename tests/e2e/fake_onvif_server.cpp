// A fake ONVIF camera for end-to-end runs of the real program: answers
// WS-Discovery probes and serves the device and media services on
// 127.0.0.1, prints "device=<device service URL>" on stdout once ready and
// runs until stdin closes or SIGTERM/SIGINT arrives.
//
//   fake_onvif_server [--user NAME] [--password WORD] [--name NAME]
//                     [--hardware MODEL] [--clock-offset SECONDS]
//                     [--interface 127.0.0.1] [--no-discovery] [--http-digest]
//                     [--profile token,name,WxH,ENCODING,stream_uri[,snapshot_uri]]...
//
// A profile's fields are split at the first five commas, so only the
// snapshot address may hold commas of its own.

#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/named_thread.h"
#include "fake_onvif_camera.h"
#include "stop_signals.h"

namespace {

using orvika::test::FakeOnvifOptions;
using orvika::test::FakeOnvifProfile;

long Integer(const std::string& text, const std::string& what) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size())
    throw std::invalid_argument(what + " wants a whole number, got " + text);
  return value;
}

FakeOnvifProfile ParseProfile(const std::string& text) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (fields.size() < 5) {
    const size_t comma = text.find(',', start);
    if (comma == std::string::npos)
      break;
    fields.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  fields.push_back(text.substr(start));
  if (fields.size() < 5)
    throw std::invalid_argument(
        "--profile wants token,name,WxH,ENCODING,stream_uri[,snapshot_uri]");
  FakeOnvifProfile p;
  p.token = fields[0];
  p.name = fields[1];
  const size_t x = fields[2].find('x');
  if (x == std::string::npos)
    throw std::invalid_argument("--profile size wants WxH, got " + fields[2]);
  p.width = static_cast<int>(Integer(fields[2].substr(0, x), "--profile width"));
  p.height = static_cast<int>(Integer(fields[2].substr(x + 1), "--profile height"));
  if (p.token.empty() || p.width <= 0 || p.height <= 0)
    throw std::invalid_argument("--profile wants a token and a positive size");
  p.encoding = fields[3];
  p.stream_uri = fields[4];
  if (fields.size() > 5)
    p.snapshot_uri = fields[5];
  return p;
}

FakeOnvifOptions Parse(int argc, char** argv) {
  FakeOnvifOptions o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--no-discovery") {
      o.discoverable = false;
      continue;
    }
    if (arg == "--http-digest") {
      o.http_digest = true;
      continue;
    }
    if (i + 1 >= argc)
      throw std::invalid_argument("missing value after " + arg);
    const std::string value = argv[++i];
    if (arg == "--user") {
      o.user = value;
    } else if (arg == "--password") {
      o.password = value;
    } else if (arg == "--name") {
      o.name = value;
    } else if (arg == "--hardware") {
      o.hardware = value;
    } else if (arg == "--clock-offset") {
      o.clock_offset = std::chrono::seconds(Integer(value, "--clock-offset"));
    } else if (arg == "--interface") {
      o.interface_address = value;
    } else if (arg == "--profile") {
      o.profiles.push_back(ParseProfile(value));
    } else {
      throw std::invalid_argument("unknown option " + arg);
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    orvika::LabelThisThread("main");
    FakeOnvifOptions options = Parse(argc, argv);
    // Before any thread of the camera starts.
    const orvika::test::StopSignals stop;

    {
      orvika::test::FakeOnvifCamera camera(std::move(options));
      std::cout << "device=" << camera.DeviceServiceUrl() << std::endl;
      stop.Wait();
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "fake_onvif_server: " << e.what() << '\n';
    return 2;
  }
}
