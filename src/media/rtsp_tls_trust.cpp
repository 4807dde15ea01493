/*
 * Decides on a camera's certificate by the pin of its public key: the pin is computed, looked up
 * under host:port, then either compared with the record or recorded as new.
 */
#include "media/rtsp_tls_trust.h"

#include <optional>

#include "core/log.h"
#include "media/spki_pin.h"

namespace orvika {
namespace {
constexpr log::Channel kLog("rtsp");
}  // namespace

KeyVerdict JudgeCameraKey(const StreamTrust& trust, const std::string& host_port,
                          std::string_view certificate_der) {
  KeyVerdict verdict;
  const std::string pin = SpkiPinOfCertificate(certificate_der);
  // Checked before the file is touched, so an empty pin or host is never recorded.
  if (pin.empty() || host_port.empty()) {
    verdict.reason = "The camera's certificate cannot be read.";
    return verdict;
  }
  KnownCameras known(trust.known_cameras);
  const std::optional<std::string> recorded = known.Lookup(host_port);
  if (recorded) {
    verdict.accept = PinListHolds(*recorded, pin);
    if (!verdict.accept) {
      // The new key is not written, so the camera stays refused while the old record stands.
      verdict.changed = true;
      verdict.reason =
          "The camera's certificate has changed: its public key is not the one "
          "recorded in " +
          known.File().string() + ".";
    }
    return verdict;
  }
  // Accepted only once recorded; otherwise each connection would count as the first and any key
  // would pass.
  if (!known.Record(host_port, pin)) {
    verdict.reason =
        "The camera's certificate is not vouched for by a known authority, and its key could "
        "not be recorded in " +
        (known.File().empty() ? std::string("a per-user folder") : known.File().string()) + ".";
    return verdict;
  }
  kLog.Info("camera ", host_port, ": its key is trusted from now on (", pin, ")");
  verdict.accept = true;
  return verdict;
}

}  // namespace orvika
