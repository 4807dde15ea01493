// Taking camera URLs apart: credentials, host and port as a client needs
// them, and the form that may be shown with the password hidden.

#include "core/camera_url.h"

#include <gtest/gtest.h>

namespace orvika {
namespace {

struct ParseCase {
  std::string url;
  std::string scheme, user, password;
  bool credentials;
  std::string host_port, host;
  int port;
};

TEST(CameraUrl, PartsAsAClientNeedsThem) {
  const ParseCase cases[] = {
      {"http://cam/snap.jpg", "http", "", "", false, "cam", "cam", 80},
      {"HTTPS://Cam.Local/snap.jpg", "https", "", "", false, "Cam.Local", "Cam.Local", 443},
      {"rtsp://admin:pw@10.0.0.9/live", "rtsp", "admin", "pw", true, "10.0.0.9", "10.0.0.9", 554},
      {"http://admin:p%40ss%3Aw%2F@cam:8080/x", "http", "admin", "p@ss:w/", true, "cam:8080", "cam",
       8080},
      // The last '@' ends the credentials.
      {"http://admin:p@ss@cam/x", "http", "admin", "p@ss", true, "cam", "cam", 80},
      {"http://us%65r@cam/x", "http", "user", "", true, "cam", "cam", 80},
      {"http://admin:@cam/x", "http", "admin", "", true, "cam", "cam", 80},
      {"https://u:p@[::1]:8443/x", "https", "u", "p", true, "[::1]:8443", "::1", 8443},
      {"u:p@192.168.1.5/snap.jpg", "http", "u", "p", true, "192.168.1.5", "192.168.1.5", 80},
      {"http:\\\\u:p@cam\\snap.jpg", "http", "u", "p", true, "cam", "cam", 80},
      {"http://cam/snap?a=b@c:d#x@y", "http", "", "", false, "cam", "cam", 80},
      {"http://cam?u=a@b", "http", "", "", false, "cam", "cam", 80},
      {"http://a:%zz@cam", "http", "a", "%zz", true, "cam", "cam", 80},
      {"http://cam:notaport/x", "http", "", "", false, "cam:notaport", "cam", 0},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.url);
    const CameraUrl got = ParseCameraUrl(c.url);
    EXPECT_EQ(got.scheme, c.scheme);
    EXPECT_EQ(got.user, c.user);
    EXPECT_EQ(got.password, c.password);
    EXPECT_EQ(got.has_credentials, c.credentials);
    EXPECT_EQ(got.host_port, c.host_port);
    EXPECT_EQ(got.host, c.host);
    EXPECT_EQ(got.port, c.port);
    EXPECT_EQ(HasPassword(c.url), !c.password.empty());
  }
}

TEST(CameraUrl, MaskHidesOnlyThePassword) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://admin:s3cret@cam:8080/snap.jpg?x=1#f", "http://admin:***@cam:8080/snap.jpg?x=1#f"},
      {"http://admin:p@ss@cam/x", "http://admin:***@cam/x"},
      {"https://admin:%41b@cam/x", "https://admin:***@cam/x"},
      {"rtsp://u:pw@cam/live", "rtsp://u:***@cam/live"},
      {"u:pw@cam/snap.jpg", "u:***@cam/snap.jpg"},
      {"HTTP:\\\\u:pw@cam\\x", "HTTP:\\\\u:***@cam\\x"},
      {"http://admin@cam/x", "http://admin@cam/x"},
      {"http://cam/snap?user=a:b@c", "http://cam/snap?user=a:b@c"},
      {"http://cam/", "http://cam/"},
      {"", ""},
  };
  for (const auto& [url, masked] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(MaskPassword(url), masked);
  }
}

}  // namespace
}  // namespace orvika
