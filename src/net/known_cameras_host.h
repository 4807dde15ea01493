#pragma once
// What the camera client plugin asks of the program, answered from a known
// cameras file (the keys of https cameras trusted on first use) and a log.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/known_cameras.h"
#include "core/log.h"
#include "net/camera_client.h"

namespace orvika {

class KnownCamerasHost final : public ClientHost {
 public:
  KnownCamerasHost(std::filesystem::path known_cameras, log::Channel log)
      : known_(std::move(known_cameras)), log_(log) {}
  std::optional<std::string> RecordedKey(std::string_view host_port) override;
  bool RecordKey(std::string_view host_port, std::string_view pin) override;
  std::string KeyFile() const override;
  void Warn(std::string_view message) override;
  void Error(std::string_view message) override;

 private:
  KnownCameras known_;
  const log::Channel log_;
};

}  // namespace orvika
