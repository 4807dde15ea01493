#pragma once
// Trust in an rtsps camera, as in an https one: a certificate the CA store
// vouches for is accepted by the TLS layer itself; any other is judged here by
// its public key, trusted on first use and recorded in the known cameras
// file, and from then on only that key is accepted.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/known_cameras.h"

namespace orvika {

struct StreamTrust {
  // Where keys trusted on first use are kept; empty: none are.
  std::filesystem::path known_cameras = KnownCameras::DefaultPath();
  // A CA bundle to verify against instead of the system's (tests only).
  std::string ca_file;
};

struct KeyVerdict {
  bool accept = false;
  // The camera shows another key than the one recorded for it.
  bool changed = false;
  // Why it is refused; empty when accepted.
  std::string reason;
};

// Judges the certificate (DER) an rtsps camera at host_port showed that the
// CA store did not vouch for; records its key when the camera is new.
KeyVerdict JudgeCameraKey(const StreamTrust& trust, const std::string& host_port,
                          std::string_view certificate_der);

}  // namespace orvika
