#pragma once
// Keeps RTSP passwords from travelling in clear to a camera that asked for
// Digest before: once a camera (host:port) has offered Digest or been sent a
// Digest answer in this run, a later challenge over plain rtsp that offers
// only Basic is taken away before rtspsrc answers it, so the password is not
// sent and the camera fails instead. A Basic answer that does go out over
// plain rtsp is logged once per camera as a warning.
//
// rtspsrc answers challenges itself and adds the Authorization line only as
// it writes a request, so neither its signals nor the request before sending
// show what it will send. Its extension interface sees every request as sent
// (with that line) and every response before rtspsrc acts on it; the guard is
// such an extension, of which every rtspsrc made afterwards in this process
// makes its own instance as it is made.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace orvika {

// Registers the guard with GStreamer. Must run before the process makes its
// first rtspsrc (rtspsrc lists its extensions once); safe to call again from
// any thread. False when an rtspsrc was made before, so that rtspsrc goes
// unguarded.
bool InstallRtspAuthGuard();

// Tells the guard of the rtspsrc made on this thread while it lives which
// camera it serves: its URL without credentials (for the log), whether it
// speaks TLS, and whom to tell, on rtspsrc's thread, when a Basic challenge
// was taken away. A guard made with no scope in force treats its source as
// plain rtsp.
class RtspGuardScope {
 public:
  RtspGuardScope(std::string camera, bool tls, std::function<void()> on_refused);
  ~RtspGuardScope();
  RtspGuardScope(const RtspGuardScope&) = delete;
  RtspGuardScope& operator=(const RtspGuardScope&) = delete;

  // Whether a guard took this scope: the source made meanwhile is guarded.
  bool Taken() const;

  struct Data;

 private:
  std::shared_ptr<Data> data_;
  std::shared_ptr<Data> previous_;
};

// "host:port" of an rtsp:// or rtsps:// URL as rtspsrc connects to it: the
// host lower-cased, an IPv6 address in brackets, the port written or 554.
// Empty when the URL cannot be read.
std::string RtspHostPort(std::string_view url);

}  // namespace orvika
