/*
 * Runs a pretend ONVIF camera inside the calling process: one thread answers SOAP over HTTP and,
 * when discovery is on, a second answers multicast probes. The constructor opens the sockets,
 * learns the port and builds the URLs before it starts the threads, which read that state without
 * a lock. Bytes from a client gather in its connection, are cut into whole requests, pass through
 * the service code and leave from an output buffer as the socket takes them. The request counters
 * are shared with the caller's thread under a mutex. The destructor sets a stop flag, wakes the
 * threads through an eventfd and joins them.
 */
#include "fake_onvif_camera.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "camera_auth.h"
#include "core/named_thread.h"
#include "fake_onvif_camera_services.h"

namespace orvika::test {
namespace {

constexpr uint16_t kDiscoveryPort = 3702;
constexpr const char* kDiscoveryGroup = "239.255.255.250";
constexpr size_t kMaxHead = 16 * 1024;
constexpr size_t kMaxBody = 64 * 1024;
constexpr size_t kMaxDatagram = 64 * 1024;

// Reads errno, so it has to be called straight after the failing call, before another system call
// can overwrite the value.
[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), "fake ONVIF camera: " + what);
}

// A descriptor closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  // A move leaves -1 behind, so just one owner closes the descriptor. Connection needs this,
  // because its vector moves elements when it grows or erases.
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      Reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

in_addr Address(const std::string& text) {
  in_addr a{};
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1)
    throw std::invalid_argument("fake ONVIF camera: not an IPv4 address: " + text);
  return a;
}

// Draws 32 random hex digits and puts a dash before digits 8, 12, 16 and 20, giving the 8-4-4-4-12
// layout. Digit 16 is forced into 8 to b: a drawn 13 becomes 8 | (13 & 3) = 9.
std::string NewUuid() {
  std::random_device random;
  std::uniform_int_distribution<int> nibble(0, 15);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 32; ++i) {
    int v = nibble(random);
    if (i == 12)
      v = 4;  // version 4: random
    if (i == 16)
      v = 8 | (v & 3);  // the variant bits
    if (i == 8 || i == 12 || i == 16 || i == 20)
      s += '-';
    s += kHex[v];
  }
  return "urn:uuid:" + s;
}

// One client's socket with its buffers. in holds bytes not yet cut into requests; out from sent
// onwards still waits for the socket. done marks the connection for removal after the pass over
// all connections, so indices stay valid during it.
struct Connection {
  Fd fd;
  std::string in;
  std::string out;
  size_t sent = 0;
  bool close_after = false;  // once out is sent
  bool continued = false;    // "100 Continue" sent for the request being read
  bool done = false;
};

// Where a whole request ends in in, or 0 while it is incomplete; fills the
// parts. A request out of bounds gets status set instead.
struct Request {
  std::string head;  // request line and header lines
  std::string method, target;
  std::string body;
  bool keep_alive = true;
  bool expects_continue = false;  // "Expect: 100-continue", as libcurl sends before a body
  int status = 0;                 // an HTTP error to answer with
};

std::string Lower(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Works on the whole buffer again at each call, so a request may arrive in any number of pieces.
// Even when it returns 0 for a missing body, the head's fields in r are already filled, and Answer
// relies on that for expects_continue. On an error it claims the entire buffer, since where the
// next request would start is unknown.
size_t TakeRequest(const std::string& in, Request& r) {
  const size_t head_end = in.find("\r\n\r\n");
  if (head_end == std::string::npos) {
    if (in.size() > kMaxHead) {
      r.status = 431;
      return in.size();
    }
    return 0;
  }
  const std::string head = in.substr(0, head_end);
  r.head = head + "\r\n\r\n";
  std::istringstream lines(head);
  std::string line;
  std::getline(lines, line);
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
  std::istringstream first(line);
  std::string version;
  first >> r.method >> r.target >> version;
  // HTTP/1.1 keeps the connection by default, other versions close it; a Connection header further
  // down can override either.
  r.keep_alive = version == "HTTP/1.1";
  size_t length = 0;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
      continue;
    const std::string name = Lower(line.substr(0, colon));
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    if (name == "content-length") {
      char* end = nullptr;
      const unsigned long long n = std::strtoull(value.c_str(), &end, 10);
      // An empty value, trailing characters or a length above kMaxBody all end in 413, before any
      // of the body is waited for.
      if (value.empty() || *end != '\0' || n > kMaxBody) {
        r.status = 413;
        return in.size();
      }
      length = static_cast<size_t>(n);
    } else if (name == "transfer-encoding") {
      r.status = 411;  // bodies come with a length here
      return in.size();
    } else if (name == "expect") {
      r.expects_continue = Lower(value) == "100-continue";
    } else if (name == "connection") {
      const std::string v = Lower(value);
      if (v == "close")
        r.keep_alive = false;
      else if (v == "keep-alive")
        r.keep_alive = true;
    }
  }
  // The 4 is the blank line's CR LF CR LF. With the head ending at offset 100 and a length of 20,
  // the request is whole at 124 bytes, and whatever follows stays in the buffer for the next one.
  if (in.size() < head_end + 4 + length)
    return 0;
  r.body = in.substr(head_end + 4, length);
  return head_end + 4 + length;
}

