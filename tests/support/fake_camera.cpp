/*
 * Serves scripted HTTP or HTTPS replies on the loopback address, so that tests can make a camera
 * answer, stall, stream or send slowly. One thread runs Serve, a poll loop that owns the
 * connections: Read collects a request, StartRequest picks its reply, BeginReply lays out the
 * bytes, Write sends them as pace and socket allow, and FinishReply either returns to reading or
 * half-closes. Test threads meet that thread only through the state under mutex_: replies,
 * recorded requests, counters and flags. Release and Stop set a flag and then write to a pipe to
 * wake the poll, while counter changes notify changed_ for WaitUntil.
 */
#include "fake_camera.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace orvika::test {
namespace {

using Clock = std::chrono::steady_clock;

// Limit on request bytes buffered and not yet taken up; a connection that exceeds it is closed.
constexpr size_t kMaxHead = 1 << 20;
constexpr size_t kChunk = 700;  // several chunks even for a small JPEG
// Size of each block an endless reply repeats once its own bytes are out.
constexpr size_t kFiller = 64 * 1024;

// Reads errno, so it has to be called before anything else can change it.
[[noreturn]] void ThrowErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
    ThrowErrno("fcntl");
}

std::string Hex(size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  // The do-while makes 0 come out as "0". Digits are found lowest first and inserted at the front:
  // 700 gives c, then b, then 2, so "2bc".
  do {
    s.insert(s.begin(), kDigits[n % 16]);
    n /= 16;
  } while (n);
  return s;
}

}  // namespace

CameraReply CameraReply::Jpeg(std::vector<uint8_t> jpeg) {
  CameraReply r;
  r.headers = {"Content-Type: image/jpeg"};
  r.body = std::move(jpeg);
  return r;
}

CameraReply CameraReply::Mjpeg(Stream stream) {
  CameraReply r;
  // The boundary is read here, before stream is moved into the reply below.
  r.headers = {"Content-Type: multipart/x-mixed-replace;boundary=" + stream.boundary_param,
               "Cache-Control: no-cache"};
  r.framing = Framing::Close;
  r.stream = std::move(stream);
  return r;
}

CameraReply CameraReply::Status(int status, std::string reason) {
  CameraReply r;
  r.status = status;
  r.reason = std::move(reason);
  r.headers = {"Content-Type: text/html"};
  // The page uses r.reason because the parameter has already been moved from.
  const std::string page = "<html><body>" + r.reason + "</body></html>";
  r.body.assign(page.begin(), page.end());
  return r;
}

CameraReply CameraReply::Redirect(int status, std::string location) {
  CameraReply r = Status(status, "Found");
  r.headers.push_back("Location: " + location);
  return r;
}

CameraReply CameraReply::NoContent() {
  CameraReply r;
  r.status = 204;
  r.reason = "No Content";
  return r;
}

CameraReply CameraReply::Html() {
  // Status supplies the text/html header; only its page is replaced, giving a successful answer
  // that holds no picture.
  CameraReply r = Status(200, "OK");
  const std::string page = "<html><head><title>Login</title></head><body>Log in</body></html>";
  r.body.assign(page.begin(), page.end());
  return r;
}

CameraReply CameraReply::Stall() {
  CameraReply r;
  r.stall = true;
  return r;
}

CameraReply CameraReply::Endless() {
  CameraReply r;
  r.headers = {"Content-Type: image/jpeg"};
  r.framing = Framing::Close;
  r.endless = true;
  return r;
}

std::string PaddingHeader(size_t length) {
  std::string line = "X-Padding: ";
  // length counts the whole line without its line break. The name and separator take 11
  // characters, so a length of 20 adds nine 'a's and anything below 11 adds none.
  line.resize(std::max(length, line.size()), 'a');
  return line;
}

