/*
 * Runs the HTTP snapshot client against a scripted camera on the loopback interface and checks
 * both ends: what Fetch returned and what the camera received. Tests register replies by request
 * target or queue them, fetch a URL, then look at the recorded request heads and the connection
 * counters. The request tests compare complete heads byte for byte, so header order and spelling
 * are part of the contract. A client carries its cookies, its connection and its aborted state
 * from one fetch to the next, so the order of fetches within a test matters.
 */
#include "net/snapshot_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <optional>
#include <system_error>

#include "fake_camera.h"
#include "test_jpeg.h"

namespace orvika {
namespace {

using test::CameraReply;
using test::CameraStats;
using test::FakeCamera;

// These follow Host and any cookie or authorization line, in this order. Since complete heads are
// compared, adding, dropping or reordering a header in the client fails the request tests until
// this text is changed with it.
constexpr char kFixedHeaders[] =
    "Content-Type: text/html\r\n"
    "Accept: text/html, */*\r\n"
    "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";

// Right for ports other than 80. HostOmitsPort80 spells out its own line because the client leaves
// the default port off.
std::string HostLine(const FakeCamera& camera) {
  return "Host: 127.0.0.1:" + std::to_string(camera.Port()) + "\r\n";
}

// Builds the head from the request line to the blank line that ends it. A line passed in has to
// bring its own CRLF. An empty cookie_line adds nothing, and the fixed headers then follow Host
// directly.
std::string ExpectedHead(const std::string& target, const std::string& host_line,
                         const std::string& cookie_line = "") {
  return "GET " + target + " HTTP/1.1\r\n" + host_line + cookie_line + kFixedHeaders + "\r\n";
}

// Built once and handed out by reference, so a test that compares a body with Jpeg() or derives a
// cap from its size works with the same bytes it told the camera to serve.
const std::vector<uint8_t>& Jpeg() {
  static const std::vector<uint8_t> jpeg = test::MakeTestJpeg(64, 48);
  return jpeg;
}

// A loopback port that refuses connections: bound, never listening.
class RefusingPort {
 public:
  // Port 0 in the zeroed address lets the kernel pick a free port, and getsockname reads back
  // which one it was. As listen is not called, a connection attempt is refused at once and the
  // test need not sit through a time-out.
  RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) < 0) {
      throw std::system_error(errno, std::generic_category(), "refusing port");
    }
    port_ = ntohs(addr.sin_port);
  }
  // The socket stays open as long as the object lives. That reserves the port, so no other process
  // can start listening there and accept a connection that the test expects to fail.
  ~RefusingPort() { ::close(fd_); }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/snap.jpg"; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Meant for WaitUntil: the camera learns of a closed connection a moment after the client closes
// it, so a single look at Stats() would race with that.
bool NoOpenConnections(const CameraStats& s) {
  return s.open_connections == 0;
}

TEST(SnapshotClientWire, RequestHeadIsExactlyWhatCamerasExpect) {
  FakeCamera camera;
  // The reply is registered under path and query together, and the request line must repeat that
  // same string.
  camera.SetReply("/cgi-bin/snap.cgi?res=hi&x=1", CameraReply::Jpeg(Jpeg()));
  SnapshotClient client;
  const auto result = client.Fetch(camera.Url("/cgi-bin/snap.cgi?res=hi&x=1"));
  ASSERT_EQ(result.status, SnapshotClient::Status::Ok) << result.error;
  ASSERT_EQ(camera.Requests().size(), 1u);
  EXPECT_EQ(camera.Requests()[0], ExpectedHead("/cgi-bin/snap.cgi?res=hi&x=1", HostLine(camera)));
}

