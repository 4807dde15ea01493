#include "net/server/http_connection.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/log.h"

namespace orvika {

namespace {

constexpr log::Channel kLog("server");

// What a client may still send after the reply before we stop waiting for
// it to close.
constexpr size_t kMaxLingerBytes = 64 * 1024;

constexpr auto kNotStalled = HttpConnection::Clock::time_point::max().time_since_epoch().count();

// What a non-blocking call on the socket came to.
socket_io::Result Outcome(const asio::error_code& error, size_t bytes) {
  using socket_io::Status;
  if (!error)
    return socket_io::Result{Status::kDone, bytes, 0};
  if (error == asio::error::would_block || error == asio::error::try_again)
    return socket_io::Result{Status::kWouldBlock, 0, 0};
  if (error == asio::error::eof)
    return socket_io::Result{Status::kEnd, 0, 0};
  return socket_io::Result{Status::kError, 0, error.value()};
}

}  // namespace

bool ConnectionRegistry::Add(const std::shared_ptr<HttpConnection>& connection, size_t max) {
  std::shared_ptr<HttpConnection> evicted;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_)
      return false;
    const uint32_t peer = connection->peer_;
    const auto counted = peers_.find(peer);
    if (counted != peers_.end() && counted->second.connections >= PeerShare(max)) {
      // The address makes room among its own: first one that costs nothing
      // to drop, else the one that has kept its reply waiting longest, so
      // slow readers from one address cannot hold the others' places.
      auto it = FindIdle(peer);
      if (it == open_.end())
        it = FindSlowest(peer, false);
      if (it == open_.end())
        return false;
      evicted = Unlist(it);
    } else if (open_.size() >= max) {
      // Those waiting for their request or lingering after their reply cost
      // nothing to drop, and a flood of idle clients that keeps coming back
      // must not lock everyone else out until the silence limit; one being
      // answered is kept.
      const auto it = FindIdle(std::nullopt);
      if (it == open_.end())
        return false;
      evicted = Unlist(it);
    }
    connection->entry_ = open_.insert(open_.end(), Entry{connection.get(), connection});
    connection->registered_ = true;
    ++peers_[peer].connections;
  }
  // Outside the lock: this may be the last reference, whose destructor
  // takes the lock to leave the registry.
  if (evicted)
    evicted->Close();
  return true;
}

bool ConnectionRegistry::AddStream(HttpConnection* connection, size_t max) {
  std::shared_ptr<HttpConnection> evicted;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!connection->registered_)
      return false;  // closed to make room
    PeerCount& peer = peers_[connection->peer_];
    if (peer.streams >= PeerShare(max)) {
      // Streams that keep up wait only for the next picture; only one whose
      // client leaves a part waiting gives its place up.
      const auto it = FindSlowest(connection->peer_, true);
      if (it == open_.end())
        return false;
      evicted = Unlist(it);
    } else if (streams_ >= max) {
      return false;
    }
    connection->stream_counted_ = true;
    ++streams_;
    ++peers_[connection->peer_].streams;
  }
  if (evicted)
    evicted->Close();
  return true;
}

void ConnectionRegistry::RemoveStream(HttpConnection* connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  ReleaseStream(connection);
  Forget(connection->peer_);
}

void ConnectionRegistry::Remove(HttpConnection* connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!connection->registered_)
    return;
  Unlist(connection->entry_);
  if (open_.empty())
    emptied_.notify_all();
}

ConnectionRegistry::Entries::iterator ConnectionRegistry::FindIdle(std::optional<uint32_t> peer) {
  return std::find_if(open_.begin(), open_.end(), [peer](const Entry& e) {
    return (!peer || e.connection->peer_ == *peer) && e.connection->ClaimIdle();
  });
}

ConnectionRegistry::Entries::iterator ConnectionRegistry::FindSlowest(uint32_t peer,
                                                                      bool streams_only) {
  auto slowest = open_.end();
  auto since = kNotStalled;
  for (auto it = open_.begin(); it != open_.end(); ++it) {
    const HttpConnection& c = *it->connection;
    if (c.peer_ != peer || (streams_only && !c.stream_counted_))
      continue;
    const auto stalled = c.stalled_since_.load(std::memory_order_relaxed);
    if (stalled < since) {
      since = stalled;
      slowest = it;
    }
  }
  return slowest;
}

std::shared_ptr<HttpConnection> ConnectionRegistry::Unlist(Entries::iterator it) {
  HttpConnection* connection = it->connection;
  std::shared_ptr<HttpConnection> owner = it->owner.lock();
  connection->registered_ = false;
  open_.erase(it);
  --peers_[connection->peer_].connections;
  ReleaseStream(connection);
  Forget(connection->peer_);
  return owner;
}

