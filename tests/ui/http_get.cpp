/*
 * Asks over a fresh loopback connection, reads until the peer closes or goes quiet, then splits
 * the bytes into head, body and status. A failed connect leaves the answer at its defaults.
 */
#include "http_get.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvika::test {

HttpAnswer HttpGet(uint16_t port, const std::string& target) {
  HttpAnswer answer;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = LoopbackAddress(port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return answer;
  }
  answer.connected = true;
  const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
    close(fd);
    return answer;
  }
  std::string all;
  char buffer[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The five seconds bound each wait, not the whole reply.
    if (poll(&p, 1, 5000) <= 0)
      break;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0)
      break;
    all.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  // Without a blank line everything counts as head.
  const size_t end = all.find("\r\n\r\n");
  answer.head = all.substr(0, end);
  if (end != std::string::npos)
    answer.body = all.substr(end + 4);
  // In "HTTP/1.0 404 Not Found" characters 9 to 11 are "404".
  if (all.rfind("HTTP/1.", 0) == 0 && all.size() > 12)
    answer.status = std::stoi(all.substr(9, 3));
  return answer;
}

}  // namespace orvika::test