std::string Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 431:
      return "Request Header Fields Too Large";
    default:
      return "Internal Server Error";
  }
}

// Content-Length is taken from the body itself, which lets a client on a kept connection tell
// where this reply ends. The entries of headers must come without CR LF, as it is added here.
std::string HttpResponse(int status, std::string_view content_type, std::string_view body,
                         bool keep_alive, const std::vector<std::string>& headers = {}) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
                    "\r\nServer: orvika-fake-onvif\r\nContent-Type: " + std::string(content_type) +
                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  for (const std::string& line : headers)
    out += line + "\r\n";
  if (!keep_alive)
    out += "Connection: close\r\n";
  out += "\r\n";
  out.append(body);
  return out;
}

}  // namespace

// Everything the threads work with. Only the two counter maps are guarded by mutex; message_number
// belongs to the discovery thread, and the options and URLs don't change once the threads run.
struct FakeOnvifCamera::State {
  FakeOnvifOptions options;
  std::string endpoint = NewUuid();
  std::string device_url, media_url;
  Fd http, udp, wake;
  std::atomic<bool> stop{false};
  // Discovery's wsdd:AppSequence: an instance id per start, a count of messages.
  uint64_t instance_id = static_cast<uint64_t>(std::time(nullptr));
  uint64_t message_number = 0;

  mutable std::mutex mutex;
  // std::less<> lets the counters be looked up by string_view without building a string.
  std::map<std::string, int, std::less<>> requests, refused;

  // HTTP Digest, when the camera takes it; used on the HTTP thread only.
  std::unique_ptr<AuthGate> digest_gate;

  std::thread http_thread, discovery_thread;

  // Built anew for each request or datagram, so the camera's time moves on with ours. With an
  // offset of 60 s it is always one minute ahead.
  onvif_services::Camera Camera() const {
    return {options, device_url, media_url, endpoint,
            std::chrono::system_clock::now() + options.clock_offset};
  }
  // A refused request counts in both maps, so refused is a part of requests, not an addition to
  // it.
  void Count(const std::string& action, bool was_refused) {
    if (action.empty())
      return;
    std::lock_guard lock(mutex);
    ++requests[action];
    if (was_refused)
      ++refused[action];
  }
  // Waits for fds (and the stop signal); false once stopping.
  bool WaitFor(std::vector<pollfd>& fds) {
    // The wake descriptor goes last, so the callers' own indices into fds hold. Nothing reads the
    // eventfd, so it stays readable after one write and wakes both threads. The callers must
    // refill fds before each wait, or wake entries would pile up.
    fds.push_back({wake.get(), POLLIN, 0});
    ::poll(fds.data(), fds.size(), -1);  // EINTR: look again
    return !stop.load();
  }

  void ServeHttp();
  void Answer(Connection& c);
  void ServeDiscovery();
};