void ConnectionRegistry::ReleaseStream(HttpConnection* connection) {
  if (!connection->stream_counted_)
    return;
  connection->stream_counted_ = false;
  --streams_;
  --peers_[connection->peer_].streams;
}

void ConnectionRegistry::Forget(uint32_t peer) {
  const auto it = peers_.find(peer);
  if (it != peers_.end() && it->second.connections == 0 && it->second.streams == 0)
    peers_.erase(it);
}

std::vector<std::shared_ptr<HttpConnection>> ConnectionRegistry::Live() {
  std::vector<std::shared_ptr<HttpConnection>> live;
  std::lock_guard<std::mutex> lock(mutex_);
  live.reserve(open_.size());
  for (const Entry& entry : open_) {
    if (auto connection = entry.owner.lock())
      live.push_back(std::move(connection));
  }
  return live;
}

// Both close outside the lock: a reference dropped here may be a
// connection's last, whose destructor takes the lock to leave the registry.
void ConnectionRegistry::CloseExpired(std::chrono::steady_clock::time_point now) {
  for (const auto& connection : Live()) {
    if (connection->Expired(now))
      connection->Close();
  }
}

void ConnectionRegistry::CloseAll() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  for (const auto& connection : Live())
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
      : owner_(connection->context_.owner.lock()), connection_(std::move(connection)) {}

  ~SendState() {
    if (sent_.exchange(true))
      return;
    try {
      Post(HttpReply{});
    } catch (const std::exception& e) {
      // Nothing can be sent; the connection closes when it is released.
      kLog.Warn("a reply could not be queued: ", e.what());
    } catch (...) {
      kLog.Warn("a reply could not be queued");
    }
  }

  void Send(HttpReply reply) {
    if (!sent_.exchange(true))
      Post(std::move(reply));
  }

 private:
  void Post(HttpReply reply) {
    std::shared_ptr<HttpConnection> connection = connection_;
    // Runs at once when the handler answers on the connection's own thread.
    asio::dispatch(connection->io_, [connection, reply = std::move(reply)]() mutable {
      connection->Write(std::move(reply));
    });
  }

  // Released last, after the connection.
  std::shared_ptr<const void> owner_;
  std::shared_ptr<HttpConnection> connection_;
  std::atomic<bool> sent_{false};
};

HttpConnection::HttpConnection(asio::ip::tcp::socket socket, uint32_t peer, asio::io_context& io,
                               ConnectionContext& context)
    : io_(io),
      context_(context),
      socket_(std::move(socket)),
      reader_(context.limits.request),
      peer_(peer) {}

HttpConnection::~HttpConnection() {
  // Dropped unfinished when its server's threads were stopped.
  EndStream();
  context_.registry.Remove(this);
}

void HttpConnection::Start() {
  request_deadline_ = Clock::now() + context_.limits.request_timeout;
  Read();
}

void HttpConnection::Close() {
  // Seen at once even while the handler holds the connection's thread, so a
  // reply it sends afterwards is dropped, not written.
  closing_ = true;
  asio::post(io_, [self = shared_from_this()] { self->Finish(); });
}

bool HttpConnection::Expired(Clock::time_point now) const {
  return now.time_since_epoch().count() >= deadline_.load(std::memory_order_relaxed);
}

void HttpConnection::SetDeadline(Clock::time_point deadline) {
  deadline_.store(deadline.time_since_epoch().count(), std::memory_order_relaxed);
}

socket_io::Result HttpConnection::Receive() {
  asio::error_code error;
  for (;;) {
    const size_t n = socket_.read_some(asio::buffer(buffer_), error);
    if (error != asio::error::interrupted)
      return Outcome(error, n);
  }
}

socket_io::Result HttpConnection::Send(std::string_view first, std::string_view second,
                                       std::string_view third) {
  const std::array<asio::const_buffer, 3> parts = {asio::buffer(first), asio::buffer(second),
                                                   asio::buffer(third)};
  asio::error_code error;
  for (;;) {
    const size_t n = socket_.write_some(parts, error);
    if (error != asio::error::interrupted)
      return Outcome(error, n);
  }
}

void HttpConnection::WaitThen(asio::socket_base::wait_type kind, Step next) {
  socket_.async_wait(kind, [self = shared_from_this(), next](const asio::error_code& error) {
    if (self->finished_)
      return;
    if (error) {
      self->Finish();
      return;
    }
    ((*self).*next)();
  });
}