// The target is the written text with few changes: backslashes become slashes, a space becomes
// %20, the fragment is dropped and a missing path becomes a slash. Dot segments, existing escapes,
// raw non-ASCII bytes and characters such as braces and the pipe go out untouched, so
// "/a/../b/./c.jpg" is not shortened to "/b/c.jpg".
TEST(SnapshotClientWire, TargetIsTheUrlAsWritten) {
  FakeCamera camera;
  const std::string authority = "127.0.0.1:" + std::to_string(camera.Port());
  struct Case {
    std::string url;
    std::string target;
  };
  // Escapes are neither decoded nor encoded again: %2F stays %2F and becomes neither a slash nor
  // %252F. A query without a path gains the slash, so "?x=1" is sent as "/?x=1". The last three
  // cases vary the scheme: upper case, absent, and followed by backslashes.
  const Case cases[] = {
      {"http://" + authority + "/cgi\\snap a.jpg#frag", "/cgi/snap%20a.jpg"},
      {"http://" + authority + "/a/../b/./c.jpg", "/a/../b/./c.jpg"},
      {"http://" + authority + "/a%2Fb.jpg?q=%41&r=a+b", "/a%2Fb.jpg?q=%41&r=a+b"},
      {"http://" + authority + "/\xd1\x84\xd0\xbe\xd1\x82\xd0\xbe.jpg?\xd1\x8f",
       "/\xd1\x84\xd0\xbe\xd1\x82\xd0\xbe.jpg?\xd1\x8f"},
      {"http://" + authority + "/snap.jpg?a={1}|b^`", "/snap.jpg?a={1}|b^`"},
      {"http://" + authority, "/"},
      {"http://" + authority + "?x=1", "/?x=1"},
      {"HTTP://" + authority + "/upper.jpg", "/upper.jpg"},
      {authority + "/no-scheme.jpg", "/no-scheme.jpg"},
      {"http:\\\\" + authority + "\\back.jpg", "/back.jpg"},
  };
  SnapshotClient client;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].url);
    client.Fetch(cases[i].url);  // 404 from the camera: only the request matters
    const auto requests = camera.Requests();
    // One camera records the whole loop, so after case i it must hold i + 1 requests. Without this
    // check, a case that sent nothing would be compared with the head of the case before it.
    ASSERT_EQ(requests.size(), i + 1);
    EXPECT_EQ(requests.back(), ExpectedHead(cases[i].target, HostLine(camera)));
  }
}

TEST(SnapshotClientWire, HostOmitsPort80) {
  // Binding port 80 can fail for lack of privilege or because the port is taken, and the test is
  // then skipped. The optional allows construction inside the try block while the camera lives on
  // after it.
  std::optional<FakeCamera> camera;
  try {
    camera.emplace(80);
  } catch (const std::system_error& e) {
    GTEST_SKIP() << "port 80 unavailable: " << e.what();
  }
  camera->SetReply("/snap.jpg", CameraReply::Jpeg(Jpeg()));
  SnapshotClient client;
  // The port is left out of Host even when the URL spells out the default one.
  for (const char* url : {"http://127.0.0.1/snap.jpg", "http://127.0.0.1:80/snap.jpg"}) {
    SCOPED_TRACE(url);
    const auto result = client.Fetch(url);
    ASSERT_EQ(result.status, SnapshotClient::Status::Ok) << result.error;
    EXPECT_EQ(camera->Requests().back(), ExpectedHead("/snap.jpg", "Host: 127.0.0.1\r\n"));
  }
}

// A camera that never challenges gets the plain request; one that answers
// 401 gets one retry with the credentials, then the fetch fails.
TEST(SnapshotClientWire, CredentialsGoOnlyToACameraThatChallenges) {
  FakeCamera camera;
  camera.SetReply("/snap.jpg", CameraReply::Jpeg(Jpeg()));
  camera.SetReply("/private.jpg", [] {
    CameraReply r = CameraReply::Status(401, "Unauthorized");
    r.headers.push_back("WWW-Authenticate: Basic realm=\"cam\"");
    return r;
  }());
  SnapshotClient client;
  const std::string authority = "admin:secret@127.0.0.1:" + std::to_string(camera.Port());
  EXPECT_EQ(client.Fetch("http://" + authority + "/snap.jpg").status, SnapshotClient::Status::Ok);
  EXPECT_EQ(client.Fetch("http://" + authority + "/private.jpg").status,
            SnapshotClient::Status::Failed);
  const auto requests = camera.Requests();
  // One request for /snap.jpg and two for /private.jpg: the plain one that drew the 401 and the
  // repeat with credentials. The repeat draws a 401 as well, which ends the fetch without a third
  // try.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0], ExpectedHead("/snap.jpg", HostLine(camera)));
  EXPECT_EQ(requests[1], ExpectedHead("/private.jpg", HostLine(camera)));
  // The Authorization line is passed as part of host_line because it stands directly after Host,
  // ahead of the fixed headers.
  EXPECT_EQ(
      requests[2],
      ExpectedHead("/private.jpg", HostLine(camera) + "Authorization: Basic YWRtaW46c2VjcmV0\r\n"));
}

