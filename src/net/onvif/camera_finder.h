#pragma once
// Finds ONVIF cameras and reads what a user may add from one: a WS-Discovery
// probe (multicast on every usable IPv4 interface, or unicast to one
// address), then, once the user has picked a camera and given its
// credentials, its profiles with their stream and snapshot addresses. All of
// it runs on the finder's own named thread; nothing here knows of any UI and
// no text for the user comes from here: failures are kinds.
//
// Nothing is sent to a camera before Read() but the probe and the
// unauthenticated GetSystemDateAndTime (which gives the camera's clock
// offset, so that the WS-Security Created time matches the camera's clock).
//
// Added beside the agreed interface: the constructor taking a Setup (how
// https device services are trusted, and how long a multicast probe waits).
// The one-argument constructor is the Setup's defaults.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvika::onvif {

struct FoundCamera {
  std::string device_url;   // device service address (the first usable XAddr)
  std::string name, model;  // from the scopes; may be empty
  std::string host;         // host of device_url (shown when the name is empty)
};

enum class FinderFailure {
  kNothingAnswered,
  kUnreachable,
  kCredentialsRefused,
  kClockOff,
  kNotOnvif
};

// kClockOff: the camera refused the credentials while its clock is more
// than 5 s off ours. The token's Created time is already on the camera's
// clock, so a camera whose clock is merely off (with the right password) is
// read all the same; refused there, the clock is the likelier cause.
struct FinderError {
  FinderFailure kind;
  std::chrono::seconds clock_offset{0};  // kClockOff: the camera's clock minus ours
  std::string detail;                    // for the log, never shown alone
};

struct CameraChoice {  // one offer per profile and kind
  bool live = false;   // true: RTSP stream; false: snapshot
  std::string label;   // "1920×1080 H.264" (snapshot offers: the same label; the UI adds the kind)
  std::string list_name;  // the camera list's name, e.g. "Office — 1920×1080 H.264"
  std::string url;        // the address with the credentials percent-encoded into it
};

struct CameraReading {
  std::string name;
  std::vector<CameraChoice> choices;
};

class CameraFinder {
 public:
  // Called on the finder's own named threads (onvif-probe, onvif-read); the
  // UI posts them to itself. An event must not call the finder back nor
  // wait for the thread that owns it: it runs under the finder's lock.
  struct Events {
    std::function<void(const FoundCamera&)> found;               // once per device
    std::function<void(std::optional<FinderError>)> probe_done;  // kNothingAnswered when none
    std::function<void(std::variant<CameraReading, FinderError>)> read_done;
  };

  // Added: what the defaults of the one-argument constructor are.
  struct Setup {
    // How long a probe collects answers; a unicast probe ends at the first.
    // ProbeAddress with a host ("10.0.0.5", "cam.lan:8080") then asks
    // http://<that>/onvif/device_service for its clock when no probe answer
    // came; with a URL it asks that URL only.
    std::chrono::milliseconds probe_wait{3000};
    // https device services are trusted as https cameras are: the system's
    // CA store, else the key recorded on first use in this file (empty:
    // none is recorded).
    std::filesystem::path known_cameras = DefaultKnownCameras();
    // A CA bundle instead of the system's (tests only); empty: the system's.
    std::string ca_file;
  };

  explicit CameraFinder(Events events);
  CameraFinder(Events events, Setup setup);
  ~CameraFinder();  // cancels whatever runs, joins
  CameraFinder(const CameraFinder&) = delete;
  CameraFinder& operator=(const CameraFinder&) = delete;

  // A probe and a read run side by side, each on a named thread of the
  // finder's. Probe and ProbeAddress replace a probe in progress, Read a read
  // in progress; what is replaced reports nothing more. Nothing is reported
  // after the destructor has begun.
  void Probe();                            // multicast, every usable IPv4 interface, ~3 s
  void ProbeAddress(std::string address);  // IP, host name or device-service URL: unicast
  void Read(const FoundCamera& camera, std::string user, std::string password);

 private:
  static std::filesystem::path DefaultKnownCameras();

  class Worker;
  std::unique_ptr<Worker> worker_;
};

}  // namespace orvika::onvif
