#pragma once
// Network cameras for tests, on 127.0.0.1 only: a real RTSP server streaming
// a test pattern (H.264 by default; optionally behind Basic or Digest
// authentication, over TLS, or in a format no client can decode), and a
// listener that accepts connections and never answers.

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GstRTSPServer GstRTSPServer;

namespace orvika::test {

struct AuthorizationLog;

struct RtspCameraOptions {
  int width = 320;
  int height = 240;
  int fps = 15;
  // Above 0 the pattern scrolls that many pixels a frame, so every frame
  // differs as a real scene's do.
  int speed = 0;
  // 0 takes an ephemeral port.
  int port = 0;
  // With a user, only a client that gives user and password is served.
  std::string user;
  std::string password;
  enum class Auth { kBasic, kDigest } auth = Auth::kBasic;
  // What it sends: "h264", "jpeg" (RTP/JPEG), or "x-orvika", an RTP
  // encoding of our own that no depayloader anywhere takes.
  std::string payload = "h264";
  // Certificate then key, PEM: the camera speaks rtsps:// only.
  std::string tls_pem;
};

class FakeRtspCamera {
 public:
  explicit FakeRtspCamera(const RtspCameraOptions& options);
  // Streams H.264 of width x height, as RtspCameraOptions says.
  FakeRtspCamera(int width, int height, std::string user = {}, std::string password = {},
                 int port = 0, int fps = 15, int speed = 0);
  ~FakeRtspCamera();
  FakeRtspCamera(const FakeRtspCamera&) = delete;
  FakeRtspCamera& operator=(const FakeRtspCamera&) = delete;

  int Port() const { return port_; }
  // The camera's address (rtsp://, or rtsps:// over TLS); userinfo, if
  // given, goes in front of the host.
  std::string Url(const std::string& userinfo = {}) const;

  // The scheme ("Basic", "Digest") of every Authorization line a request
  // carried, in order.
  std::vector<std::string> Authorizations() const;

 private:
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GstRTSPServer* server_ = nullptr;
  unsigned source_id_ = 0;
  int port_ = 0;
  bool tls_ = false;
  std::thread thread_;
  // Filled on the server's thread.
  std::shared_ptr<AuthorizationLog> authorizations_;
};

// Accepts TCP connections (the kernel completes them) and never reads or
// writes: a camera that hangs.
class HangingListener {
 public:
  HangingListener();
  ~HangingListener();
  HangingListener(const HangingListener&) = delete;
  HangingListener& operator=(const HangingListener&) = delete;
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A loopback port that nothing listens on (bound and released at once).
int UnusedPort();

}  // namespace orvika::test
