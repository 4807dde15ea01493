#include "net/request_url.h"

#include <gtest/gtest.h>

namespace orvika {
namespace {

struct SplitCase {
  const char* url;
  const char* scheme;
  const char* authority;
  const char* target;
};

class SplitRequestUrlTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitRequestUrlTest, KeepsTheUrlAsWritten) {
  const SplitCase& c = GetParam();
  const RequestUrl r = SplitRequestUrl(c.url);
  EXPECT_EQ(r.scheme, c.scheme);
  EXPECT_EQ(r.authority, c.authority);
  EXPECT_EQ(r.target, c.target);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitRequestUrlTest,
    testing::Values(
        SplitCase{"http://cam/snap.jpg", "http", "cam", "/snap.jpg"},
        SplitCase{"HtTp://Cam:8080/Snap.JPG", "http", "Cam:8080", "/Snap.JPG"},
        SplitCase{"https://cam/a", "https", "cam", "/a"},
        // No scheme: taken as plain HTTP.
        SplitCase{"192.168.1.5/snap.jpg", "http", "192.168.1.5", "/snap.jpg"},
        SplitCase{"cam:81", "http", "cam:81", "/"},
        // "://" inside the query of a scheme-less URL is not a scheme.
        SplitCase{"cam/cgi?u=http://x", "http", "cam", "/cgi?u=http://x"},
        // Backslashes anywhere become slashes.
        SplitCase{"http://cam\\cgi-bin\\snap.cgi", "http", "cam", "/cgi-bin/snap.cgi"},
        SplitCase{"http:\\\\cam\\a.jpg", "http", "cam", "/a.jpg"},
        // The fragment never reaches the wire, even when it holds "?" or "/".
        SplitCase{"http://cam/a.jpg?x=1#top/b?c", "http", "cam", "/a.jpg?x=1"},
        SplitCase{"http://cam#frag", "http", "cam", "/"},
        // Empty path, query straight after the authority.
        SplitCase{"http://cam", "http", "cam", "/"},
        SplitCase{"http://cam?res=hi", "http", "cam", "/?res=hi"},
        // Only bytes a request line cannot carry are encoded; no other
        // normalisation: dot segments, existing escapes, "+" stay.
        SplitCase{"http://cam/my snap.jpg", "http", "cam", "/my%20snap.jpg"},
        SplitCase{"http://cam/a\tb\x7f", "http", "cam", "/a%09b%7F"},
        SplitCase{"http://cam/a/../b/./c.jpg", "http", "cam", "/a/../b/./c.jpg"},
        SplitCase{"http://cam/a%2Fb?q=%41&r=a+b&s=[1]", "http", "cam", "/a%2Fb?q=%41&r=a+b&s=[1]"},
        SplitCase{"http://cam/\xd1\x84.jpg", "http", "cam", "/\xd1\x84.jpg"},
        // Credentials stay in the authority for the client to strip.
        SplitCase{"http://user:pw@cam:8080/s.jpg", "http", "user:pw@cam:8080", "/s.jpg"},
        // A '#' or '?' typed in a password is no fragment or query.
        SplitCase{"http://admin:Pa#2024@cam/snap.jpg", "http", "admin:Pa#2024@cam", "/snap.jpg"},
        SplitCase{"http://admin:wh?t@cam/snap.jpg?x=1#f", "http", "admin:wh?t@cam",
                  "/snap.jpg?x=1"},
        SplitCase{"http://admin:a#b@cam?x=1", "http", "admin:a#b@cam", "/?x=1"},
        SplitCase{"http://cam/cgi?mail=a@b", "http", "cam", "/cgi?mail=a@b"},
        SplitCase{"", "http", "", "/"}));

}  // namespace
}  // namespace orvika
