#pragma once
// One accepted connection of the snapshot server: reads one request, hands it
// to the handler, writes the reply and closes. All of its work runs on its
// own strand, so its socket and timer are never touched by two threads.

#include <asio.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/server_limits.h"

namespace orvika {

class HttpConnection;

// The open connections of one running server, so stopping can close them
// all and wait until the last one has ended.
class ConnectionRegistry {
 public:
  // Fails once CloseAll() has begun, or when max connections are open.
  bool Add(const std::shared_ptr<HttpConnection>& connection, size_t max);
  void Remove(const HttpConnection* connection);
  // Refuses new connections from now on and closes every open one.
  void CloseAll();
  // Waits until no connection is left, at most until deadline.
  bool WaitEmpty(std::chrono::steady_clock::time_point deadline);
  size_t Count() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable emptied_;
  bool closing_ = false;
  std::unordered_map<const HttpConnection*, std::weak_ptr<HttpConnection>> open_;
};

// What every connection of one server shares; it outlives them all.
struct ConnectionContext {
  ServerLimits limits;
  std::string server_software;
  CommandHandler handler;
  ConnectionRegistry registry;
};

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  // socket's executor must be a strand of its own.
  HttpConnection(asio::ip::tcp::socket socket, ConnectionContext& context);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Begins reading the request; call once, after the registry took it.
  void Start();
  // Ends the connection from any thread: the socket closes on its strand and
  // whatever it was waiting for ends.
  void Close();

 private:
  using Clock = std::chrono::steady_clock;
  class SendState;

  void Read();
  void OnRead(const asio::error_code& error, size_t size);
  void Dispatch();
  void Write(HttpReply reply);
  void WriteMore();
  void Linger();
  void LingerRead();
  void ArmTimer(Clock::time_point deadline);
  void Finish();

  asio::ip::tcp::socket socket_;
  asio::steady_timer timer_;
  ConnectionContext& context_;
  HttpRequestReader reader_;
  Clock::time_point request_deadline_;
  std::atomic<bool> closing_{false};
  bool finished_ = false;
  bool head_only_ = false;
  std::string head_;
  SharedBytes body_;
  size_t written_ = 0;
  size_t lingered_ = 0;
  std::array<char, 4096> buffer_;
};

}  // namespace orvika