// Takes as many whole requests as the input holds, so pipelined ones are answered in order in one
// call. It only appends to out; sending is left to ServeHttp. An incomplete request stays in the
// input until more bytes come.
void FakeOnvifCamera::State::Answer(Connection& c) {
  for (;;) {
    Request r;
    const size_t used = TakeRequest(c.in, r);
    if (used == 0) {
      // The head is in and the client waits for a word before the body.
      if (r.expects_continue && !c.continued) {
        // continued outlives this call, so the interim reply goes out once even if the body then
        // trickles in over several reads. A body that came along with its head never gets here.
        c.out += "HTTP/1.1 100 Continue\r\n\r\n";
        c.continued = true;
      }
      return;
    }
    c.in.erase(0, used);
    c.continued = false;
    if (r.status != 0) {
      c.out += HttpResponse(r.status, "text/plain", Reason(r.status) + "\n", false);
      c.close_after = true;
      c.in.clear();
      return;
    }
    // The query is cut off for choosing the service, while the digest check below gets the full
    // target. Without a '?', find gives npos and substr keeps everything.
    std::string path = r.target.substr(0, r.target.find('?'));
    int status;
    std::string body, type = "application/soap+xml; charset=utf-8";
    std::vector<std::string> headers;
    if (path != onvif_services::kDevicePath && path != onvif_services::kMediaPath) {
      status = 404;
      body = "Not Found\n";
      type = "text/plain";
    } else if (r.method != "POST") {
      status = 405;
      body = "Method Not Allowed\n";
      type = "text/plain";
    } else {
      // The HTTP login is checked first and handed on as a flag; whether the call needs a login at
      // all is decided by the service code.
      const bool http_authorized =
          digest_gate && digest_gate->Check(r.head, r.target) == AuthGate::Verdict::Accepted;
      onvif_services::SoapAnswer a =
          onvif_services::Answer(Camera(), path, r.body, http_authorized);
      Count(a.action, a.refused);
      status = a.status;
      body = std::move(a.body);
      if (a.challenge && digest_gate)
        headers = digest_gate->Challenge();
    }
    c.out += HttpResponse(status, type, body, r.keep_alive, headers);
    if (!r.keep_alive) {
      c.close_after = true;
      c.in.clear();
      return;
    }
  }
}

// One thread serves all clients with poll and non-blocking sockets. In fds, the listener is entry
// 0 and connection i is entry i + 1, so connections must not be added or removed until the loop
// over them is over. POLLOUT is asked for only while output waits; an idle socket is nearly always
// writable and would keep poll from sleeping.
void FakeOnvifCamera::State::ServeHttp() {
  std::vector<Connection> connections;
  std::vector<pollfd> fds;
  while (true) {
    fds.clear();
    fds.push_back({http.get(), POLLIN, 0});
    for (const Connection& c : connections) {
      fds.push_back(
          {c.fd.get(), static_cast<short>(c.sent < c.out.size() ? POLLIN | POLLOUT : POLLIN), 0});
    }
    if (!WaitFor(fds))
      return;
    for (size_t i = 0; i < connections.size(); ++i) {
      Connection& c = connections[i];
      const short revents = fds[i + 1].revents;
      if (revents & (POLLIN | POLLHUP | POLLERR)) {
        char buffer[16384];
        const ssize_t n = ::recv(c.fd.get(), buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
          c.done = true;
          continue;
        }
        // Once the connection is due to close, input is still read but dropped. Left unread, it
        // would make poll return at once each time.
        if (n > 0 && !c.close_after) {
          c.in.append(buffer, static_cast<size_t>(n));
          Answer(c);
        }
      }
      // Tried right after Answer, without waiting for POLLOUT. What the socket doesn't take stays
      // in out for a later round. MSG_NOSIGNAL turns a write to a closed peer into an error rather
      // than a SIGPIPE that would end the process.
      if (c.sent < c.out.size()) {
        const ssize_t n =
            ::send(c.fd.get(), c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
          c.done = true;
          continue;
        }
        if (n > 0)
          c.sent += static_cast<size_t>(n);
        if (c.sent == c.out.size()) {
          c.out.clear();
          c.sent = 0;
          if (c.close_after)
            c.done = true;
        }
      }
    }
    std::erase_if(connections, [](const Connection& c) { return c.done; });
    // Takes one client per round; others still queued make the next poll return at once.
    if (fds[0].revents & POLLIN) {
      const int fd = ::accept4(http.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        connections.emplace_back();
        connections.back().fd = Fd(fd);
      }
    }
  }
}

void FakeOnvifCamera::State::ServeDiscovery() {
  std::string datagram(kMaxDatagram, '\0');
  std::vector<pollfd> fds;
  while (true) {
    fds.clear();
    fds.push_back({udp.get(), POLLIN, 0});
    if (!WaitFor(fds))
      return;
    if (!(fds[0].revents & POLLIN))
      continue;
    sockaddr_in from{};
    socklen_t from_size = sizeof from;
    // With MSG_TRUNC the return value is the datagram's full length even if the buffer was
    // shorter, which is what the size check below depends on.
    const ssize_t n = ::recvfrom(udp.get(), datagram.data(), datagram.size(), MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&from), &from_size);
    if (n <= 0 || static_cast<size_t>(n) > datagram.size())
      continue;  // nothing, or more than a probe can be: dropped
    // The next number is only offered here and is used up once there is a reply, so the replies
    // count 1, 2, 3 without gaps however many datagrams go unanswered.
    const onvif_services::ProbeAnswer a = onvif_services::AnswerProbe(
        Camera(), std::string_view(datagram.data(), static_cast<size_t>(n)), instance_id,
        message_number + 1, NewUuid());
    if (a.probe)
      Count("Probe", false);
    if (!a.reply)
      continue;
    ++message_number;
    // Straight back to the asker, from the discovery port, as cameras do.
    ::sendto(udp.get(), a.reply->data(), a.reply->size(), 0, reinterpret_cast<sockaddr*>(&from),
             from_size);
  }
}