// One client's socket and its progress through request and reply, used by the serving thread
// alone. Reading waits for a full request head, Holding keeps a chosen reply until Release,
// Stalled never answers, Writing sends, and Draining has ended its own side and waits for the
// client to close.
struct FakeCamera::Connection {
  enum class State { Reading, Holding, Stalled, Writing, Draining };

  explicit Connection(int f) : fd(f) {}
  ~Connection() {
    SSL_free(ssl);
    if (fd >= 0)
      ::close(fd);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Bytes of the response allowed on the wire by now.
  size_t Allowed(Clock::time_point now) const {
    if (reply.bytes_per_second == 0)
      return SIZE_MAX;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count();
    // The head is free and only the body is paced: at 10000 bytes per second, 250 ms after the
    // start allows head_size + 2500 bytes.
    return head_size + static_cast<size_t>(ms) * reply.bytes_per_second / 1000;
  }
  bool WantsWrite(Clock::time_point now) const {
    if (state != State::Writing)
      return false;
    // Between parts nothing is left in out, so the clock decides. Once the last part is sent, a
    // stream that closes afterwards still asks for a write, because it is Write that reaches
    // FinishReply.
    if (reply.stream && sent == out.size())
      return PartsDone() ? reply.stream->close_after : now >= next_part;
    return Allowed(now) > written;
  }
  // A count of 0 means the stream has no last part. Call this only when reply.stream is set.
  bool PartsDone() const { return reply.stream->count && parts >= reply.stream->count; }
  // When a paced reply may send its next byte.
  Clock::time_point NextByte() const {
    // Valid only once the head is out, or the subtraction would wrap; Serve asks only when pacing
    // blocks the write, which implies that. With 4 body bytes sent at 3000 per second, the fifth
    // is due at 5 * 1000 / 3000 + 1 = 2 ms, when Allowed grants 6. The added 1 makes up for the
    // division rounding down.
    const size_t body_bytes = written + 1 - head_size;
    return started + std::chrono::milliseconds(body_bytes * 1000 / reply.bytes_per_second + 1);
  }

  int fd;
  SSL* ssl = nullptr;  // a TLS camera's session
  bool handshaken = false;
  // Set while the handshake waits for room to send; Serve then polls for writing and calls Read to
  // resume it.
  bool tls_wants_write = false;
  State state = State::Reading;
  std::string in;
  CameraReply reply;
  std::string out;
  size_t sent = 0;       // of out
  size_t written = 0;    // of the whole response
  size_t head_size = 0;  // the unpaced start of the response
  Clock::time_point started;
  // True while this connection is counted in stats_.open_requests, so that Close knows whether to
  // take it off again.
  bool request_open = false;
  // Marks the connection for removal at the end of the loop's turn; erasing it at once would shift
  // the others away from their poll entries.
  bool closed = false;
  size_t parts = 0;  // of a stream, sent so far
  Clock::time_point next_part;
};

// Port 0 lets the system choose a free port, which getsockname then reads back for Url.
FakeCamera::FakeCamera(uint16_t port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0)
    ThrowErrno("socket");
  const int one = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int pipe_fds[2];
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 ||
      ::listen(listener_, 16) < 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) < 0 ||
      ::pipe2(pipe_fds, O_NONBLOCK | O_CLOEXEC) < 0) {
    // Saved first, since close may overwrite errno. The listener is closed by hand because the
    // destructor does not run for a constructor that throws.
    const int saved = errno;
    ::close(listener_);
    throw std::system_error(saved, std::generic_category(), "fake camera listen");
  }
  wake_read_ = pipe_fds[0];
  wake_write_ = pipe_fds[1];
  port_ = ntohs(addr.sin_port);
  // Accept loops until accept4 fails, so a blocking listener would hang the serving thread.
  SetNonBlocking(listener_);
  // Started last: Serve polls the listener and the pipe from its first turn.
  thread_ = std::thread([this] { Serve(); });
}

namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};

