// Many clients of the live stream on one epoll thread: each opens
// /image1.mjpg, and the parts each one receives are counted over a measured
// window. For scripts/bench_stream.sh.
//
//   stream_clients --port N [--clients 100] [--seconds 20] [--server-pid PID]
//
// With --server-pid the server is sent SIGUSR1 as the window opens and as it
// closes, so its counters cover the same window. Prints, per window: parts
// per client (min, median, max), parts and bytes in all.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Splits one stream into parts without keeping their bytes: a part's head is
// gathered, its body only counted.
struct Client {
  int fd = -1;
  std::string head;      // the head being gathered
  size_t body_left = 0;  // bytes of the current part still to come
  bool in_body = false;
  uint64_t parts = 0;      // parts completed inside the window
  uint64_t any_parts = 0;  // parts completed at all
  uint64_t bytes = 0;      // bytes received inside the window
};

void Take(Client& c, const char* data, size_t size, bool counting) {
  if (counting)
    c.bytes += size;
  while (size > 0) {
    if (c.in_body) {
      const size_t n = std::min(size, c.body_left);
      c.body_left -= n;
      data += n;
      size -= n;
      if (c.body_left == 0) {
        c.in_body = false;
        ++c.any_parts;
        if (counting)
          ++c.parts;
      }
      continue;
    }
    c.head.push_back(*data);
    ++data;
    --size;
    if (c.head.size() >= 4 && c.head.compare(c.head.size() - 4, 4, "\r\n\r\n") == 0) {
      const size_t at = c.head.find("Content-Length: ");
      if (at != std::string::npos) {
        c.body_left = std::strtoull(c.head.c_str() + at + 16, nullptr, 10);
        c.in_body = true;
      }
      c.head.clear();  // the reply's own head has no length: skipped
    }
  }
}

int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  const char request[] = "GET /image1.mjpg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  if (::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) !=
      static_cast<ssize_t>(sizeof request - 1)) {
    std::perror("send");
    std::exit(1);
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 18086;
  int count = 100;
  int seconds = 20;
  pid_t server = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (option == "--port")
      port = value;
    else if (option == "--clients")
      count = value;
    else if (option == "--seconds")
      seconds = value;
    else if (option == "--server-pid")
      server = value;
  }

  const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  std::vector<Client> clients(static_cast<size_t>(count));
  for (size_t i = 0; i < clients.size(); ++i) {
    clients[i].fd = Connect(port);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = i;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, clients[i].fd, &event);
  }

  // The window opens once every client has had a part, so all are running.
  bool counting = false;
  Clock::time_point end = Clock::now() + std::chrono::seconds(30);
  std::vector<epoll_event> events(256);
  std::vector<char> buffer(1 << 18);
  int closed = 0;
  for (;;) {
    const auto now = Clock::now();
    if (now >= end) {
      if (!counting) {
        std::fprintf(stderr, "stream_clients: not every client got a part within 30 s\n");
        return 1;
      }
      break;
    }
    if (!counting && std::all_of(clients.begin(), clients.end(),
                                 [](const Client& c) { return c.any_parts > 0; })) {
      counting = true;
      if (server > 0)
        ::kill(server, SIGUSR1);
      end = now + std::chrono::seconds(seconds);
    }
    const int wait = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count() + 1);
    const int n = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), wait);
    for (int e = 0; e < n; ++e) {
      Client& c = clients[events[e].data.u64];
      const ssize_t got = ::recv(c.fd, buffer.data(), buffer.size(), 0);
      if (got > 0) {
        Take(c, buffer.data(), static_cast<size_t>(got), counting);
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        ::epoll_ctl(epoll, EPOLL_CTL_DEL, c.fd, nullptr);
        ++closed;
      }
    }
  }
  if (server > 0)
    ::kill(server, SIGUSR1);

  std::vector<uint64_t> parts;
  uint64_t all_parts = 0;
  uint64_t bytes = 0;
  for (const Client& c : clients) {
    parts.push_back(c.parts);
    all_parts += c.parts;
    bytes += c.bytes;
    ::close(c.fd);
  }
  std::sort(parts.begin(), parts.end());
  std::printf(
      "clients=%d seconds=%d closed=%d parts_min=%llu parts_median=%llu parts_max=%llu "
      "parts=%llu bytes=%llu\n",
      count, seconds, closed, static_cast<unsigned long long>(parts.front()),
      static_cast<unsigned long long>(parts[parts.size() / 2]),
      static_cast<unsigned long long>(parts.back()), static_cast<unsigned long long>(all_parts),
      static_cast<unsigned long long>(bytes));
  return 0;
}
