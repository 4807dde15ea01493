#include "net/wake_event.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace orvika {

WakeEvent::WakeEvent() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (!fd_)
    throw std::system_error(errno, std::generic_category(), "eventfd");
}

void WakeEvent::Signal() {
  const uint64_t one = 1;
  // Fails only when the counter is full, and then it is readable anyway.
  (void)!write(fd_.Get(), &one, sizeof one);
}

void WakeEvent::Drain() {
  uint64_t count = 0;
  (void)!read(fd_.Get(), &count, sizeof count);
}

}  // namespace orvika
