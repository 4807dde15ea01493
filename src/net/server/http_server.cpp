#include "net/server/http_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "core/log.h"
#include "core/named_thread.h"
#include "net/server/http_connection.h"
#include "net/server/socket_io.h"

namespace orvika {

namespace {

constexpr log::Channel kLog("server");

using Clock = std::chrono::steady_clock;

// How long the accept loop rests after a failure such as running out of
// file descriptors, so it neither spins nor dies.
constexpr std::chrono::milliseconds kAcceptBackoff{50};

std::runtime_error BindError() {
  return std::runtime_error("Could not bind socket. Address and port are already in use.");
}

#ifdef TCP_DEFER_ACCEPT
// TCP_DEFER_ACCEPT as an option asio can set: an int, in seconds, at the TCP
// level.
class DeferAccept {
 public:
  explicit DeferAccept(int seconds) : seconds_(seconds) {}
  template <typename Protocol>
  int level(const Protocol&) const {
    return IPPROTO_TCP;
  }
  template <typename Protocol>
  int name(const Protocol&) const {
    return TCP_DEFER_ACCEPT;
  }
  template <typename Protocol>
  const int* data(const Protocol&) const {
    return &seconds_;
  }
  template <typename Protocol>
  size_t size(const Protocol&) const {
    return sizeof(seconds_);
  }

 private:
  int seconds_;
};
#endif

int PoolSize(int wanted) {
  if (wanted > 0)
    return wanted;
  return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 2, 4);
}

// One server thread: its own io_context and its own descriptor of the shared
// listening socket. A connection stays on the thread that accepted it, so
// its work needs no strand and never hops between threads.
class Worker {
 public:
  explicit Worker(ConnectionContext& context) : context_(context), acceptor_(io_), backoff_(io_) {}

  // Takes a descriptor of the listening socket.
  void Assign(int listener) { acceptor_.assign(asio::ip::tcp::v4(), listener); }

  // owner keeps the worker alive until its thread has left io_.run(), even
  // when the thread is given up.
  void Run(std::shared_ptr<const void> owner) {
    work_.emplace(io_.get_executor());
    // The first accept runs on the worker's thread, like every later one.
    asio::post(io_, [this] { Accept(); });
    thread_ = StartThread("server-worker", [this, owner = std::move(owner)] {
      socket_io::BlockBrokenPipe();
      for (;;) {
        try {
          io_.run();
          return;
        } catch (const std::exception& e) {
          // A failed handler took its connection with it; go on serving the
          // others.
          kLog.Warn("a connection ended on an error: ", e.what());
        } catch (...) {
          kLog.Warn("a connection ended on an error");
        }
      }
    });
  }

  void CloseListener() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    asio::error_code ignored;
    acceptor_.close(ignored);
    backoff_.cancel();
  }

  void Join() {
    work_.reset();
    io_.stop();
    if (thread_.joinable())
      thread_.join();
  }

  // For a thread stuck in a handler: it leaves once the handler returns.
  void Abandon() {
    work_.reset();
    io_.stop();
    if (thread_.joinable())
      thread_.detach();
  }

  asio::io_context& Io() { return io_; }