// Returns a context the caller must free, or throws when the certificate or key cannot be used.
SSL_CTX* MakeServerContext(const TlsIdentity& tls) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx)
    throw std::runtime_error("fake camera: no TLS context");
  std::unique_ptr<BIO, BioFree> certs(
      BIO_new_mem_buf(tls.cert_pem.data(), int(tls.cert_pem.size())));
  std::unique_ptr<BIO, BioFree> key(BIO_new_mem_buf(tls.key_pem.data(), int(tls.key_pem.size())));
  // The first certificate in the PEM must be the camera's own. The context takes its own
  // reference, so leaf is freed here either way.
  X509* leaf = PEM_read_bio_X509(certs.get(), nullptr, nullptr, nullptr);
  bool ok = leaf && SSL_CTX_use_certificate(ctx, leaf) == 1;
  X509_free(leaf);
  // The rest of the PEM is the chain above the camera's certificate.
  while (ok) {
    X509* extra = PEM_read_bio_X509(certs.get(), nullptr, nullptr, nullptr);
    if (!extra)
      break;
    // On success the context owns extra, which is why it is not freed here as leaf is.
    ok = SSL_CTX_add_extra_chain_cert(ctx, extra) == 1;
  }
  // The loop normally ends on a read that finds no more certificates and leaves an error queued,
  // which later OpenSSL calls on this thread could mistake for their own.
  ERR_clear_error();
  EVP_PKEY* pkey = PEM_read_bio_PrivateKey(key.get(), nullptr, nullptr, nullptr);
  ok = ok && pkey && SSL_CTX_use_PrivateKey(ctx, pkey) == 1;
  EVP_PKEY_free(pkey);
  if (!ok) {
    SSL_CTX_free(ctx);
    throw std::runtime_error("fake camera: bad TLS identity");
  }
  // No resumption: every connection shows the certificate, as a test expects.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_num_tickets(ctx, 0);
  // Lets SSL_write report part of a buffer as sent and take a retry from a different address, so
  // Write can treat TLS much like a plain send.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  return ctx;
}

}  // namespace

// The other constructor has completed before this body runs, so if MakeServerContext throws, the
// destructor still runs and stops the thread.
FakeCamera::FakeCamera(uint16_t port, const TlsIdentity& tls) : FakeCamera(port) {
  // The serving thread runs already; it reads tls_ under the mutex.
  SSL_CTX* ctx = MakeServerContext(tls);
  std::lock_guard lock(mutex_);
  tls_ = ctx;
}

FakeCamera::~FakeCamera() {
  // The thread has to be joined before the context and descriptors it uses are released.
  Stop();
  SSL_CTX_free(tls_);
  ::close(listener_);
  ::close(wake_read_);
  ::close(wake_write_);
}

// The flag is set before the wake-up, so the woken loop is sure to see it. Serve closes the
// remaining connections on its way out. A second call finds nothing to join, so a test may stop
// the camera before it is destroyed.
void FakeCamera::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  Wake();
  if (thread_.joinable())
    thread_.join();
}

std::string FakeCamera::Url(std::string_view target) const {
  return Url("", target);
}

std::string FakeCamera::Url(std::string_view userinfo, std::string_view target) const {
  std::lock_guard lock(mutex_);
  std::string url = tls_ ? "https://" : "http://";
  if (!userinfo.empty())
    url += std::string(userinfo) + "@";
  return url + "127.0.0.1:" + std::to_string(port_) + std::string(target);
}

void FakeCamera::RequireAuth(CameraAuth auth) {
  std::lock_guard lock(mutex_);
  // A new gate starts with no nonces, so answers to earlier challenges are refused from here on.
  gate_ = std::make_unique<AuthGate>(std::move(auth));
}

void FakeCamera::SetReply(std::string target, CameraReply reply) {
  std::lock_guard lock(mutex_);
  replies_[std::move(target)] = std::move(reply);
}

