// The README's nginx block in front of the real server on loopback: bodies
// pass unchanged, and many viewers of the snapshot cost Orvika about one
// request a second.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "server_fixture.h"
#include "stream_client.h"
#include "test_jpeg.h"

namespace orvika::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing README ends up as an empty
// block and a missing error log as an empty message.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The one nginx block of the README's "Serving many viewers".
std::string ReadmeBlock() {
  const std::string readme = ReadFile(fs::path(ORVIKA_SOURCE_DIR) / "README.md");
  const size_t section = readme.find("#### Serving many viewers");
  // Searching from the heading skips nginx blocks earlier in the README. The 9 added to begin is
  // the length of the opening fence line, so the result starts at the first line of configuration
  // and stops before the closing fence.
  const size_t begin = readme.find("```nginx\n", section);
  const size_t end = readme.find("```\n", begin + 9);
  if (section == std::string::npos || begin == std::string::npos || end == std::string::npos)
    return {};
  return readme.substr(begin + 9, end - begin - 9);
}

// Changes the first match only. A missing match fails the test, so a README edit that drops an
// expected line shows up here and not as an nginx listening on the wrong port.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos)
    text.replace(at, from.size(), to);
  return text;
}

// nginx run in the foreground, one process, with the README's block as its
// whole http configuration, pointed at our server.
class Nginx {
 public:
  Nginx(const std::string& block, uint16_t upstream) {
    char templ[] = "/tmp/orvika-nginx-XXXXXX";
    dir_ = ::mkdtemp(templ);
    fs::create_directories(dir_ / "temp");
    std::string http = block;
    port_ = FreePort();
    http = Replace(http, "listen 8080;", "listen 127.0.0.1:" + std::to_string(port_) + ";");
    http = Replace(http, "/var/cache/nginx/orvika", (dir_ / "cache").string());
    // One call replaces one match, so two passes are needed for the two places where the block
    // names the upstream; a block with fewer fails in Replace.
    for (int i = 0; i < 2; ++i)
      http = Replace(http, "127.0.0.1:8084", "127.0.0.1:" + std::to_string(upstream));
    const std::string temp = (dir_ / "temp").string();
    // With no daemon and no master process, the forked pid is the nginx that serves, so the signal
    // and wait in the destructor reach it. The unnamed stream closes at the end of this statement,
    // which puts the whole configuration on disk before nginx reads it.
    std::ofstream(dir_ / "nginx.conf")
        << "daemon off;\nmaster_process off;\n"
        << "pid " << (dir_ / "nginx.pid").string() << ";\n"
        << "error_log " << (dir_ / "error.log").string() << ";\n"
        << "events { worker_connections 512; }\n"
        << "http {\naccess_log off;\nclient_body_temp_path " << temp << ";\nproxy_temp_path "
        << temp << ";\nfastcgi_temp_path " << temp << ";\nuwsgi_temp_path " << temp
        << ";\nscgi_temp_path " << temp << ";\n"
        << http << "}\n";
    const std::string program = "/usr/sbin/nginx";
    // Without the program pid_ stays -1, so Running() is false and SetUp reports it.
    if (::access(program.c_str(), X_OK) != 0)
      return;
    // These strings are built before the fork so the child only has to call execl and _exit;
    // allocating there could hang on a lock that another thread held at the fork.
    const std::string prefix = dir_.string() + "/";
    const std::string config = (dir_ / "nginx.conf").string();
    const std::string errors = (dir_ / "error.log").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(program.c_str(), program.c_str(), "-p", prefix.c_str(), "-e", errors.c_str(), "-c",
              config.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Ready means the port accepts a connection. Each round also looks for an early exit, so a
    // rejected configuration, or the 127 of a failed execl, ends the wait well before 10 seconds.
    while (std::chrono::steady_clock::now() < deadline && !Connectable(port_)) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // waitpid has reaped the child, so its pid may be reused; -1 keeps the destructor from
        // signalling it.
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  // Waits for nginx to exit before removing the directory that holds its cache, logs and temporary
  // files. The error_code overload keeps a failed removal from throwing out of the destructor.
  ~Nginx() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  bool Running() const { return pid_ > 0 && Connectable(port_); }
  uint16_t Port() const { return port_; }
  std::string ErrorLog() const { return ReadFile(dir_ / "error.log"); }

 private:
  fs::path dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

std::string AsString(const ByteBuffer& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Without a line end, find gives npos and the whole reply is returned.
std::string StatusLine(const std::string& reply) {
  return reply.substr(0, reply.find("\r\n"));
}

class NginxFrontTest : public ServerFixture {
 protected:
  void SetUp() override {
    block_ = ReadmeBlock();
    ASSERT_FALSE(block_.empty()) << "README has no nginx block under Serving many viewers";
    // Every request that reaches Orvika is counted.
    StartServer(FastLimits(),
                [this, handler = service_->Handler()](const HttpRequest& request, SendReply send) {
                  if (request.document == "/image1.jpg")
                    ++snapshots_;
                  handler(request, std::move(send));
                });
    // nginx comes second because its configuration needs the port the server was given.
    nginx_ = std::make_unique<Nginx>(block_, Port());
    ASSERT_TRUE(nginx_->Running()) << "nginx did not start (scripts/deps.sh installs it)\n"
                                   << nginx_->ErrorLog();
  }

  RawClient::Received Through(const std::string& request) {
    return Exchange(nginx_->Port(), request);
  }

  std::string block_;
  // Atomic because the handler counts on the server's side while the test reads.
  std::atomic<int> snapshots_{0};
  std::unique_ptr<Nginx> nginx_;
};

TEST_F(NginxFrontTest, SnapshotAndStreamBodiesPassUnchanged) {
  SetRemotePicture(MakeTestJpeg(320, 240));
  const std::string picture = AsString(RemoteBytes());
  // Direct and proxied replies are each checked against the same bytes, so a failure tells whether
  // the server or nginx changed them.
  const RawClient::Received direct = Exchange(Port(), "GET /image1.jpg HTTP/1.0\r\n\r\n");
  const RawClient::Received proxied = Through("GET /image1.jpg HTTP/1.0\r\n\r\n");
  EXPECT_EQ(StatusLine(proxied.bytes), "HTTP/1.1 200 OK");
  EXPECT_TRUE(BodyOf(direct.bytes) == picture);
  EXPECT_TRUE(BodyOf(proxied.bytes) == picture);

  StreamClient stream(nginx_->Port(), "GET /image1.mjpg HTTP/1.0\r\n\r\n");
  const auto head = stream.ReadHead();
  ASSERT_TRUE(head);
  EXPECT_NE(head->find("multipart/x-mixed-replace"), std::string::npos) << *head;
  const auto first = stream.NextPart();
  ASSERT_TRUE(first);
  EXPECT_TRUE(*first == picture);
  // SetRemotePicture only fills the slot, so PictureChanged must follow to make the open stream
  // send again. The smaller size gives different bytes, so a repeat of the first part cannot pass
  // for the second.
  SetRemotePicture(MakeTestJpeg(160, 120));
  service_->PictureChanged();
  const auto second = stream.NextPart();
  ASSERT_TRUE(second);
  EXPECT_TRUE(*second == AsString(RemoteBytes()));
}

TEST_F(NginxFrontTest, ManyViewersAtOnceCostOneRequestAndSeeEachNewPictureWithinSeconds) {
  SetRemotePicture(MakeTestJpeg(320, 240));
  const std::string picture = AsString(RemoteBytes());
  std::vector<std::future<RawClient::Received>> viewers;
  // launch::async gives each viewer a thread of its own, so the requests overlap. Their queries
  // run from t=0 to t=39, and a cache that kept them apart would send 40 requests upstream, far
  // over the 2 allowed below.
  for (int i = 0; i < 40; ++i) {
    // Each with a cache-buster of its own.
    viewers.push_back(std::async(std::launch::async, [this, i] {
      return Through("GET /image1.jpg?t=" + std::to_string(i) + " HTTP/1.0\r\n\r\n");
    }));
  }
  // get() waits for each viewer, so the count read below includes all 40.
  for (auto& viewer : viewers)
    EXPECT_TRUE(BodyOf(viewer.get().bytes) == picture);
  // One went through and the rest waited for it; a second boundary passed
  // meanwhile may let one more.
  EXPECT_GE(snapshots_.load(), 1);
  EXPECT_LE(snapshots_.load(), 2);

  // A new picture reaches the viewers once the cached one is a second old.
  SetRemotePicture(MakeTestJpeg(160, 120));
  const std::string next = AsString(RemoteBytes());
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  std::string seen;
  while (std::chrono::steady_clock::now() < deadline) {
    seen = BodyOf(Through("GET /image1.jpg HTTP/1.0\r\n\r\n").bytes);
    if (seen == next)
      break;
    // Until the new picture shows up, each reply must be the old one whole; an error page or a
    // mixture fails here.
    EXPECT_TRUE(seen == picture);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(seen == next);
}

}  // namespace
}  // namespace orvika::test
