#pragma once
// Network cameras for tests, on 127.0.0.1 only: a real RTSP server streaming
// H.264 of a test pattern (optionally behind Basic authentication), and a
// listener that accepts connections and never answers.

#include <cstdint>
#include <string>
#include <thread>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GstRTSPServer GstRTSPServer;

namespace orvika::test {

class FakeRtspCamera {
 public:
  // Streams width x height at fps frames a second at rtsp://127.0.0.1:<port>/cam;
  // with a user, only to a client that gives user and password. Port 0
  // takes an ephemeral port. A speed above 0 scrolls the pattern that many
  // pixels a frame, so every frame differs as a real scene's do.
  FakeRtspCamera(int width, int height, std::string user = {}, std::string password = {},
                 int port = 0, int fps = 15, int speed = 0);
  ~FakeRtspCamera();
  FakeRtspCamera(const FakeRtspCamera&) = delete;
  FakeRtspCamera& operator=(const FakeRtspCamera&) = delete;

  int Port() const { return port_; }
  // The camera's address; userinfo, if given, goes in front of the host.
  std::string Url(const std::string& userinfo = {}) const;

 private:
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GstRTSPServer* server_ = nullptr;
  unsigned source_id_ = 0;
  int port_ = 0;
  std::thread thread_;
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
