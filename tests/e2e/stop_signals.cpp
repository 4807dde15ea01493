/*
 * Turns SIGTERM and SIGINT into a readable descriptor that Wait polls together with stdin,
 * returning when either signal arrives or input ends. Threads inherit the signal mask, so
 * construct the object before starting others.
 */
#include "stop_signals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace orvika::test {
namespace {

int BlockedStopSignalsFd() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  if (::pthread_sigmask(SIG_BLOCK, &stop, nullptr) != 0)
    throw std::runtime_error("cannot block signals");
  ::signal(SIGPIPE, SIG_IGN);
  const int fd = ::signalfd(-1, &stop, SFD_CLOEXEC);
  if (fd < 0)
    throw std::runtime_error(std::string("signalfd: ") + std::strerror(errno));
  return fd;
}

}  // namespace

StopSignals::StopSignals() : signal_fd_(BlockedStopSignalsFd()) {}

void StopSignals::Wait() const {
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signal_fd_.Get(), POLLIN, 0}};
  char buffer[256];
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    }
    // The signal is not read, so it stays pending and a later Wait returns at once.
    if (fds[1].revents != 0)
      return;
    // A hangup may come without POLLIN; read then returns 0. Bytes that do arrive are discarded.
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0 && !(n < 0 && errno == EINTR))
        return;
    }
  }
}

}  // namespace orvika::test
