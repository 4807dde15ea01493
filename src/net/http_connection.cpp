#include "net/http_connection.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <utility>

namespace orvika {

namespace {

// What a client may still send after the reply before we stop waiting for
// it to close.
constexpr size_t kMaxLingerBytes = 64 * 1024;

}  // namespace

bool ConnectionRegistry::Add(const std::shared_ptr<HttpConnection>& connection, size_t max) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closing_ || open_.size() >= max)
    return false;
  open_.emplace(connection.get(), connection);
  return true;
}

void ConnectionRegistry::Remove(const HttpConnection* connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (open_.erase(connection) != 0 && open_.empty())
    emptied_.notify_all();
}

void ConnectionRegistry::CloseAll() {
  std::vector<std::shared_ptr<HttpConnection>> open;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    open.reserve(open_.size());
    for (const auto& entry : open_) {
      if (auto connection = entry.second.lock())
        open.push_back(std::move(connection));
    }
  }
  // Outside the lock: dropping the last reference here removes the
  // connection from the registry.
  for (const auto& connection : open)
    connection->Close();
}

bool ConnectionRegistry::WaitEmpty(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  return emptied_.wait_until(lock, deadline, [this] { return open_.empty(); });
}

size_t ConnectionRegistry::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_.size();
}

// The handler's way back to the connection: the first reply sent wins, and
// when every copy of it is gone unsent, the empty reply goes out.
class HttpConnection::SendState {
 public:
  explicit SendState(std::shared_ptr<HttpConnection> connection)
      : connection_(std::move(connection)) {}

  ~SendState() {
    if (sent_.exchange(true))
      return;
    try {
      Post(HttpReply{});
    } catch (...) {
      // Nothing can be sent; the connection closes when it is released.
    }
  }

  void Send(HttpReply reply) {
    if (!sent_.exchange(true))
      Post(std::move(reply));
  }

 private:
  void Post(HttpReply reply) {
    std::shared_ptr<HttpConnection> connection = connection_;
    asio::dispatch(connection->socket_.get_executor(),
                   [connection, reply = std::move(reply)]() mutable {
                     connection->Write(std::move(reply));
                   });
  }

  std::shared_ptr<HttpConnection> connection_;
  std::atomic<bool> sent_{false};
};

HttpConnection::HttpConnection(asio::ip::tcp::socket socket, ConnectionContext& context)
    : socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      context_(context),
      reader_(context.limits.request) {}

HttpConnection::~HttpConnection() {
  context_.registry.Remove(this);
}

void HttpConnection::Start() {
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    asio::error_code ignored;
    // The reply goes out in one write followed by our FIN; never hold its
    // tail back for an acknowledgement.
    self->socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    self->request_deadline_ = Clock::now() + self->context_.limits.request_timeout;
    self->Read();
  });
}

void HttpConnection::Close() {
  // Seen at once even while the handler holds the strand, so a reply it
  // sends afterwards is dropped, not written.
  closing_ = true;
  asio::post(socket_.get_executor(), [self = shared_from_this()] { self->Finish(); });
}

void HttpConnection::Read() {
  ArmTimer(std::min(Clock::now() + context_.limits.idle_timeout, request_deadline_));
  socket_.async_read_some(asio::buffer(buffer_),
                          [self = shared_from_this()](const asio::error_code& error,
                                                      size_t size) { self->OnRead(error, size); });
}

void HttpConnection::OnRead(const asio::error_code& error, size_t size) {
  if (finished_)
    return;
  HttpRequestReader::State state;
  if (!error) {
    state = reader_.Feed(std::string_view(buffer_.data(), size));
  } else if (error == asio::error::eof) {
    state = reader_.FeedEof();
  } else {
    Finish();
    return;
  }
  switch (state) {
    case HttpRequestReader::State::kNeedMore:
      Read();
      break;
    case HttpRequestReader::State::kRejected:
      Finish();
      break;
    case HttpRequestReader::State::kComplete:
      Dispatch();
      break;
  }
}

void HttpConnection::Dispatch() {
  // No time limit while the handler works; stopping the server still ends
  // the connection.
  timer_.expires_at(Clock::time_point::max());
  head_only_ = reader_.Request().method == "HEAD";
  auto state = std::make_shared<SendState>(shared_from_this());
  try {
    context_.handler(reader_.Request(),
                     [state](HttpReply reply) { state->Send(std::move(reply)); });
  } catch (const std::exception& e) {
    HttpReply reply;
    MakeServerError(reply, e.what());
    state->Send(std::move(reply));
  } catch (...) {
    HttpReply reply;
    MakeServerError(reply, "Unknown error");
    state->Send(std::move(reply));
  }
}

void HttpConnection::Write(HttpReply reply) {
  if (finished_ || closing_) {
    Finish();
    return;
  }
  head_ = FormatReplyHead(reply, context_.server_software);
  if (!head_only_ && reply.BodySize() > 0)
    body_ = std::move(reply.body);
  written_ = 0;
  WriteMore();
}

void HttpConnection::WriteMore() {
  const size_t body_size = body_ ? body_->size() : 0;
  const size_t total = head_.size() + body_size;
  if (written_ >= total) {
    Linger();
    return;
  }
  // The body is written from the shared bytes themselves, never copied.
  std::array<asio::const_buffer, 2> buffers;
  if (written_ < head_.size()) {
    buffers[0] = asio::buffer(head_.data() + written_, head_.size() - written_);
    if (body_)
      buffers[1] = asio::buffer(*body_);
  } else {
    buffers[0] = asio::buffer(body_->data() + (written_ - head_.size()), total - written_);
  }
  ArmTimer(Clock::now() + context_.limits.idle_timeout);
  socket_.async_write_some(buffers, [self = shared_from_this()](const asio::error_code& error,
                                                                size_t size) {
    if (self->finished_)
      return;
    if (error) {
      self->Finish();
      return;
    }
    self->written_ += size;
    self->WriteMore();
  });
}

void HttpConnection::Linger() {
  body_.reset();
  asio::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  ArmTimer(Clock::now() + context_.limits.linger_timeout);
  LingerRead();
}

void HttpConnection::LingerRead() {
  socket_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](
                                                     const asio::error_code& error, size_t size) {
    if (self->finished_)
      return;
    self->lingered_ += size;
    if (error || self->lingered_ > kMaxLingerBytes) {
      self->Finish();
      return;
    }
    self->LingerRead();
  });
}

void HttpConnection::ArmTimer(Clock::time_point deadline) {
  timer_.expires_at(deadline);
  timer_.async_wait([self = shared_from_this()](const asio::error_code& error) {
    // A wait that completed just before the timer was re-armed sees a
    // deadline still ahead and changes nothing.
    if (!error && !self->finished_ && self->timer_.expiry() <= Clock::now())
      self->Finish();
  });
}

void HttpConnection::Finish() {
  if (finished_)
    return;
  finished_ = true;
  asio::error_code ignored;
  timer_.cancel();
  socket_.close(ignored);
  body_.reset();
}

}  // namespace orvika