TEST(SnapshotClientWire, CookiesComeBackOnLaterRequests) {
  FakeCamera camera;
  CameraReply login = CameraReply::Jpeg(Jpeg());
  login.headers.push_back("Set-Cookie: sid=abc123; Path=/");
  // A queued reply is served ahead of the one set for the target, so just the first fetch receives
  // Set-Cookie. The later replies do not repeat it, and the cookie in the third request shows that
  // it is kept, not sent back once and forgotten.
  camera.QueueReply(login);
  camera.SetReply("/snap.jpg", CameraReply::Jpeg(Jpeg()));
  SnapshotClient client;
  ASSERT_EQ(client.Fetch(camera.Url("/snap.jpg")).status, SnapshotClient::Status::Ok);
  ASSERT_EQ(client.Fetch(camera.Url("/snap.jpg")).status, SnapshotClient::Status::Ok);
  ASSERT_EQ(client.Fetch(camera.Url("/snap.jpg")).status, SnapshotClient::Status::Ok);
  const auto requests = camera.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0], ExpectedHead("/snap.jpg", HostLine(camera)));
  EXPECT_EQ(requests[1], ExpectedHead("/snap.jpg", HostLine(camera), "Cookie: sid=abc123\r\n"));
  EXPECT_EQ(requests[2], requests[1]);
}

struct CookieCase {
  // Shown through SCOPED_TRACE, so unlike the names of the parameterised cases it may contain
  // spaces.
  const char* name;
  CameraReply reply;
};

TEST(SnapshotClientWire, CookiesOfFailedRepliesComeBackToo) {
  CameraReply unauthorized = CameraReply::Status(401, "Unauthorized");
  unauthorized.headers.push_back("WWW-Authenticate: Basic realm=\"cam\"");
  CameraReply chunked_not_found = CameraReply::Status(404, "Not Found");
  chunked_not_found.framing = CameraReply::Framing::Chunked;
  const CookieCase cases[] = {
      {"302", CameraReply::Redirect(302, "/login.html")},
      {"401", unauthorized},
      {"403", CameraReply::Status(403, "Forbidden")},
      {"404", CameraReply::Status(404, "Not Found")},
      {"404 chunked", chunked_not_found},
      {"200 with Location",
       [] {
         CameraReply r = CameraReply::Jpeg(Jpeg());
         r.headers.push_back("Location: /login.html");
         return r;
       }()},
  };
  for (const CookieCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh camera and client for each case. With a shared client, cookies from the previous
    // case would turn up in requests[0], where none are expected.
    FakeCamera camera;
    CameraReply setting = c.reply;
    // Before the cookie and after it, so no header position is favoured.
    setting.headers.insert(setting.headers.begin(), "Set-Cookie: first=1; Path=/");
    setting.headers.push_back("Set-Cookie: sid=abc123; Path=/");
    camera.QueueReply(setting);
    camera.SetReply("/snap.jpg", CameraReply::Jpeg(Jpeg()));
    SnapshotClient client;
    // Even the 200 reply with a good picture fails here, because its Location header makes the
    // client treat it as a redirect.
    EXPECT_EQ(client.Fetch(camera.Url("/snap.jpg")).status, SnapshotClient::Status::Failed);
    ASSERT_EQ(client.Fetch(camera.Url("/snap.jpg")).status, SnapshotClient::Status::Ok);
    const auto requests = camera.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], ExpectedHead("/snap.jpg", HostLine(camera)));
    // libcurl orders cookies by path, domain and name length.
    EXPECT_EQ(requests[1],
              ExpectedHead("/snap.jpg", HostLine(camera), "Cookie: first=1; sid=abc123\r\n"));
  }
}

