/*
 * Talks to the fake camera over raw sockets, so a test controls what is sent and when. The two
 * POST functions parse the URL, connect, send a head and a body, read until the camera closes and
 * split the result into status and body; they differ in whether the body waits for an interim
 * answer. Probe sends one datagram to the discovery group and listens on the same socket until its
 * time is up. System calls that fail during setup throw.
 */
#include "soap_exchange.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "loopback.h"

namespace orvika::test {
namespace {

class Socket {
 public:
  explicit Socket(int type) : fd_(::socket(AF_INET, type | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0)
      throw std::system_error(errno, std::generic_category(), "socket");
  }
  ~Socket() { ::close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

struct Target {
  uint16_t port = 0;
  std::string path;
};

Target Parse(const std::string& url) {
  const std::string prefix = "http://127.0.0.1:";
  if (url.rfind(prefix, 0) != 0)
    throw std::invalid_argument("not a loopback http URL: " + url);
  const size_t slash = url.find('/', prefix.size());
  return {static_cast<uint16_t>(std::atoi(url.substr(prefix.size()).c_str())),
          slash == std::string::npos ? "/" : url.substr(slash)};
}

void Connect(const Socket& s, const Target& t) {
  sockaddr_in to = LoopbackAddress(t.port);
  if (::connect(s.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
    throw std::system_error(errno, std::generic_category(), "connect");
}

// Connection: close matters to the caller: the answer's end is found by the camera closing, not by
// counting its Content-Length.
std::string Head(const Target& t, size_t length, bool expect_continue) {
  return "POST " + t.path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(t.port) +
         "\r\nContent-Type: application/soap+xml; charset=utf-8\r\nContent-Length: " +
         std::to_string(length) + "\r\nConnection: close\r\n" +
         (expect_continue ? "Expect: 100-continue\r\n" : "") + "\r\n";
}

void SendAll(const Socket& s, const std::string& data) {
  for (size_t sent = 0; sent < data.size();) {
    // send may take only part of the data, hence the loop; MSG_NOSIGNAL makes a closed connection
    // an error here instead of a SIGPIPE that would end the test program.
    const ssize_t n = ::send(s.get(), data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return;  // the camera may refuse before reading it all; its answer tells
    }
    sent += static_cast<size_t>(n);
  }
}

// Reads until the camera closes, or until wait passes with nothing new when
// until_close is false.
std::string Read(const Socket& s, std::chrono::milliseconds wait, bool until_close) {
  std::string raw;
  char buffer[8192];
  for (;;) {
    pollfd p{s.get(), POLLIN, 0};
    // wait limits each silence, not the whole read: it starts afresh after every chunk received.
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) {
      if (until_close)
        throw std::runtime_error("no answer from the camera");
      return raw;
    }
    const ssize_t n = ::recv(s.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return raw;
    raw.append(buffer, static_cast<size_t>(n));
    // A blank line ends an interim answer such as "HTTP/1.1 100 Continue"; whatever arrived in the
    // same chunk after it is returned too.
    if (!until_close && raw.find("\r\n\r\n") != std::string::npos)
      return raw;
  }
}

// "HTTP/1.1 200 OK" gives 200, read from just past the nine characters of "HTTP/1.1 ". Any other
// start leaves the status 0, and an answer without a blank line leaves the body empty.
HttpAnswer Split(const std::string& raw) {
  HttpAnswer answer;
  if (raw.rfind("HTTP/1.1 ", 0) == 0)
    answer.status = std::atoi(raw.c_str() + 9);
  const size_t head_end = raw.find("\r\n\r\n");
  if (head_end != std::string::npos)
    answer.body = raw.substr(head_end + 4);
  return answer;
}

}  // namespace

HttpAnswer PostSoap(const std::string& url, const std::string& body) {
  const Target t = Parse(url);
  Socket s(SOCK_STREAM);
  Connect(s, t);
  SendAll(s, Head(t, body.size(), false) + body);
  return Split(Read(s, std::chrono::seconds(10), true));
}

ContinuedAnswer PostSoapAfterContinue(const std::string& url, const std::string& body,
                                      std::chrono::milliseconds wait) {
  const Target t = Parse(url);
  Socket s(SOCK_STREAM);
  Connect(s, t);
  SendAll(s, Head(t, body.size(), true));
  ContinuedAnswer a;
  // Empty when the camera stays silent for wait; the body is sent in either case.
  a.interim = Read(s, wait, false);
  SendAll(s, body);
  a.answer = Split(Read(s, std::chrono::seconds(10), true));
  return a;
}

std::vector<std::string> Probe(const std::string& datagram, std::chrono::milliseconds wait) {
  Socket s(SOCK_DGRAM);
  // Port 0 lets the system pick a free one; the answers are received on this same socket.
  sockaddr_in from = LoopbackAddress(0);
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&from), sizeof from) < 0)
    throw std::system_error(errno, std::generic_category(), "bind");
  in_addr interface {};
  // Sends the multicast out through loopback instead of the interface the routing table would
  // pick.
  interface.s_addr = htonl(INADDR_LOOPBACK);
  ::setsockopt(s.get(), IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface);
  sockaddr_in group{};
  group.sin_family = AF_INET;
  group.sin_port = htons(3702);
  ::inet_pton(AF_INET, "239.255.255.250", &group.sin_addr);
  if (::sendto(s.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&group),
               sizeof group) < 0)
    throw std::system_error(errno, std::generic_category(), "sendto 239.255.255.250:3702");

  std::vector<std::string> answers;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // Larger than a UDP datagram can be, so no answer is cut short.
  std::string buffer(65536, '\0');
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      break;
    pollfd p{s.get(), POLLIN, 0};
    // How many cameras will answer isn't known, so the loop goes on to the deadline even after an
    // answer has come.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
      continue;
    const ssize_t n = ::recv(s.get(), buffer.data(), buffer.size(), 0);
    // One recv takes one datagram, so each entry is one whole answer; empty datagrams and errors
    // are left out.
    if (n > 0)
      answers.emplace_back(buffer.data(), static_cast<size_t>(n));
  }
  return answers;
}

}  // namespace orvika::test
