#pragma once
// The snapshot HTTP server: one listening socket on every local IPv4 address,
// a small fixed pool of threads serving all connections asynchronously, one
// request per connection, the connection closed after the reply.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/server/server_limits.h"

namespace orvika {

// Switched on and off from one thread (the UI thread); the handler runs on
// the server's threads.
class HttpServer {
 public:
  static constexpr int32_t kDefaultPort = 8084;

  explicit HttpServer(CommandHandler handler, ServerLimits limits = {},
                      std::string server_software = kServerSoftware);
  // Stops a running server, waiting for its connections up to the stop
  // timeout. Connections still busy then (a handler that has not returned,
  // or an answer still owed) are left to end on their own, as after a stop
  // that timed out; what they use is freed with the last of them. Such a
  // handler must keep alive whatever of its own it still uses.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Starts or stops the server; nothing happens when it already is in that
  // state. Starting binds DefaultPort() and throws std::runtime_error "Could
  // not bind socket. Address and port are already in use." when it cannot,
  // staying inactive. Stopping closes the listener and every connection and
  // waits for them up to the stop timeout, else throws std::runtime_error
  // "Terminate Thread Timeout"; the server is inactive either way, and the
  // connections still busy end on their own.
  void SetBroadcasting(bool on);
  bool IsBroadcasting() const { return running_ != nullptr; }

  // How a stop's wait for its connections runs: wait is handed to the
  // runner, which returns once wait has (rethrowing what it threw). A UI
  // runs it on another thread and keeps painting meanwhile; by default it
  // runs on the calling thread. The outcome is the same either way.
  using WaitRunner = std::function<void(const std::function<void()>& wait)>;
  void SetWaitRunner(WaitRunner runner) { wait_runner_ = std::move(runner); }

  // Takes effect at the next start. Port 0 lets the system choose one (see
  // LocalPort()); a port outside 0 to 65535 fails to bind.
  int32_t DefaultPort() const { return default_port_; }
  void SetDefaultPort(int32_t port) { default_port_ = port; }

  // The port listened on while active, 0 while inactive.
  uint16_t LocalPort() const;
  // Connections accepted and not yet ended (of the running server).
  size_t OpenConnections() const;

 private:
  class Runtime;

  void Start();
  void Stop();

  ServerLimits limits_;
  std::string server_software_;
  CommandHandler handler_;
  WaitRunner wait_runner_;
  int32_t default_port_ = kDefaultPort;
  std::shared_ptr<Runtime> running_;
  // Runtimes whose stop timed out; their busy connections end on their own
  // and their threads are joined later.
  std::vector<std::shared_ptr<Runtime>> retired_;
};

}  // namespace orvika