// A throw while the sockets are being set up leaks nothing: state_ is already built, and its Fd
// members close what was opened.
FakeOnvifCamera::FakeOnvifCamera(FakeOnvifOptions options) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.options = std::move(options);
  const in_addr interface = Address(s.options.interface_address);

  s.wake = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (s.wake.get() < 0)
    ThrowErrno("eventfd");

  s.http = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (s.http.get() < 0)
    ThrowErrno("socket");
  // The port stays 0, so the system picks a free one and cameras can run side by side. getsockname
  // then reads it back into addr, which is why the URLs can't be built earlier.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr = interface;
  socklen_t size = sizeof addr;
  if (::bind(s.http.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 ||
      ::listen(s.http.get(), 16) < 0 ||
      ::getsockname(s.http.get(), reinterpret_cast<sockaddr*>(&addr), &size) < 0)
    ThrowErrno("HTTP listener on " + s.options.interface_address);
  const std::string base =
      "http://" + s.options.interface_address + ":" + std::to_string(ntohs(addr.sin_port));
  s.device_url = base + std::string(onvif_services::kDevicePath);
  s.media_url = base + std::string(onvif_services::kMediaPath);

  if (s.options.discoverable) {
    s.udp = Fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (s.udp.get() < 0)
      ThrowErrno("socket");
    // Several cameras (and their clients) share the port, as on a real network.
    const int one = 1;
    ::setsockopt(s.udp.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Bound to any address because on Linux a socket bound to the interface's own address would
    // not get datagrams sent to the group. The membership below picks the interface.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(kDiscoveryPort);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(s.udp.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) < 0)
      ThrowErrno("bind to UDP port 3702");
    ip_mreq group{};
    group.imr_multiaddr = Address(kDiscoveryGroup);
    group.imr_interface = interface;
    if (::setsockopt(s.udp.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) < 0)
      ThrowErrno("join 239.255.255.250 on " + s.options.interface_address);
  }

  if (s.options.http_digest) {
    CameraAuth auth;
    auth.scheme = CameraAuth::Scheme::Digest;
    auth.user = s.options.user;
    auth.password = s.options.password;
    auth.realm = "ONVIF";
    s.digest_gate = std::make_unique<AuthGate>(std::move(auth));
  }

  // Started last, when all that the threads read without a lock is in place. Without discovery,
  // udp is still -1 and the second thread is never started.
  s.http_thread = StartThread("onvif-http", [&s] { s.ServeHttp(); });
  if (s.udp.get() >= 0)
    s.discovery_thread = StartThread("onvif-discovery", [&s] { s.ServeDiscovery(); });
}

FakeOnvifCamera::~FakeOnvifCamera() {
  State& s = *state_;
  // Set before the write, so a thread woken by it finds the flag. Both threads must be joined
  // before state_ goes, since they work on it by reference.
  s.stop = true;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(s.wake.get(), &one, sizeof one);
  if (s.http_thread.joinable())
    s.http_thread.join();
  if (s.discovery_thread.joinable())
    s.discovery_thread.join();
}

std::string FakeOnvifCamera::DeviceServiceUrl() const {
  return state_->device_url;
}

std::string FakeOnvifCamera::MediaServiceUrl() const {
  return state_->media_url;
}

std::string FakeOnvifCamera::EndpointReference() const {
  return state_->endpoint;
}

// An action never seen gives 0 and adds no entry. Callable from any thread while the camera runs.
int FakeOnvifCamera::Requests(std::string_view action) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->requests.find(action);
  return it == state_->requests.end() ? 0 : it->second;
}

int FakeOnvifCamera::Refused(std::string_view action) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->refused.find(action);
  return it == state_->refused.end() ? 0 : it->second;
}

}  // namespace orvika::test