void HttpConnection::Read() {
  SetDeadline(std::min(Clock::now() + context_.limits.idle_timeout, request_deadline_));
  for (;;) {
    const socket_io::Result read = Receive();
    HttpRequestReader::State state;
    switch (read.status) {
      case socket_io::Status::kDone:
        state = reader_.Feed(std::string_view(buffer_.data(), read.bytes));
        break;
      case socket_io::Status::kEnd:
        client_sent_all_ = true;
        state = reader_.FeedEof();
        break;
      case socket_io::Status::kWouldBlock:
        WaitThen(asio::socket_base::wait_read, &HttpConnection::Read);
        return;
      case socket_io::Status::kError:
        Finish();
        return;
    }
    if (state == HttpRequestReader::State::kNeedMore)
      continue;
    if (state == HttpRequestReader::State::kRejected)
      Finish();
    else
      Dispatch();
    return;
  }
}

void HttpConnection::Dispatch() {
  // Lost to a newcomer that needed the room: it is being closed.
  if (!ClaimUnanswered()) {
    Finish();
    return;
  }
  // No time limit while the handler works; stopping the server still ends
  // the connection.
  SetDeadline(Clock::time_point::max());
  head_only_ = reader_.Request().method == "HEAD";
  auto state = std::make_shared<SendState>(shared_from_this());
  try {
    context_.handler(reader_.Request(),
                     [state](HttpReply reply) { state->Send(std::move(reply)); });
  } catch (const std::exception& e) {
    kLog.Warn("request for ", reader_.Request().document, " failed: ", e.what());
    HttpReply reply;
    MakeServerError(reply, e.what());
    state->Send(std::move(reply));
  } catch (...) {
    kLog.Warn("request for ", reader_.Request().document, " failed");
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
  const bool streaming = reply.stream && !head_only_;
  if (streaming && !BeginStream(std::move(reply.stream))) {
    Finish();
    return;
  }
  head_ = FormatReplyHead(reply, context_.server_software);
  if (streaming) {
    // The first boundary goes with the head; every part then ends with the
    // next one, so a client shows a part as soon as its last byte is in.
    head_ += "--";
    head_ += kStreamBoundary;
    head_ += "\r\n";
  } else if (!head_only_ && reply.BodySize() > 0) {
    body_ = std::move(reply.body);
    file_ = context_.files.Find(body_);
    if (file_)
      range_ = file_->Body();
  }
  written_ = 0;
  WriteMore();
}

void HttpConnection::WriteMore() {
  if (!WriteOut())
    return;
  if (stream_) {
    if (!watching_) {
      watching_ = true;
      if (client_sent_all_) {
        // Its request ended with the end of what it sends (a body read until
        // close): nothing can be watched, and no wait holds the connection
        // between pictures, so it holds itself until it ends.
        self_ = shared_from_this();
      } else {
        WatchClient();
      }
    }
    StreamNext();
    return;
  }
  // Closing with unread bytes would reset the connection and could cost the
  // client the reply's tail, so a client that may send more is given time
  // to close first; any other is closed at once.
  if (reader_.MoreMayFollow())
    Linger();
  else
    Finish();
}

bool HttpConnection::WriteOut() {
  SetDeadline(Clock::now() + context_.limits.idle_timeout);
  const std::string_view parts[3] = {
      head_,
      body_ ? std::string_view(reinterpret_cast<const char*>(body_->data()), body_->size())
            : std::string_view(),
      tail_};
  const size_t body = file_ ? range_.size : parts[1].size();
  const size_t total = parts[0].size() + body + parts[2].size();
  while (written_ < total) {
    socket_io::Result sent;
    if (file_) {
      sent = SendFromFile(parts[0].size(), total);
    } else {
      size_t offset = written_;
      size_t first = 0;
      while (offset >= parts[first].size()) {
        offset -= parts[first].size();
        ++first;
      }
      // Without a file the body is written from the shared bytes
      // themselves, never copied by us.
      sent =
          Send(parts[first].substr(offset), first + 1 < 3 ? parts[first + 1] : std::string_view(),
               first + 2 < 3 ? parts[first + 2] : std::string_view());
    }
    if (sent.status == socket_io::Status::kWouldBlock) {
      if (stalled_since_.load(std::memory_order_relaxed) == kNotStalled)
        stalled_since_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
      WaitThen(asio::socket_base::wait_write, &HttpConnection::WriteMore);
      return false;
    }
    if (sent.status != socket_io::Status::kDone) {
      Finish();
      return false;
    }
    written_ += sent.bytes;
  }
  stalled_since_.store(kNotStalled, std::memory_order_relaxed);
  return true;
}

socket_io::Result HttpConnection::SendFromFile(size_t head, size_t total) {
  const int socket = socket_.native_handle();
  const size_t body_end = head + range_.size;
  // The head is held back for the body (MSG_MORE), so the two leave in the
  // same packets; the file's last page then pushes everything out.
  if (written_ < head)
    return socket_io::Send(socket, head_.data() + written_, head - written_, true);
  if (written_ < body_end)
    return socket_io::SendFile(socket, file_->Fd(), range_.offset + (written_ - head),
                               body_end - written_);
  return socket_io::Send(socket, tail_.data() + (written_ - body_end), total - written_, false);
}

bool HttpConnection::BeginStream(std::shared_ptr<PictureStream> stream) {
  if (!context_.registry.AddStream(this, context_.limits.max_streams))
    return false;
  stream_ = std::move(stream);
  // Offers made while the head is written wait in pending_.
  stream_->Subscribe(std::weak_ptr<HttpConnection>(shared_from_this()));
  return true;
}

void HttpConnection::Offer(SharedBytes picture) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(offer_mutex_);
    if (stream_ended_)
      return;
    pending_ = std::move(picture);
    wake = waiting_for_picture_;
    waiting_for_picture_ = false;
  }
  // A connection busy writing takes the picture when its part is done.
  if (wake)
    asio::post(io_, [self = shared_from_this()] { self->StreamNext(); });
}

