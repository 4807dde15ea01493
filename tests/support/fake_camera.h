#pragma once
// A small real HTTP server on 127.0.0.1 standing in for a network camera: it
// answers with canned replies and records every request exactly as received.
// It can ask for a password (Digest or Basic) and speak https.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "camera_auth.h"
#include "test_tls.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace orvika::test {

// One canned answer.
struct CameraReply {
  enum class Framing { Length, Chunked, Close };

  int status = 200;
  std::string reason = "OK";
  std::vector<std::string> headers;  // whole header lines, without CR LF
  std::vector<uint8_t> body;
  Framing framing = Framing::Length;
  bool stall = false;           // read the request and never answer
  bool hold = false;            // answer only once Release() has been called
  size_t bytes_per_second = 0;  // pace of the body; 0 sends it at once
  bool endless = false;         // after the body, filler bytes for ever
  bool close = false;           // "Connection: close", then close

  // A live multipart/x-mixed-replace stream in place of the body.
  struct Stream {
    std::string boundary_param = "frame";     // as Content-Type writes it, quotes and all
    std::string delimiter = "--frame";        // the line before each part
    bool part_length = true;                  // a Content-Length line in each part's head
    std::vector<std::vector<uint8_t>> parts;  // sent in turn, round and round
    size_t count = 0;                         // parts to send; 0: for ever
    std::chrono::milliseconds interval{0};    // between parts
    // After count parts: close the connection; otherwise keep it open and
    // send nothing more.
    bool close_after = false;
  };
  std::optional<Stream> stream;

  static CameraReply Jpeg(std::vector<uint8_t> jpeg);
  static CameraReply Status(int status, std::string reason);
  static CameraReply Redirect(int status, std::string location);
  static CameraReply NoContent();  // 204
  static CameraReply Html();       // 200 with a login page
  static CameraReply Stall();
  static CameraReply Endless();  // 200, close-delimited, never ends
  static CameraReply Mjpeg(Stream stream);
};

// A header line "X-Padding: aaa..." of exactly length characters.
std::string PaddingHeader(size_t length);

struct CameraStats {
  size_t requests = 0;          // complete request heads received
  size_t connections = 0;       // sockets accepted
  size_t open_connections = 0;  // accepted and not yet closed
  size_t open_requests = 0;     // received and not yet fully answered
  size_t max_open_requests = 0;
  size_t challenges = 0;         // 401 replies sent for a missing or wrong password
  size_t handshakes = 0;         // TLS handshakes completed
  size_t failed_handshakes = 0;  // TLS handshakes the client broke off
  size_t parts_sent = 0;         // stream parts handed to the socket
};

class FakeCamera {
 public:
  // Listens on 127.0.0.1:port (0: an ephemeral port); throws when it cannot.
  explicit FakeCamera(uint16_t port = 0);
  // The same over TLS with the given key and certificate.
  FakeCamera(uint16_t port, const TlsIdentity& tls);
  ~FakeCamera();  // Stop()
  FakeCamera(const FakeCamera&) = delete;
  FakeCamera& operator=(const FakeCamera&) = delete;

  uint16_t Port() const { return port_; }
  // "http://127.0.0.1:<port>" (https for a TLS camera) followed by target.
  std::string Url(std::string_view target) const;
  // The same with "<userinfo>@" before the host.
  std::string Url(std::string_view userinfo, std::string_view target) const;

  // From now on a request without the right Authorization header gets a 401
  // with the challenge instead of its reply.
  void RequireAuth(CameraAuth auth);

  // The reply for every request whose target is exactly target.
  void SetReply(std::string target, CameraReply reply);
  // Replies used once each, in order, before any per-target reply. A request
  // that finds neither gets 404.
  void QueueReply(CameraReply reply);
  // Lets held replies go, and every later one at once.
  void Release();

  // Each request head, request line to the empty line, as raw bytes.
  std::vector<std::string> Requests() const;
  CameraStats Stats() const;
  // Waits until ready(stats) holds; false when timeout passes first.
  bool WaitUntil(const std::function<bool(const CameraStats&)>& ready,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  // Closes every connection and the listener; prompt even with stalled ones.
  void Stop();

 private:
  struct Connection;

  void Serve();
  void Accept(std::vector<std::unique_ptr<Connection>>& connections);
  void Read(Connection& c);
  void StartRequest(Connection& c);
  void BeginReply(Connection& c);
  void Write(Connection& c);
  void FinishReply(Connection& c);
  bool NextPart(Connection& c);
  void Close(Connection& c);
  CameraReply PickReply(const std::string& target);
  void Wake();
  bool Handshake(Connection& c);
  ssize_t Receive(Connection& c, char* buffer, size_t size);
  ssize_t Send(Connection& c, const char* data, size_t size);

  SSL_CTX* tls_ = nullptr;
  std::unique_ptr<AuthGate> gate_;  // under mutex_
  int listener_ = -1;
  int wake_read_ = -1;
  int wake_write_ = -1;
  uint16_t port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, CameraReply> replies_;
  std::deque<CameraReply> queue_;
  std::vector<std::string> requests_;
  CameraStats stats_;
  bool released_ = false;
  bool stop_ = false;

  std::thread thread_;
};

}  // namespace orvika::test