// The client holds one connection at a time. Fetching from another camera closes the idle one, so
// coming back costs a new connection: the first camera counts 1 after two fetches and 2 after the
// return.
TEST(SnapshotClientConnection, ReusedForTheSameCameraAndReplacedForAnother) {
  FakeCamera first;
  FakeCamera second;
  first.SetReply("/a.jpg", CameraReply::Jpeg(Jpeg()));
  second.SetReply("/b.jpg", CameraReply::Jpeg(Jpeg()));
  SnapshotClient client;

  ASSERT_EQ(client.Fetch(first.Url("/a.jpg")).status, SnapshotClient::Status::Ok);
  ASSERT_EQ(client.Fetch(first.Url("/a.jpg")).status, SnapshotClient::Status::Ok);
  EXPECT_EQ(first.Stats().connections, 1u);

  ASSERT_EQ(client.Fetch(second.Url("/b.jpg")).status, SnapshotClient::Status::Ok);
  EXPECT_EQ(second.Stats().connections, 1u);
  EXPECT_TRUE(first.WaitUntil(NoOpenConnections)) << "the idle connection was kept";

  ASSERT_EQ(client.Fetch(first.Url("/a.jpg")).status, SnapshotClient::Status::Ok);
  EXPECT_EQ(first.Stats().connections, 2u);
  EXPECT_TRUE(second.WaitUntil(NoOpenConnections));
}

TEST(SnapshotClientConnection, FailedRepliesKeepTheConnection) {
  FakeCamera camera;
  camera.SetReply("/snap.jpg", CameraReply::Jpeg(Jpeg()));
  camera.SetReply("/missing.jpg", CameraReply::Status(404, "Not Found"));
  SnapshotClient client;
  // The order gives success after success, failure after success, failure after failure and
  // success after failure. A single connection for all five means the 404 body was read to its
  // end, since leftover bytes would be taken for the start of the next reply.
  const char* const targets[] = {"/snap.jpg", "/snap.jpg", "/missing.jpg", "/missing.jpg",
                                 "/snap.jpg"};
  for (const char* target : targets) {
    SCOPED_TRACE(target);
    const auto result = client.Fetch(camera.Url(target));
    EXPECT_EQ(result.status, std::string(target) == "/snap.jpg" ? SnapshotClient::Status::Ok
                                                                : SnapshotClient::Status::Failed)
        << result.error;
  }
  EXPECT_EQ(camera.Stats().requests, 5u);
  EXPECT_EQ(camera.Stats().connections, 1u);
}

// The camera closes after the reply, so the second fetch has to connect again and still succeed,
// with no error from the connection that went away.
TEST(SnapshotClientConnection, ServerCloseMeansANewConnection) {
  FakeCamera camera;
  CameraReply closing = CameraReply::Jpeg(Jpeg());
  closing.close = true;
  camera.SetReply("/snap.jpg", closing);
  SnapshotClient client;
  ASSERT_EQ(client.Fetch(camera.Url("/snap.jpg")).status, SnapshotClient::Status::Ok);
  ASSERT_EQ(client.Fetch(camera.Url("/snap.jpg")).status, SnapshotClient::Status::Ok);
  EXPECT_EQ(camera.Stats().connections, 2u);
}

struct BodyCase {
  const char* name;
  CameraReply::Framing framing;
  size_t bytes_per_second;
};

// googletest finds this overload by argument-dependent lookup and prints the case name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const BodyCase& c, std::ostream* os) {
  *os << c.name;
}

class SnapshotClientBody : public testing::TestWithParam<BodyCase> {};

