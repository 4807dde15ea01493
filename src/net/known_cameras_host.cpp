/*
 * Each override is a plain forward: key lookups, recordings and the file path come from known_,
 * messages go to log_, and nothing is checked or cached here.
 */
#include "net/known_cameras_host.h"

namespace orvika {

std::optional<std::string> KnownCamerasHost::RecordedKey(std::string_view host_port) {
  return known_.Lookup(host_port);
}

bool KnownCamerasHost::RecordKey(std::string_view host_port, std::string_view pin) {
  return known_.Record(host_port, pin);
}

std::string KnownCamerasHost::KeyFile() const {
  return known_.File().string();
}

void KnownCamerasHost::Warn(std::string_view message) {
  log_.Warn(message);
}

void KnownCamerasHost::Error(std::string_view message) {
  log_.Error(message);
}

}  // namespace orvika