 private:
  // Accepts every pending connection, serving each as far as it goes
  // without waiting, then has the reactor wake it for the next. mutex_ is
  // held only around each use of the listener, which the stopping thread
  // may close at any moment.
  void Accept() {
    for (;;) {
      int fd = -1;
      uint32_t peer = 0;
      socket_io::Result accepted;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_)
          return;
        accepted = socket_io::Accept(acceptor_.native_handle(), fd, peer);
        if (accepted.status == socket_io::Status::kWouldBlock) {
          // Another worker may have taken it: wait for the next one.
          acceptor_.async_wait(asio::socket_base::wait_read, [this](const asio::error_code& e) {
            if (!e)
              Accept();
          });
          return;
        }
      }
      if (accepted.status == socket_io::Status::kDone) {
        if (accept_failing_) {
          accept_failing_ = false;
          kLog.Info("accepting connections again");
        }
        Admit(fd, peer);
        continue;
      }
      // A client that gave up while queued costs nothing. Anything else (out
      // of descriptors or memory) gets a short rest before trying again, so
      // the loop neither spins nor dies.
      if (accepted.error == ECONNABORTED || accepted.error == EPROTO || accepted.error == EPERM) {
        continue;
      }
      // Said once for a run of failures, not at every retry.
      if (!accept_failing_) {
        accept_failing_ = true;
        kLog.Warn("accept failed: ", std::generic_category().message(accepted.error), "; retrying");
      }
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_)
        return;
      backoff_.expires_after(kAcceptBackoff);
      backoff_.async_wait([this](const asio::error_code& e) {
        if (!e)
          Accept();
      });
      return;
    }
  }

  void Admit(int fd, uint32_t peer) {
    asio::ip::tcp::socket socket(io_);
    asio::error_code error;
    socket.assign(asio::ip::tcp::v4(), fd, error);
    // accept4 made it non-blocking already; this tells asio so.
    if (!error)
      socket.non_blocking(true, error);
    if (error) {
      if (!socket.is_open())
        socket_io::Close(fd);
      return;
    }
    auto connection = std::make_shared<HttpConnection>(std::move(socket), peer, io_, context_);
    // When no room can be made, or while stopping, the connection is
    // dropped here, which closes it at once.
    if (context_.registry.Add(connection, context_.limits.max_connections))
      connection->Start();
  }

  ConnectionContext& context_;
  // One thread runs it: handlers need no strand.
  asio::io_context io_{1};
  std::mutex mutex_;  // guards acceptor_, backoff_, stopping_
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer backoff_;
  bool stopping_ = false;
  bool accept_failing_ = false;  // the worker's own thread only
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::thread thread_;
};

// How often the open connections are checked for a passed deadline: a
// fraction of the shortest time-out, so none runs much over.
std::chrono::milliseconds SweepPeriod(const ServerLimits& limits) {
  const auto shortest =
      std::min({limits.idle_timeout, limits.request_timeout, limits.linger_timeout});
  return std::clamp(shortest / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(250));
}

}  // namespace

// One activation: the listening socket, the worker threads and the
// connections they accepted. It owns copies of everything its connections
// use, so it may outlive a stop that timed out; its threads and any answer
// still owed share it, so once given up it goes with the last of them.
class HttpServer::Runtime : public std::enable_shared_from_this<Runtime> {
 public:
  Runtime(const ServerLimits& limits, const std::string& server_software,
          const CommandHandler& handler)
      : listener_(io_) {
    context_.limits = limits;
    context_.server_software = server_software;
    context_.handler = handler;
  }

