/*
 * Sends a probe and gathers its answers on the same sockets. Both run functions make a fresh
 * message ID, open and send on their sockets, then hand these to Collect, which must come last and
 * needs them open, as answers return to the port the probe left from. Collect polls the sockets
 * together with the wake descriptor of the FetchControl shared with the aborting side. It calls
 * found on the caller's thread, in the middle of the probe, so a slow callback holds up the
 * reading of further answers.
 */
#include "net/onvif/discovery_probe.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>

#include "core/log.h"
#include "core/unique_fd.h"
#include "net/onvif/discovery_messages.h"

namespace orvika::onvif {
namespace {

constexpr log::Channel kLog("onvif");

struct IfaddrsFree {
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

// Reads errno, so it must come right after the failed call, before anything else can change it.
std::string Errno(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// A UDP socket bound to source (any when 0), ready to send to destination.
UniqueFd ProbeSocket(const in_addr& source, bool multicast, std::string& error) {
  // Non-blocking is needed by Collect, which reads each socket until recv fails; a blocking socket
  // would hold it there past the deadline and deaf to an abort.
  UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) {
    error = Errno("socket");
    return fd;
  }
  // The port stays 0, so the system picks a free one, and several probes can run on one host.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr = source;
  if (bind(fd.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    error = Errno("bind");
    return UniqueFd();
  }
  if (multicast) {
    const unsigned char ttl = 1;   // the local network only
    const unsigned char loop = 1;  // a device on this host hears it too
    // Binding to an address does not choose the way out for multicast. Without IP_MULTICAST_IF the
    // routing table would, and the probes of several sockets could all leave by one interface.
    if (setsockopt(fd.Get(), IPPROTO_IP, IP_MULTICAST_IF, &source, sizeof source) != 0 ||
        setsockopt(fd.Get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0 ||
        setsockopt(fd.Get(), IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0) {
      error = Errno("multicast options");
      return UniqueFd();
    }
  }
  return fd;
}

// Collects answers on sockets until the deadline, an abort, or (with
// first_only) the first device.
size_t Collect(const std::vector<UniqueFd>& sockets, const std::string& message_id,
               std::chrono::milliseconds wait, bool first_only, FetchControl& control,
               const std::function<void(const FoundCamera&)>& found) {
  // The steady clock keeps the wait right when the system time is set meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::set<std::string> seen;
  std::vector<pollfd> fds;
  for (const UniqueFd& s : sockets)
    fds.push_back({s.Get(), POLLIN, 0});
  // The wake descriptor must stay last: the read loop stops one short of the end, and fds.back()
  // is taken to be it.
  fds.push_back({control.wake.Fd(), POLLIN, 0});
  // One byte more than the limit tells a datagram past it.
  std::vector<char> buffer(kMaxProbeAnswer + 1);
  while (!control.aborted.load()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      break;
    // poll need not write revents when it fails, so after an EINTR the flags of the round before
    // could be taken for new ones.
    for (pollfd& p : fds)
      p.revents = 0;
    // The cast drops the fraction of a millisecond. With 2.7 ms left the count is 2, and a timeout
    // of 3 reaches the deadline instead of stopping short.
    const int n = poll(fds.data(), fds.size(), static_cast<int>(left.count()) + 1);
    if (n < 0 && errno != EINTR) {
      kLog.Warn(Errno("poll"));
      break;
    }
    for (size_t i = 0; i + 1 < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN))
        continue;
      for (;;) {
        // MSG_TRUNC makes recv return the datagram's full length even when the buffer held less.
        // The size check must therefore come before the string_view, which would otherwise reach
        // past the buffer.
        const ssize_t got = recv(fds[i].fd, buffer.data(), buffer.size(), MSG_TRUNC);
        if (got < 0)
          break;  // drained (EAGAIN), or an ICMP error for a unicast probe
        if (static_cast<size_t>(got) > kMaxProbeAnswer) {
          kLog.Info("a discovery answer larger than ", kMaxProbeAnswer, " bytes dropped");
          continue;
        }
        std::string why;
        const auto matches = ParseProbeMatches(
            std::string_view(buffer.data(), static_cast<size_t>(got)), message_id, &why);
        if (!matches) {
          kLog.Debug("discovery datagram ignored: ", why);
          continue;
        }
        for (const ProbeMatch& match : *matches) {
          if (seen.size() >= kMaxProbeDevices)
            break;
          const std::optional<FoundCamera> camera = CameraOfMatch(match);
          // Passed over before the key is recorded, so a match without a usable address takes no
          // place and the same device can still be reported from a later answer.
          if (!camera)
            continue;
          // A device heard on two interfaces may list different addresses but keeps its endpoint,
          // so the second insert fails and it is reported once. Without an endpoint the address
          // has to serve.
          const std::string key = match.endpoint.empty() ? camera->device_url : match.endpoint;
          if (!seen.insert(key).second)
            continue;
          found(*camera);
          if (first_only)
            return seen.size();
        }
      }
    }
    // Left undrained, the descriptor would stay readable and poll would return at once each round.
    // The abort itself is seen by the loop condition; a wake without one just goes on waiting.
    if (fds.back().revents & POLLIN)
      control.wake.Drain();
  }
  return seen.size();
}

bool Send(const UniqueFd& fd, const std::string& message, const in_addr& to, std::string& error) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kDiscoveryPort);
  address.sin_addr = to;
  if (sendto(fd.Get(), message.data(), message.size(), 0,
             reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    error = Errno("sendto");
    return false;
  }
  return true;
}

}  // namespace

std::vector<in_addr> MulticastInterfaces() {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) {
    kLog.Warn(Errno("getifaddrs"));
    return {};
  }
  const std::unique_ptr<ifaddrs, IfaddrsFree> list(raw);
  std::vector<in_addr> others, loopback;
  for (const ifaddrs* i = list.get(); i; i = i->ifa_next) {
    // An interface without an address has a null ifa_addr, so that is tested before the family.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
      continue;
    if (!(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_MULTICAST))
      continue;
    // Copied out, because the list is freed on return. An interface with two IPv4 addresses gives
    // two entries, and so two probes.
    const in_addr address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
    ((i->ifa_flags & IFF_LOOPBACK) ? loopback : others).push_back(address);
  }
  return others.empty() ? loopback : others;
}

ProbeResult RunMulticastProbe(std::chrono::milliseconds wait, FetchControl& control,
                              const std::function<void(const FoundCamera&)>& found) {
  ProbeResult result;
  const std::string message_id = NewMessageId();
  const std::string message = ProbeMessage(message_id);
  in_addr group{};
  inet_pton(AF_INET, "239.255.255.250", &group);
  std::vector<UniqueFd> sockets;
  for (const in_addr& source : MulticastInterfaces()) {
    std::string error;
    UniqueFd fd = ProbeSocket(source, true, error);
    // One interface that fails is logged and left out, and the others still probe. A socket is
    // kept only once its probe is sent, so Collect waits on no socket that asked nothing.
    if (fd && Send(fd, message, group, error)) {
      sockets.push_back(std::move(fd));
    } else {
      char text[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &source, text, sizeof text);
      kLog.Info("no probe from ", text, ": ", error);
      result.error = error;
    }
  }
  if (sockets.empty()) {
    if (result.error.empty())
      result.error = "no IPv4 interface that is up and can multicast";
    return result;
  }
  // At least one probe went out, so an error left by another interface must not read as if nothing
  // could be sent.
  result.error.clear();
  result.devices = Collect(sockets, message_id, wait, false, control, found);
  return result;
}

ProbeResult RunUnicastProbe(const in_addr& destination, std::chrono::milliseconds wait,
                            FetchControl& control,
                            const std::function<void(const FoundCamera&)>& found) {
  ProbeResult result;
  const std::string message_id = NewMessageId();
  std::vector<UniqueFd> sockets;
  // The zero address leaves the source to the route towards the destination. A failed socket is
  // stored as well; the next line tests it before sending, and result.error already says why.
  sockets.push_back(ProbeSocket(in_addr{}, false, result.error));
  if (!sockets.back() || !Send(sockets.back(), ProbeMessage(message_id), destination, result.error))
    return result;
  // Ends at the first device, so devices is 0 or 1 here.
  result.devices = Collect(sockets, message_id, wait, true, control, found);
  return result;
}

}  // namespace orvika::onvif