void HttpConnection::StreamNext() {
  while (!finished_) {
    {
      std::lock_guard<std::mutex> lock(offer_mutex_);
      body_ = std::move(pending_);
      pending_.reset();
      file_.reset();
      waiting_for_picture_ = body_ == nullptr;
    }
    if (!body_) {
      // Nothing owed to the client: no silence limit while it waits.
      SetDeadline(Clock::time_point::max());
      return;
    }
    // The picture's file holds the whole part, head and closing boundary
    // too, so the part goes in one call.
    file_ = context_.files.Find(body_);
    if (file_) {
      range_ = file_->Part();
      head_.clear();
      tail_.clear();
    } else {
      head_ = StreamPartHead(body_->size());
      tail_ = StreamPartTail();
    }
    written_ = 0;
    if (!WriteOut())
      return;
  }
}

void HttpConnection::WatchClient() {
  // Whatever the client sends is dropped; a flood yields to the others.
  for (int reads = 0; reads < 16; ++reads) {
    const socket_io::Result read = Receive();
    switch (read.status) {
      case socket_io::Status::kDone:
        continue;
      case socket_io::Status::kWouldBlock:
        break;
      case socket_io::Status::kEnd:
        // A client gone sends no more; its close shows as the end of what it
        // sends (a client that only closed its sending side, without a body
        // read until close to show it, is taken as gone too).
        Finish();
        return;
      case socket_io::Status::kError:
        Finish();
        return;
    }
    break;
  }
  // The pending wait holds the connection between pictures and ends it as
  // soon as the client goes.
  WaitThen(asio::socket_base::wait_read, &HttpConnection::WatchClient);
}

void HttpConnection::EndStream() {
  if (self_) {
    // Released once this call has unwound.
    asio::post(io_, [self = std::move(self_)] {});
  }
  if (!stream_)
    return;
  {
    std::lock_guard<std::mutex> lock(offer_mutex_);
    stream_ended_ = true;
    pending_.reset();
  }
  stream_->Unsubscribe(this);
  stream_.reset();
  context_.registry.RemoveStream(this);
}

void HttpConnection::Linger() {
  lingering_ = true;
  body_.reset();
  file_.reset();
  asio::error_code ignored;
  socket_.shutdown(asio::socket_base::shutdown_send, ignored);
  SetDeadline(Clock::now() + context_.limits.linger_timeout);
  LingerRead();
}

void HttpConnection::LingerRead() {
  for (;;) {
    const socket_io::Result read = Receive();
    if (read.status == socket_io::Status::kWouldBlock) {
      WaitThen(asio::socket_base::wait_read, &HttpConnection::LingerRead);
      return;
    }
    lingered_ += read.bytes;
    if (read.status != socket_io::Status::kDone || lingered_ > kMaxLingerBytes) {
      Finish();
      return;
    }
  }
}

void HttpConnection::Finish() {
  if (finished_)
    return;
  finished_ = true;
  SetDeadline(Clock::time_point::max());
  asio::error_code ignored;
  socket_.close(ignored);
  body_.reset();
  file_.reset();
  EndStream();
}

}  // namespace orvika