void FakeCamera::QueueReply(CameraReply reply) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(reply));
}

void FakeCamera::Release() {
  {
    std::lock_guard lock(mutex_);
    // Nothing here resets the flag: replies marked hold that are chosen later start at once.
    released_ = true;
  }
  Wake();
}

std::vector<std::string> FakeCamera::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

CameraStats FakeCamera::Stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

// ready runs with mutex_ held, so it must look only at the stats it is given and not call back
// into the camera. Returns false if the condition still fails at the timeout.
bool FakeCamera::WaitUntil(const std::function<bool(const CameraStats&)>& ready,
                           std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return ready(stats_); });
}

void FakeCamera::Wake() {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_write_, &byte, 1);  // full pipe: already woken
}

// Call with mutex_ held. Queued replies go first, each used once and for whatever target is asked;
// a reply set for a target is copied and so serves repeated requests.
CameraReply FakeCamera::PickReply(const std::string& target) {
  if (!queue_.empty()) {
    CameraReply r = std::move(queue_.front());
    queue_.pop_front();
    return r;
  }
  const auto it = replies_.find(target);
  if (it != replies_.end())
    return it->second;
  return CameraReply::Status(404, "Not Found");
}

void FakeCamera::Serve() {
  std::vector<std::unique_ptr<Connection>> connections;
  std::vector<pollfd> fds;
  for (;;) {
    const Clock::time_point now = Clock::now();
    fds.clear();
    fds.push_back({wake_read_, POLLIN, 0});
    fds.push_back({listener_, POLLIN, 0});
    // Sleep until a descriptor is ready, unless a waiting stream or paced reply below is due
    // sooner; the earliest one sets the timeout.
    int timeout = -1;
    for (const auto& c : connections) {
      // Reading is watched in every state, so a client that leaves is noticed even during a
      // stalled or held reply.
      short events = POLLIN;
      if (c->tls_wants_write) {
        events |= POLLOUT;
      } else if (c->WantsWrite(now)) {
        events |= POLLOUT;
      } else if (c->state == Connection::State::Writing && c->reply.stream) {
        if (!c->PartsDone()) {
          // Rounded up: a wait cut to 0 ms would make poll return early and spin until the part is
          // due. Overdue parts are clamped to 0, as a negative timeout would mean no limit.
          const auto wait = std::chrono::ceil<std::chrono::milliseconds>(c->next_part - now);
          const int ms = static_cast<int>(std::max<int64_t>(wait.count(), 0));
          timeout = timeout < 0 ? ms : std::min(timeout, ms);
        }
      } else if (c->state == Connection::State::Writing) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(c->NextByte() - now);
        const int ms = static_cast<int>(std::max<int64_t>(wait.count(), 0));
        timeout = timeout < 0 ? ms : std::min(timeout, ms);
      }
      fds.push_back({c->fd, events, 0});
    }
    ::poll(fds.data(), fds.size(), timeout);

    bool released;
    {
      std::lock_guard lock(mutex_);
      // Leaves the outer loop, after which the remaining connections are closed.
      if (stop_)
        break;
      released = released_;
    }
    if (fds[0].revents & POLLIN) {
      char drain[64];
      // The pipe does not block, so this ends once it is empty; a leftover byte would make the
      // next poll return at once.
      while (::read(wake_read_, drain, sizeof drain) > 0) {
      }
    }

    // Connection i has its poll entry at i + 2, after the pipe and the listener. New connections
    // are accepted only after this loop, since they have no entry yet.
    const size_t known = connections.size();
    for (size_t i = 0; i < known; ++i) {
      Connection& c = *connections[i];
      const short revents = fds[i + 2].revents;
      if ((revents & (POLLIN | POLLHUP | POLLERR)) || (c.tls_wants_write && (revents & POLLOUT)))
        Read(c);
      if (!c.closed && c.state == Connection::State::Holding && released)
        BeginReply(c);
      // Takes the time afresh, because now dates from before the poll slept.
      if (!c.closed && c.WantsWrite(Clock::now()))
        Write(c);
    }
    if (fds[1].revents & POLLIN)
      Accept(connections);

    for (auto& c : connections) {
      if (c->closed)
        Close(*c);
    }
    std::erase_if(connections, [](const auto& c) { return c->closed; });
  }
  for (auto& c : connections)
    Close(*c);
}