TEST_P(SnapshotClientBody, ArrivesWhole) {
  // Big enough for many reads and chunks.
  const std::vector<uint8_t> jpeg = test::MakeTestJpeg(640, 480, 95);
  FakeCamera camera;
  CameraReply reply = CameraReply::Jpeg(jpeg);
  reply.framing = GetParam().framing;
  reply.bytes_per_second = GetParam().bytes_per_second;
  camera.SetReply("/snap.jpg", reply);
  SnapshotClient client;
  // The second run uses the same client, so bytes left over from the first body, or framing state
  // that was not reset, would show up as a difference. With Close framing the end of the
  // connection marks the end of the body, so that run also needs a new connection.
  for (int run = 0; run < 2; ++run) {
    const auto result = client.Fetch(camera.Url("/snap.jpg"));
    ASSERT_EQ(result.status, SnapshotClient::Status::Ok) << result.error;
    EXPECT_EQ(result.body, jpeg);
  }
}

// The last argument makes the test names. googletest accepts letters, digits and underscores
// there, so a case name must not contain spaces. The final case runs as
// Framings/SnapshotClientBody.ArrivesWhole/SlowChunked.
INSTANTIATE_TEST_SUITE_P(Framings, SnapshotClientBody,
                         testing::Values(BodyCase{"Length", CameraReply::Framing::Length, 0},
                                         BodyCase{"Chunked", CameraReply::Framing::Chunked, 0},
                                         BodyCase{"Close", CameraReply::Framing::Close, 0},
                                         BodyCase{"Slow", CameraReply::Framing::Length, 200000},
                                         BodyCase{"SlowChunked", CameraReply::Framing::Chunked,
                                                  200000}),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty body is no error at this level; rejecting it is left to whoever decodes the picture.
// This plain TEST can share its suite name with the fixture above because the parameterised tests
// are registered under the prefixed name Framings/SnapshotClientBody.
TEST(SnapshotClientBody, NoContentIsAnEmptySuccess) {
  FakeCamera camera;
  camera.SetReply("/snap.jpg", CameraReply::NoContent());
  SnapshotClient client;
  const auto result = client.Fetch(camera.Url("/snap.jpg"));
  EXPECT_EQ(result.status, SnapshotClient::Status::Ok) << result.error;
  EXPECT_TRUE(result.body.empty());
}

struct FailureCase {
  const char* name;
  CameraReply reply;
  // Looked for anywhere in the error text, so the wording around it is free to change.
  const char* error_part;
  // The rest of a well-framed reply is read and dropped, so the next fetch
  // goes over the same connection.
  bool keeps_connection = true;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class SnapshotClientFailure : public testing::TestWithParam<FailureCase> {};

// The redirect target serves a good picture, so a client that followed a redirect would return Ok
// and leave a second request in the record. A count of one rules out both following and retrying.
TEST_P(SnapshotClientFailure, FailsWithoutFollowingOrRetrying) {
  FakeCamera camera;
  camera.SetReply("/snap.jpg", GetParam().reply);
  camera.SetReply("/elsewhere.jpg", CameraReply::Jpeg(Jpeg()));
  SnapshotClient client;
  const auto result = client.Fetch(camera.Url("/snap.jpg"));
  EXPECT_EQ(result.status, SnapshotClient::Status::Failed);
  EXPECT_NE(result.error.find(GetParam().error_part), std::string::npos) << result.error;
  EXPECT_TRUE(result.body.empty());
  EXPECT_EQ(camera.Requests().size(), 1u);

  // The client stays usable after any failure.
  const auto next = client.Fetch(camera.Url("/elsewhere.jpg"));
  EXPECT_EQ(next.status, SnapshotClient::Status::Ok) << next.error;
  EXPECT_EQ(next.body, Jpeg());
  // Both fetches share one connection if the failed reply was drained, and the count is 2 if the
  // camera closed it after the first.
  EXPECT_EQ(camera.Stats().connections, GetParam().keeps_connection ? 1u : 2u);
}

// Like the two helpers below, it takes the reply by value and returns the changed copy, so calls
// can be nested inside the case tables.
CameraReply WithHeader(CameraReply r, std::string line) {
  r.headers.push_back(std::move(line));
  return r;
}

CameraReply Chunked(CameraReply r) {
  r.framing = CameraReply::Framing::Chunked;
  return r;
}

CameraReply Closing(CameraReply r) {
  r.close = true;
  return r;
}

// The start of the status line has 13 characters, "OK" adds 2 and "!" adds 1, which leaves
// line_length - 16 spaces. For 16385 that is 16369 spaces. line_length must be at least 16, or the
// unsigned subtraction wraps round and the string constructor throws.
CameraReply LongReason(size_t line_length) {
  CameraReply r = CameraReply::Jpeg(Jpeg());
  // "HTTP/1.1 200 " and a reason of spaces closed by "!", line_length in all.
  r.reason = "OK" + std::string(line_length - 16, ' ') + "!";
  return r;
}

// A reply with a Location header is reported as a redirect whatever its status, even 200, while
// the 300 without one is reported by its number. The two long lines are one character over the
// limit, and the error names the limit of 16384, not the length received. They keep the connection
// too, so the rest of such a reply is still read.
INSTANTIATE_TEST_SUITE_P(
    Responses, SnapshotClientFailure,
    testing::Values(
        FailureCase{"NotFound", CameraReply::Status(404, "Not Found"), "404"},
        FailureCase{"NotFoundChunked", Chunked(CameraReply::Status(404, "Not Found")), "404"},
        FailureCase{"ForbiddenClosing", Closing(CameraReply::Status(403, "Forbidden")), "403",
                    false},
        FailureCase{"ServerError", CameraReply::Status(500, "Internal Server Error"), "500"},
        FailureCase{"NotModified", CameraReply::Status(304, "Not Modified"), "304"},
        FailureCase{"ProxyAuth", CameraReply::Status(407, "Proxy Authentication Required"), "407"},
        FailureCase{"Found", CameraReply::Redirect(302, "/elsewhere.jpg"), "redirect"},
        FailureCase{"FoundChunked", Chunked(CameraReply::Redirect(302, "/elsewhere.jpg")),
                    "redirect"},
        FailureCase{"Moved", CameraReply::Redirect(301, "/elsewhere.jpg"), "redirect"},
        FailureCase{"MultipleChoices", CameraReply::Status(300, "Multiple Choices"), "300"},
        FailureCase{"OkWithLocation",
                    WithHeader(CameraReply::Jpeg(Jpeg()), "Location: /elsewhere.jpg"), "redirect"},
        FailureCase{"LongHeaderLine",
                    WithHeader(CameraReply::Jpeg(Jpeg()), test::PaddingHeader(16385)), "16384"},
        FailureCase{"LongStatusLine", LongReason(16385), "16384"}),
    [](const auto& info) { return std::string(info.param.name); });

// The accepting side of the boundary whose other side, 16385, is in the failure table above. The
// limit applies to header lines and to the status line alike.
TEST(SnapshotClientLimits, LinesOfExactly16384CharactersPass) {
  FakeCamera camera;
  camera.SetReply("/header.jpg", WithHeader(CameraReply::Jpeg(Jpeg()), test::PaddingHeader(16384)));
  camera.SetReply("/status.jpg", LongReason(16384));
  SnapshotClient client;
  for (const char* target : {"/header.jpg", "/status.jpg"}) {
    const auto result = client.Fetch(camera.Url(target));
    EXPECT_EQ(result.status, SnapshotClient::Status::Ok) << target << ": " << result.error;
    EXPECT_EQ(result.body, Jpeg());
  }
}

TEST(SnapshotClientLimits, BodyCapHoldsForEveryFraming) {
  FakeCamera camera;
  // Queued replies are used up in order whatever the target, so the loop below must fetch in the
  // same pattern: for each framing, first the client whose cap fits, then the one whose cap is a
  // byte short. Chunked and Close framing announce no total length, so there the cap can only be
  // applied by counting received bytes.
  for (auto framing :
       {CameraReply::Framing::Length, CameraReply::Framing::Chunked, CameraReply::Framing::Close}) {
    CameraReply reply = CameraReply::Jpeg(Jpeg());
    reply.framing = framing;
    camera.QueueReply(reply);  // fits exactly
    camera.QueueReply(reply);  // one byte too many
  }
  SnapshotClient::Limits exact;
  exact.max_body = Jpeg().size();
  SnapshotClient::Limits small;
  small.max_body = Jpeg().size() - 1;
  SnapshotClient fits(exact);
  SnapshotClient too_small(small);
  for (int framing = 0; framing < 3; ++framing) {
    SCOPED_TRACE(framing);
    const auto ok = fits.Fetch(camera.Url("/snap.jpg"));
    EXPECT_EQ(ok.status, SnapshotClient::Status::Ok) << ok.error;
    EXPECT_EQ(ok.body, Jpeg());
    const auto failed = too_small.Fetch(camera.Url("/snap.jpg"));
    EXPECT_EQ(failed.status, SnapshotClient::Status::Failed);
    EXPECT_NE(failed.error.find("larger than"), std::string::npos) << failed.error;
  }
}

// A failed reply's body is read and dropped, but no further than max_body. A page that fits leaves
// the connection usable; one that is a byte too long costs the connection, so the next fetch opens
// a second. Close framing is left out because its connection ends either way and the count could
// not tell the two apart.
TEST(SnapshotClientLimits, DroppedBodyCountsAgainstTheCap) {
  const CameraReply not_found = CameraReply::Status(404, "Not Found");
  for (auto framing : {CameraReply::Framing::Length, CameraReply::Framing::Chunked}) {
    for (const bool fits : {true, false}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(framing)) + (fits ? " fits" : " too big"));
      FakeCamera camera;
      CameraReply reply = not_found;
      reply.framing = framing;
      camera.SetReply("/missing.jpg", reply);
      // Just four bytes, so that this body passes under a cap derived from the 404 page.
      const std::vector<uint8_t> tiny = {0xff, 0xd8, 0xff, 0xd9};
      camera.SetReply("/tiny.jpg", CameraReply::Jpeg(tiny));
      SnapshotClient::Limits limits;
      // Exactly the page, or one byte short of it.
      limits.max_body = not_found.body.size() - (fits ? 0 : 1);
      SnapshotClient client(limits);
      const auto failed = client.Fetch(camera.Url("/missing.jpg"));
      EXPECT_EQ(failed.status, SnapshotClient::Status::Failed);
      // The status stays the reported reason even when the dropped body goes over the cap.
      EXPECT_NE(failed.error.find("404"), std::string::npos) << failed.error;
      const auto next = client.Fetch(camera.Url("/tiny.jpg"));
      EXPECT_EQ(next.status, SnapshotClient::Status::Ok) << next.error;
      EXPECT_EQ(next.body, tiny);
      EXPECT_EQ(camera.Stats().requests, 2u);
      EXPECT_EQ(camera.Stats().connections, fits ? 1u : 2u);
    }
  }
}

