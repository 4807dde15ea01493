#include "net/http_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "net/http_connection.h"

namespace orvika {

namespace {

using Clock = std::chrono::steady_clock;

// How long the accept loop rests after a failure such as running out of
// file descriptors, so it neither spins nor dies.
constexpr std::chrono::milliseconds kAcceptBackoff{50};

std::runtime_error BindError() {
  return std::runtime_error("Could not bind socket. Address and port are already in use.");
}

int PoolSize(int wanted) {
  if (wanted > 0)
    return wanted;
  return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 2, 4);
}

}  // namespace

// One activation: the listener, the thread pool and the connections it
// accepted. It owns copies of everything its connections use, so it may
// outlive a stop that timed out.
class HttpServer::Runtime {
 public:
  Runtime(const ServerLimits& limits, const std::string& server_software,
          const CommandHandler& handler)
      : accept_strand_(asio::make_strand(io_)), acceptor_(accept_strand_), backoff_(accept_strand_) {
    context_.limits = limits;
    context_.server_software = server_software;
    context_.handler = handler;
  }

  ~Runtime() {
    if (started_ && !joined_)
      Stop(std::nullopt);
  }

  void Listen(int32_t port) {
    if (port < 0 || port > 65535)
      throw BindError();
    try {
      const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::any(),
                                             static_cast<uint16_t>(port));
      acceptor_.open(endpoint.protocol());
      acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
      acceptor_.bind(endpoint);
      acceptor_.listen(context_.limits.backlog);
      port_ = acceptor_.local_endpoint().port();
    } catch (const asio::system_error&) {
      asio::error_code ignored;
      acceptor_.close(ignored);
      throw BindError();
    }
  }

  void Run() {
    work_.emplace(io_.get_executor());
    asio::post(accept_strand_, [this] { Accept(); });
    const int count = PoolSize(context_.limits.threads);
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        for (;;) {
          try {
            io_.run();
            return;
          } catch (...) {
            // A failed handler took its connection with it; go on serving
            // the others.
          }
        }
      });
    }
    started_ = true;
  }

  // Closes the listener and every connection and waits for them until
  // deadline (none: as long as it takes); joins the threads once they are
  // all gone. False when the deadline passed first.
  bool Stop(std::optional<Clock::time_point> deadline) {
    stopping_ = true;
    if (!listener_closed_.valid()) {
      auto closed = std::make_shared<std::promise<void>>();
      listener_closed_ = closed->get_future();
      asio::post(accept_strand_, [this, closed] {
        asio::error_code ignored;
        acceptor_.close(ignored);
        backoff_.cancel();
        closed->set_value();
      });
    }
    context_.registry.CloseAll();
    if (deadline) {
      if (listener_closed_.wait_until(*deadline) != std::future_status::ready ||
          !context_.registry.WaitEmpty(*deadline)) {
        return false;
      }
    } else {
      listener_closed_.wait();
      while (!context_.registry.WaitEmpty(Clock::now() + std::chrono::seconds(1))) {
      }
    }
    Join();
    return true;
  }

  // For a runtime whose stop timed out: joins it when its last connection
  // has ended.
  bool TryJoin() {
    if (listener_closed_.wait_for(std::chrono::seconds(0)) != std::future_status::ready ||
        context_.registry.Count() != 0) {
      return false;
    }
    Join();
    return true;
  }

  uint16_t Port() const { return port_; }
  size_t OpenConnections() const { return context_.registry.Count(); }

 private:
  void Accept() {
    acceptor_.async_accept(
        asio::any_io_executor(asio::make_strand(io_)),
        [this](const asio::error_code& error, asio::ip::tcp::socket socket) {
          OnAccept(error, std::move(socket));
        });
  }

  void OnAccept(const asio::error_code& error, asio::ip::tcp::socket socket) {
    if (error == asio::error::operation_aborted || stopping_)
      return;
    if (error) {
      // A client that gave up while queued costs nothing; anything else
      // (out of descriptors or memory) gets a short rest before trying again.
      if (error == asio::error::connection_aborted || error == asio::error::connection_reset) {
        Accept();
        return;
      }
      backoff_.expires_after(kAcceptBackoff);
      backoff_.async_wait([this](const asio::error_code& e) {
        if (!e && !stopping_)
          Accept();
      });
      return;
    }
    auto connection = std::make_shared<HttpConnection>(std::move(socket), context_);
    // Beyond the cap, or while stopping, the connection is dropped here,
    // which closes it at once.
    if (context_.registry.Add(connection, context_.limits.max_connections))
      connection->Start();
    Accept();
  }

  void Join() {
    work_.reset();
    io_.stop();
    for (std::thread& thread : threads_) {
      if (thread.joinable())
        thread.join();
    }
    joined_ = true;
  }

  // First in, last out: connections reach it from their destructors.
  ConnectionContext context_;
  asio::io_context io_;
  asio::strand<asio::io_context::executor_type> accept_strand_;
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer backoff_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stopping_{false};
  std::future<void> listener_closed_;
  bool started_ = false;
  bool joined_ = false;
  uint16_t port_ = 0;
};

HttpServer::HttpServer(CommandHandler handler, ServerLimits limits, std::string server_software)
    : limits_(std::move(limits)),
      server_software_(std::move(server_software)),
      handler_(std::move(handler)) {}

HttpServer::~HttpServer() {
  running_.reset();
  retired_.clear();
}

void HttpServer::SetBroadcasting(bool on) {
  if (on == IsBroadcasting())
    return;
  if (on)
    Start();
  else
    Stop();
}

void HttpServer::Start() {
  std::erase_if(retired_, [](const std::unique_ptr<Runtime>& runtime) { return runtime->TryJoin(); });
  auto runtime = std::make_unique<Runtime>(limits_, server_software_, handler_);
  runtime->Listen(default_port_);
  runtime->Run();
  running_ = std::move(runtime);
}

void HttpServer::Stop() {
  std::unique_ptr<Runtime> runtime = std::move(running_);
  if (!runtime->Stop(Clock::now() + limits_.stop_timeout)) {
    retired_.push_back(std::move(runtime));
    throw std::runtime_error("Terminate Thread Timeout");
  }
}

uint16_t HttpServer::LocalPort() const {
  return running_ ? running_->Port() : 0;
}

size_t HttpServer::OpenConnections() const {
  return running_ ? running_->OpenConnections() : 0;
}

}  // namespace orvika
