/*
 * Checks which URLs count as rtsp and how credentials are cut out of them. One table feeds each
 * URL to both SplitCredentials and MaskPassword, so the two must agree on where a password ends.
 */
#include "media/rtsp_url.h"

#include <gtest/gtest.h>

#include "core/camera_url.h"

namespace orvika {
namespace {

TEST(RtspUrl, RecognisesBothSchemesInAnyCase) {
  EXPECT_TRUE(IsRtspUrl("rtsp://h/x"));
  EXPECT_TRUE(IsRtspUrl("RTSPS://h/x"));
  // The scheme counts only at the start, not inside a path.
  EXPECT_FALSE(IsRtspUrl("http://h/rtsp://"));
  EXPECT_FALSE(IsRtspUrl("rtsp:/h"));
}

struct Case {
  const char* url;
  const char* location;
  // User and password are expected percent-decoded, so p%40s%3Aw gives p@s:w, while the malformed
  // %zz stays as typed. The masked form keeps the user's escapes, as in a%20b.
  const char* user;
  const char* password;
  const char* masked;
};

TEST(RtspUrl, SplitsAndMasksCredentials) {
  const Case cases[] = {
      {"rtsp://h:554/a", "rtsp://h:554/a", "", "", "rtsp://h:554/a"},
      {"rtsp://u:p@h/a", "rtsp://h/a", "u", "p", "rtsp://u:***@h/a"},
      {"rtsp://u@h/a", "rtsp://h/a", "u", "", "rtsp://u@h/a"},
      {"rtsps://a%20b:p%40s%3Aw@h/x?y=1@2", "rtsps://h/x?y=1@2", "a b", "p@s:w",
       "rtsps://a%20b:***@h/x?y=1@2"},
      // An unescaped '@' in the password: the last one of the authority ends it.
      {"rtsp://u:p@q@h/a", "rtsp://h/a", "u", "p@q", "rtsp://u:***@h/a"},
      {"rtsp://u:bad%zz@h/", "rtsp://h/", "u", "bad%zz", "rtsp://u:***@h/"},
      // '#' and '?' typed in a password belong to it.
      {"rtsp://admin:Pa#2024@h:8554/live", "rtsp://h:8554/live", "admin", "Pa#2024",
       "rtsp://admin:***@h:8554/live"},
      {"rtsp://admin:wh?t@h/live?x=1", "rtsp://h/live?x=1", "admin", "wh?t",
       "rtsp://admin:***@h/live?x=1"},
      {"rtsp://h/live?mail=a@b", "rtsp://h/live?mail=a@b", "", "", "rtsp://h/live?mail=a@b"},
  };
  for (const Case& c : cases) {
    // The cases share the same assertions, so a failure needs the URL to tell which one broke.
    SCOPED_TRACE(c.url);
    const RtspAddress address = SplitCredentials(c.url);
    EXPECT_EQ(address.location, c.location);
    EXPECT_EQ(address.user, c.user);
    EXPECT_EQ(address.password, c.password);
    EXPECT_EQ(MaskPassword(c.url), c.masked);
  }
}

}  // namespace
}  // namespace orvika