void FakeCamera::Accept(std::vector<std::unique_ptr<Connection>>& connections) {
  for (;;) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
      return;
    connections.push_back(std::make_unique<Connection>(fd));
    std::lock_guard lock(mutex_);
    if (tls_) {
      Connection& c = *connections.back();
      c.ssl = SSL_new(tls_);
      // A connection whose TLS setup fails is still counted below, so that the count Close takes
      // off later balances.
      if (!c.ssl || SSL_set_fd(c.ssl, fd) != 1)
        c.closed = true;
      else
        SSL_set_accept_state(c.ssl);
    }
    ++stats_.connections;
    ++stats_.open_connections;
    changed_.notify_all();
  }
}

// Advances the handshake as far as the socket allows and returns true only when it completes. Read
// calls it again whenever the socket is ready; any failure other than a wait marks the connection
// closed.
bool FakeCamera::Handshake(Connection& c) {
  c.tls_wants_write = false;
  const int r = SSL_do_handshake(c.ssl);
  if (r == 1) {
    c.handshaken = true;
    std::lock_guard lock(mutex_);
    ++stats_.handshakes;
    changed_.notify_all();
    return true;
  }
  const int error = SSL_get_error(c.ssl, r);
  if (error == SSL_ERROR_WANT_WRITE) {
    c.tls_wants_write = true;
  } else if (error != SSL_ERROR_WANT_READ) {
    ERR_clear_error();
    c.closed = true;
    std::lock_guard lock(mutex_);
    ++stats_.failed_handshakes;
    changed_.notify_all();
  }
  return false;
}

// recv() and send() semantics over TLS: -1 with errno EAGAIN when it would block.
ssize_t FakeCamera::Receive(Connection& c, char* buffer, size_t size) {
  if (!c.ssl)
    return ::recv(c.fd, buffer, size, 0);
  const int n = SSL_read(c.ssl, buffer, static_cast<int>(size));
  if (n > 0)
    return n;
  const int error = SSL_get_error(c.ssl, n);
  // OpenSSL's error queue is shared by all connections on this thread; an entry left behind could
  // make SSL_get_error misjudge the next one.
  ERR_clear_error();
  // The client's orderly TLS close reads as end of stream, like 0 from recv.
  if (error == SSL_ERROR_ZERO_RETURN)
    return 0;
  errno = (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) ? EAGAIN : ECONNRESET;
  return -1;
}

ssize_t FakeCamera::Send(Connection& c, const char* data, size_t size) {
  if (!c.ssl)
    return ::send(c.fd, data, size, MSG_NOSIGNAL);
  // The cap keeps the size within SSL_write's int; Write loops to send what remains.
  const int n = SSL_write(c.ssl, data, static_cast<int>(std::min<size_t>(size, 1 << 20)));
  if (n > 0)
    return n;
  const int error = SSL_get_error(c.ssl, n);
  ERR_clear_error();
  errno = (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) ? EAGAIN : EPIPE;
  return -1;
}