TEST(SnapshotClientLimits, EndlessBodyStopsAtTheDefaultCap) {
  FakeCamera camera;
  camera.SetReply("/snap.jpg", CameraReply::Endless());
  SnapshotClient client;
  const auto result = client.Fetch(camera.Url("/snap.jpg"));
  EXPECT_EQ(result.status, SnapshotClient::Status::Failed);
  // The default cap is 32 MiB: 32 * 1024 * 1024 = 33554432. Without it this fetch would go on
  // taking in data until the time-out.
  EXPECT_NE(result.error.find("larger than 33554432"), std::string::npos) << result.error;
}

TEST(SnapshotClientLimits, TimeOutEndsAStalledOrTricklingCamera) {
  FakeCamera camera;
  camera.SetReply("/stall.jpg", CameraReply::Stall());
  CameraReply trickle = CameraReply::Jpeg(Jpeg());
  // At 100 bytes per second, 300 ms let through about 30 bytes, far less than the picture. Data
  // keeps arriving, so a limit on idle time would not end this fetch; the limit has to cover the
  // whole transfer.
  trickle.bytes_per_second = 100;
  camera.SetReply("/trickle.jpg", trickle);
  SnapshotClient::Limits limits;
  limits.total_timeout = std::chrono::milliseconds(300);
  SnapshotClient client(limits);
  for (const char* target : {"/stall.jpg", "/trickle.jpg"}) {
    const auto result = client.Fetch(camera.Url(target));
    EXPECT_EQ(result.status, SnapshotClient::Status::Failed) << target;
    EXPECT_NE(result.error.find("timed out"), std::string::npos) << result.error;
  }
}