  void Listen(int32_t port) {
    if (port < 0 || port > 65535)
      throw BindError();
    try {
      const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::any(),
                                             static_cast<uint16_t>(port));
      asio::error_code error;  // for options that only make it faster
      listener_.open(endpoint.protocol());
      listener_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
      listener_.bind(endpoint);
      listener_.listen(context_.limits.backlog);
      // Shared by every duplicate: an accept with nothing pending returns.
      listener_.non_blocking(true);
#ifdef TCP_DEFER_ACCEPT
      // The kernel hands over a connection once its first bytes are in, so
      // reading them almost never has to wait; a silent client is handed
      // over anyway after about a second, and then times out as usual.
      listener_.set_option(DeferAccept(1), error);
#endif
      port_ = listener_.local_endpoint().port();
    } catch (const asio::system_error&) {
      asio::error_code ignored;
      listener_.close(ignored);
      throw BindError();
    }
  }

  // Every worker waits on a duplicate of the one listening socket: the
  // kernel wakes them and whichever accepts first serves the connection.
  void Run() {
    const int count = PoolSize(context_.limits.threads);
    for (int i = 0; i < count; ++i) {
      const int fd = ::fcntl(listener_.native_handle(), F_DUPFD_CLOEXEC, 0);
      if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "dup");
      auto worker = std::make_unique<Worker>(context_);
      try {
        worker->Assign(fd);
      } catch (...) {
        ::close(fd);
        throw;
      }
      workers_.push_back(std::move(worker));
    }
    // The workers hold the socket now; ours would keep the port bound.
    asio::error_code ignored;
    listener_.close(ignored);
    context_.owner = weak_from_this();
    try {
      for (auto& worker : workers_)
        worker->Run(shared_from_this());
    } catch (...) {
      // The threads that did start hold the runtime: end them.
      Stop(std::nullopt);
      throw;
    }
    Sweep();
  }

  // Closes the listener and every connection and waits for them until
  // deadline (none: as long as it takes); joins the threads once they are
  // all gone. False when the deadline passed first.
  bool Stop(std::optional<Clock::time_point> deadline) {
    for (auto& worker : workers_)
      worker->CloseListener();
    {
      std::lock_guard<std::mutex> lock(sweep_mutex_);
      sweeping_ = false;
      if (sweep_)
        sweep_->cancel();
    }
    context_.registry.CloseAll();
    if (deadline) {
      if (!context_.registry.WaitEmpty(*deadline))
        return false;
    } else {
      while (!context_.registry.WaitEmpty(Clock::now() + std::chrono::seconds(1))) {
      }
    }
    Join();
    return true;
  }

  // For a runtime whose stop timed out: joins it once its last connection
  // has ended.
  bool TryJoin() {
    if (context_.registry.Count() != 0)
      return false;
    Join();
    return true;
  }

  // For a runtime whose stop timed out and that nobody will wait for: its
  // threads leave as soon as their handlers return, and the last of them,
  // or of the answers still owed, frees it.
  void Abandon() {
    for (auto& worker : workers_)
      worker->Abandon();
  }

  uint16_t Port() const {
    return port_;
  }
  size_t OpenConnections() const {
    return context_.registry.Count();
  }

 private:
  // Time-outs are enforced by one periodic sweep over the connections
  // rather than a timer per connection, which would cost system calls on
  // every request.
  void Sweep() {
    std::lock_guard<std::mutex> lock(sweep_mutex_);
    if (!sweep_)
      sweep_.emplace(workers_.front()->Io());
    ArmSweep();
  }

  void ArmSweep() {
    if (!sweeping_)
      return;
    sweep_->expires_after(SweepPeriod(context_.limits));
    sweep_->async_wait([this](const asio::error_code& error) {
      if (error)
        return;
      context_.registry.CloseExpired(Clock::now());
      std::lock_guard<std::mutex> lock(sweep_mutex_);
      ArmSweep();
    });
  }

  void Join() {
    {
      std::lock_guard<std::mutex> lock(sweep_mutex_);
      sweeping_ = false;
    }
    for (auto& worker : workers_)
      worker->Join();
    sweep_.reset();
  }

  // First in, last out: connections reach it from their destructors.
  ConnectionContext context_;
  asio::io_context io_;  // only for opening and binding the listener
  asio::ip::tcp::acceptor listener_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::mutex sweep_mutex_;
  std::optional<asio::steady_timer> sweep_;
  bool sweeping_ = true;
  uint16_t port_ = 0;
};

HttpServer::HttpServer(CommandHandler handler, ServerLimits limits, std::string server_software)
    : limits_(std::move(limits)),
      server_software_(std::move(server_software)),
      handler_(std::move(handler)) {}

HttpServer::~HttpServer() {
  // Bounded like a stop: a handler that does not return in time is left to
  // finish on its own.
  if (running_ && !running_->Stop(Clock::now() + limits_.stop_timeout))
    running_->Abandon();
  for (const auto& runtime : retired_) {
    if (!runtime->TryJoin())
      runtime->Abandon();
  }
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
  std::erase_if(retired_,
                [](const std::shared_ptr<Runtime>& runtime) { return runtime->TryJoin(); });
  auto runtime = std::make_shared<Runtime>(limits_, server_software_, handler_);
  runtime->Listen(default_port_);
  runtime->Run();
  running_ = std::move(runtime);
}

void HttpServer::Stop() {
  std::shared_ptr<Runtime> runtime = std::move(running_);
  const Clock::time_point deadline = Clock::now() + limits_.stop_timeout;
  bool stopped = false;
  const std::function<void()> wait = [&] { stopped = runtime->Stop(deadline); };
  if (wait_runner_)
    wait_runner_(wait);
  else
    wait();
  if (!stopped) {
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