void FakeCamera::Read(Connection& c) {
  if (c.ssl && !c.handshaken && !Handshake(c))
    return;
  char buffer[16384];
  // Reads until nothing is left. With TLS, decrypted bytes can wait inside the SSL object, where
  // poll would not report them.
  for (;;) {
    const ssize_t n = Receive(c, buffer, sizeof buffer);
    // An end of input closes the connection even when a reply is still being sent.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      c.closed = true;
      return;
    }
    if (n < 0)
      break;
    // A stalled or closing reply ignores whatever else arrives.
    if (c.state != Connection::State::Stalled && c.state != Connection::State::Draining) {
      c.in.append(buffer, static_cast<size_t>(n));
    }
  }
  if (c.in.size() > kMaxHead) {
    c.closed = true;
    return;
  }
  // In the other states the bytes wait in c.in, and FinishReply takes them up after the current
  // reply.
  if (c.state == Connection::State::Reading)
    StartRequest(c);
}

void FakeCamera::StartRequest(Connection& c) {
  // A request ends at its blank line and is taken to have no body; what follows is kept as the
  // start of the next request.
  const size_t end = c.in.find("\r\n\r\n");
  if (end == std::string::npos)
    return;
  std::string head = c.in.substr(0, end + 4);
  c.in.erase(0, end + 4);

  const size_t first_space = head.find(' ');
  const size_t second_space = head.find(' ', first_space + 1);
  std::string target;
  if (first_space != std::string::npos && second_space != std::string::npos) {
    // For "GET /snap.jpg HTTP/1.1" the spaces are at 3 and 13, giving the 9 characters from 4 on.
    // A request line without two spaces leaves target empty.
    target = head.substr(first_space + 1, second_space - first_space - 1);
  }
  bool released;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(head));
    ++stats_.requests;
    ++stats_.open_requests;
    stats_.max_open_requests = std::max(stats_.max_open_requests, stats_.open_requests);
    // A refused request gets its 401 here without reaching PickReply, so it uses up no queued
    // reply.
    if (gate_ && gate_->Check(requests_.back(), target) != AuthGate::Verdict::Accepted) {
      c.reply = CameraReply::Status(401, "Unauthorized");
      for (std::string& line : gate_->Challenge())
        c.reply.headers.push_back(std::move(line));
      ++stats_.challenges;
    } else {
      c.reply = PickReply(target);
    }
    // Read under the same lock as the choice of reply. If Release comes just afterwards, its
    // wake-up lets Serve start the held reply on the next turn.
    released = released_;
    changed_.notify_all();
  }
  c.request_open = true;
  if (c.reply.stall) {
    c.state = Connection::State::Stalled;
  } else if (c.reply.hold && !released) {
    c.state = Connection::State::Holding;
  } else {
    BeginReply(c);
  }
}

// Lays out the whole head and body in c.out and resets the progress counters; nothing is sent
// until Serve sees the Writing state.
void FakeCamera::BeginReply(Connection& c) {
  const CameraReply& r = c.reply;
  std::string& out = c.out;
  out = "HTTP/1.1 " + std::to_string(r.status) + " " + r.reason + "\r\n";
  for (const std::string& line : r.headers)
    out += line + "\r\n";
  switch (r.framing) {
    case CameraReply::Framing::Length:
      out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
      break;
    case CameraReply::Framing::Chunked:
      out += "Transfer-Encoding: chunked\r\n";
      break;
    case CameraReply::Framing::Close:
      break;
  }
  if (r.close || r.framing == CameraReply::Framing::Close)
    out += "Connection: close\r\n";
  out += "\r\n";
  c.head_size = out.size();

  const auto* body = reinterpret_cast<const char*>(r.body.data());
  if (r.framing == CameraReply::Framing::Chunked) {
    // A body of 1500 bytes goes out as chunks of 700, 700 and 100, with sizes 2bc, 2bc and 64. An
    // empty body has only the closing zero chunk.
    for (size_t at = 0; at < r.body.size(); at += kChunk) {
      const size_t n = std::min(kChunk, r.body.size() - at);
      out += Hex(n) + "\r\n";
      out.append(body + at, n);
      out += "\r\n";
    }
    out += "0\r\n\r\n";
  } else {
    out.append(body, r.body.size());
  }
  c.sent = 0;
  c.written = 0;
  c.started = Clock::now();
  c.parts = 0;
  // The first part of a stream is due at once.
  c.next_part = c.started;
  c.state = Connection::State::Writing;
}