TEST(SnapshotClientFailure, UnreachableOrUnsupportedUrls) {
  FakeCamera camera;
  camera.SetReply("/snap.jpg", CameraReply::Jpeg(Jpeg()));
  RefusingPort refusing;
  const std::string port = std::to_string(camera.Port());
  SnapshotClient client;
  const std::string urls[] = {
      refusing.Url(),
      "https://127.0.0.1:" + refusing.Url().substr(17),
      "ftp://127.0.0.1:" + port + "/snap.jpg",
      "http://127.0.0.1:99999/snap.jpg",
      "http:///snap.jpg",
      "",
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    const auto result = client.Fetch(url);
    EXPECT_EQ(result.status, SnapshotClient::Status::Failed);
    EXPECT_FALSE(result.error.empty());
  }
  EXPECT_EQ(camera.Stats().connections, 0u);
}

// libcurl refusing a value (any text over its 8 MB limit, here a password)
// fails that fetch with a result naming the option; the fetch does not throw,
// and the next one works.
TEST(SnapshotClientFailure, AValueLibcurlRefusesFailsTheFetchWithoutThrowing) {
  FakeCamera camera;
  camera.SetReply("/snap.jpg", CameraReply::Jpeg(Jpeg()));
  SnapshotClient client;
  const std::string password(9'000'000, 'p');
  SnapshotClient::Result refused;
  // The result is declared beforehand because the macro puts its statement in a block of its own,
  // where a variable declared inside would be lost.
  ASSERT_NO_THROW(refused = client.Fetch(camera.Url("admin:" + password, "/snap.jpg")));
  EXPECT_EQ(refused.status, SnapshotClient::Status::Failed);
  EXPECT_NE(refused.error.find("CURLOPT_PASSWORD"), std::string::npos) << refused.error;
  // The value is refused while the transfer is being set up, before a connection is opened.
  EXPECT_EQ(camera.Stats().connections, 0u);
  const auto next = client.Fetch(camera.Url("/snap.jpg"));
  EXPECT_EQ(next.status, SnapshotClient::Status::Ok) << next.error;
}

