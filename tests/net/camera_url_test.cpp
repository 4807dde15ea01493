// Taking camera URLs apart: credentials, host and port as a client needs
// them, the form that may be shown with the password hidden, and passwords
// typed as they are, unencoded.

#include "core/camera_url.h"

#include <gtest/gtest.h>

#include "net/request_url.h"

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
      {"http://a:%zz@cam", "http", "a", "%zz", true, "cam", "cam", 80},
      {"http://cam:notaport/x", "http", "", "", false, "cam:notaport", "cam", 0},
      // Passwords typed as they are: a '#' or '?' before the last '@' of the
      // authority belongs to the password.
      {"http://admin:Pa#2024@cam/snap.jpg", "http", "admin", "Pa#2024", true, "cam", "cam", 80},
      {"http://admin:wh?t@cam:81/snap.jpg", "http", "admin", "wh?t", true, "cam:81", "cam", 81},
      {"http://admin:#?@%:@cam", "http", "admin", "#?@%:", true, "cam", "cam", 80},
      {"http://admin:50%@cam/x", "http", "admin", "50%", true, "cam", "cam", 80},
      {"http://admin:p%40ss@cam/x", "http", "admin", "p@ss", true, "cam", "cam", 80},
      {"http://admin:a%4@cam/x", "http", "admin", "a%4", true, "cam", "cam", 80},
      {"admin:Pa#2024@cam/snap.jpg", "http", "admin", "Pa#2024", true, "cam", "cam", 80},
      // Without user information a '?' or '#' ends the host: a host holds neither.
      {"http://cam/cgi?mail=a@b", "http", "", "", false, "cam", "cam", 80},
      {"http://cam?res=hi", "http", "", "", false, "cam", "cam", 80},
      {"http://cam:8080#top", "http", "", "", false, "cam:8080", "cam", 8080},
      // Up to the first slash everything before the last '@' is user
      // information, however it looks: the rule has no exceptions.
      {"http://cam?u=a@b", "http", "cam?u=a", "", true, "b", "b", 80},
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
    EXPECT_EQ(HasUserInfo(c.url), c.credentials);
    // The request goes to that host, with the path and query after it.
    EXPECT_EQ(ParseCameraUrl(c.url).host_port,
              ParseCameraUrl(SplitRequestUrl(c.url).authority).host_port);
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
      {"http://admin:Pa#2024@cam/snap.jpg", "http://admin:***@cam/snap.jpg"},
      {"http://admin:wh?t@cam/snap.jpg#f", "http://admin:***@cam/snap.jpg#f"},
      {"http://admin:#?@%:@cam", "http://admin:***@cam"},
      {"admin:p%40ss@cam/x?a@b", "admin:***@cam/x?a@b"},
      {"http://cam/cgi?mail=a@b:c", "http://cam/cgi?mail=a@b:c"},
      // A password that seems to hold a slash is hidden too, though the
      // camera will not be reached with it.
      {"http://admin:pa/ss@cam/snap.jpg", "http://admin:***@cam/snap.jpg"},
  };
  for (const auto& [url, masked] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(MaskPassword(url), masked);
  }
}

// A slash in a password reads as the start of the path. Only a URL whose
// "port" cannot be one is suspected, so no URL that can work is affected.
TEST(CameraUrl, PasswordThatSeemsToHoldASlashGetsItsEscapedForm) {
  const std::pair<std::string, std::string> suspected[] = {
      {"http://admin:pa/ss@cam/snap.jpg", "http://admin:pa%2Fss@cam/snap.jpg"},
      {"http://admin:a/b/c@cam:81/x?y=1", "http://admin:a%2Fb%2Fc@cam:81/x?y=1"},
      {"http://admin:/pw@cam", "http://admin:%2Fpw@cam"},
      {"http://admin:p/@q@cam/x", "http://admin:p%2F@q@cam/x"},
      {"rtsp://u:a\\b@cam/live", "rtsp://u:a%5Cb@cam/live"},
      {"admin:pa/ss@cam/snap.jpg", "admin:pa%2Fss@cam/snap.jpg"},
  };
  for (const auto& [url, form] : suspected) {
    SCOPED_TRACE(url);
    EXPECT_EQ(SlashEscapedForm(url), form);
    EXPECT_TRUE(HasUserInfo(url));
    // The escaped form reads as the password that was meant.
    const CameraUrl meant = ParseCameraUrl(form);
    EXPECT_TRUE(meant.has_credentials);
    EXPECT_EQ(meant.host, "cam");
  }
  EXPECT_EQ(ParseCameraUrl("http://admin:pa%2Fss@cam/snap.jpg").password, "pa/ss");
  for (const char* url :
       {"http://cam:8080/snap@2x.jpg", "http://cam/users/@me", "http://cam:81/",
        "http://admin:pa@cam/x", "http://admin:12/34@cam/x", "http://[::1]:8080/@x/",
        "http://admin:pa/ss", "http://admin:pa/ss@/x", "http://cam:x/a?q=a@b"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(SlashEscapedForm(url), std::nullopt);
  }
}

}  // namespace
}  // namespace orvika