// The next part of a stream into out; false when none is due now.
bool FakeCamera::NextPart(Connection& c) {
  const CameraReply::Stream& s = *c.reply.stream;
  if (c.PartsDone()) {
    if (s.close_after)
      FinishReply(c);
    return false;
  }
  const Clock::time_point now = Clock::now();
  if (now < c.next_part || s.parts.empty())
    return false;
  // The parts repeat in a cycle: with three of them, the fifth sent (c.parts is 4) is the one at
  // index 1.
  const std::vector<uint8_t>& part = s.parts[c.parts % s.parts.size()];
  // Replacing out is allowed because Write asks for a part only when the previous one is fully
  // sent.
  c.out = s.delimiter + "\r\nContent-Type: image/jpeg\r\n";
  if (s.part_length)
    c.out += "Content-Length: " + std::to_string(part.size()) + "\r\n";
  c.out += "\r\n";
  c.out.append(reinterpret_cast<const char*>(part.data()), part.size());
  c.out += "\r\n";
  c.sent = 0;
  ++c.parts;
  // Counted from now and not from the missed due time, so a late part delays the next ones instead
  // of causing a burst.
  c.next_part = now + s.interval;
  std::lock_guard lock(mutex_);
  ++stats_.parts_sent;
  changed_.notify_all();
  return true;
}

// Sends until the socket is full, the pace is used up, no part is due or the reply ends. Progress
// is kept in c, so a later call carries on from the same byte.
void FakeCamera::Write(Connection& c) {
  for (;;) {
    if (c.reply.stream && c.sent == c.out.size() && !NextPart(c))
      return;
    size_t limit = c.out.size() - c.sent;
    const size_t allowed = c.Allowed(Clock::now());
    // The comparison keeps the unsigned subtraction from wrapping when nothing more is allowed
    // yet.
    limit = std::min(limit, allowed > c.written ? allowed - c.written : 0);
    if (limit == 0)
      return;
    const ssize_t n = Send(c, c.out.data() + c.sent, limit);
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        c.closed = true;
      return;
    }
    c.sent += static_cast<size_t>(n);
    c.written += static_cast<size_t>(n);
    if (c.sent < c.out.size() || c.reply.stream)
      continue;
    if (!c.reply.endless) {
      FinishReply(c);
      return;
    }
    // An endless reply refills out and never reaches FinishReply; written keeps growing, so any
    // pace still holds.
    c.out.assign(kFiller, '\xab');
    c.sent = 0;
  }
}

void FakeCamera::FinishReply(Connection& c) {
  c.out.clear();
  c.sent = 0;
  c.request_open = false;
  {
    std::lock_guard lock(mutex_);
    --stats_.open_requests;
    changed_.notify_all();
  }
  if (c.reply.close || c.reply.framing == CameraReply::Framing::Close) {
    // Half-close so the body's end reaches the client before any reset.
    if (c.ssl)
      SSL_shutdown(c.ssl);
    ::shutdown(c.fd, SHUT_WR);
    // Read goes on discarding input in this state until the client closes, which then ends the
    // connection.
    c.state = Connection::State::Draining;
    return;
  }
  // Set before StartRequest, which moves the state on if a complete request is already waiting.
  c.state = Connection::State::Reading;
  StartRequest(c);  // a request that was sent before this reply ended
}

void FakeCamera::Close(Connection& c) {
  // A closed descriptor is -1, so a repeated call cannot lower the counters twice.
  if (c.fd < 0)
    return;
  ::close(c.fd);
  c.fd = -1;
  std::lock_guard lock(mutex_);
  if (c.request_open)
    --stats_.open_requests;
  c.request_open = false;
  --stats_.open_connections;
  changed_.notify_all();
}

}  // namespace orvika::test