TEST(SnapshotClientAbort, EndsAStalledFetchAndEveryLaterOne) {
  FakeCamera camera;
  camera.SetReply("/stall.jpg", CameraReply::Stall());
  camera.SetReply("/snap.jpg", CameraReply::Jpeg(Jpeg()));
  SnapshotClient client;
  // The fetch blocks, so it runs on its own thread while this one aborts it. The future is
  // declared after the camera and the client: its destructor waits for the thread, so both objects
  // outlive the lambda that refers to them, even if an assertion returns early.
  auto fetch =
      std::async(std::launch::async, [&] { return client.Fetch(camera.Url("/stall.jpg")); });
  // Wait until the request has arrived. An abort before that would also give Aborted, but without
  // showing that a transfer under way can be interrupted.
  ASSERT_TRUE(camera.WaitUntil([](const CameraStats& s) { return s.requests == 1; }));
  client.Abort();
  EXPECT_EQ(fetch.get().status, SnapshotClient::Status::Aborted);
  EXPECT_TRUE(camera.WaitUntil(NoOpenConnections)) << "the aborted connection was kept";

  // Abort is permanent for this client. A later fetch reports Aborted without sending anything,
  // which is why the request count stays at 1.
  EXPECT_EQ(client.Fetch(camera.Url("/snap.jpg")).status, SnapshotClient::Status::Aborted);
  EXPECT_EQ(camera.Stats().requests, 1u);
}

}  // namespace
}  // namespace orvika
