/*
 * Finds ONVIF cameras by multicast or from a typed address and reads a chosen one, reporting
 * through the callbacks in Events. CameraFinder only forwards to Worker, which queues probes and
 * reads on two separate lanes, so a read need not wait behind a probe. Each job carries a control
 * whose aborted flag is tested between slow steps, and delivers its results through job.Report. A
 * probe reports the cameras it found before the probe_done that ends it; an address probe that was
 * aborted may end without one.
 */
#include "net/onvif/camera_finder.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/ascii.h"
#include "core/camera_url.h"
#include "core/known_cameras.h"
#include "core/log.h"
#include "core/named_thread.h"
#include "net/onvif/camera_reader.h"
#include "net/onvif/discovery_probe.h"
#include "net/onvif/finder_lane.h"
#include "net/onvif/soap_client.h"

namespace orvika::onvif {
namespace {

constexpr log::Channel kLog("onvif");

FinderError Failure(FinderFailure kind, std::string detail) {
  return FinderError{kind, std::chrono::seconds(0), std::move(detail)};
}

std::string Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  // Text of blanks alone gives an empty string; without this return, substr would get npos as its
  // start and throw.
  if (first == std::string_view::npos)
    return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

// The first IPv4 address of host (an address or a name); nullopt when none,
// or once control is aborted. The system resolver may hold a name for many
// seconds and cannot be interrupted, so the lookup runs on a thread of its
// own that shares only its result: closing the finder never waits for it.
std::optional<in_addr> Resolve(const std::string& host, const FetchControl& control) {
  struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::optional<in_addr> address;
  };
  // Shared ownership lets the detached thread store its result even after an abort made Resolve
  // return; a Lookup on this stack would be gone by then.
  auto lookup = std::make_shared<Lookup>();
  StartThread("onvif-lookup", [lookup, host] {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    std::optional<in_addr> address;
    // The AF_INET hint makes this cast valid, and the address is copied out by value before the
    // list is freed.
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found)
      address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    if (found)
      freeaddrinfo(found);
    // Locked only once getaddrinfo is through, so the waiting side can keep waking up to test for
    // an abort meanwhile.
    std::lock_guard lock(lookup->mutex);
    lookup->address = address;
    lookup->finished = true;
    lookup->done.notify_all();
  }).detach();
  std::unique_lock lock(lookup->mutex);
  // An abort does not signal this condition, so the wait wakes every 50 ms to look at the flag. A
  // lookup that has finished is returned even when an abort came too, so callers test the flag
  // again.
  while (!lookup->done.wait_for(lock, std::chrono::milliseconds(50),
                                [&] { return lookup->finished; })) {
    if (control.aborted.load())
      return std::nullopt;
  }
  return lookup->address;
}

}  // namespace

// Jobs on both lanes read events_ and setup_ through this without a lock, which works because both
// are const from construction on.
class CameraFinder::Worker {
 public:
  Worker(Events events, Setup setup)
      : events_(std::move(events)),
        setup_(std::move(setup)),
        probe_lane_("onvif-probe"),
        read_lane_("onvif-read") {}

  void Probe() {
    probe_lane_.Run([this](FinderLane::Job& job) {
      const ProbeResult result = RunMulticastProbe(setup_.probe_wait, job.Control(), Reporter(job));
      // One device is enough for success, whatever result.error holds; the text is used only when
      // none answered.
      if (result.devices > 0)
        return Done(job, std::nullopt);
      Done(job, Failure(FinderFailure::kNothingAnswered, result.error));
    });
  }

  void ProbeAddress(std::string address) {
    probe_lane_.Run([this, address = Trimmed(address)](FinderLane::Job& job) {
      if (address.find("://") != std::string::npos)
        return ProbeUrl(job, address);
      // A host (with a port, perhaps): its WS-Discovery port first, then the
      // device service where cameras usually keep it.
      const std::string host = ParseCameraUrl("http://" + address).host;
      if (host.empty())
        return Done(job, Failure(FinderFailure::kUnreachable, "no host in the address"));
      // For cam:8080 only cam is looked up, while this URL keeps the port.
      const std::string device_url = "http://" + address + "/onvif/device_service";
      const std::optional<in_addr> resolved = Resolve(host, job.Control());
      // Resolve gives nullopt for an abort as well as for a failed lookup, so the flag comes
      // first; otherwise an aborted job would go on to an HTTP request.
      if (job.Control().aborted.load())
        return;
      if (!resolved)
        return ProbeUrl(job, device_url);  // an IPv6 address, or a name only HTTP finds
      const ProbeResult result =
          RunUnicastProbe(*resolved, setup_.probe_wait, job.Control(), Reporter(job));
      if (result.devices > 0)
        return Done(job, std::nullopt);
      // Silence on the discovery port is not reported as a failure, since the device service may
      // still answer over HTTP; ProbeUrl then decides the outcome.
      if (job.Control().aborted.load())
        return;
      ProbeUrl(job, device_url);
    });
  }

  void Read(FoundCamera camera, std::string user, std::string password) {
    read_lane_.Run([this, camera = std::move(camera), user = std::move(user),
                    password = std::move(password)](FinderLane::Job& job) {
      SoapClient soap(Trust(), job.Control());
      std::variant<CameraReading, FinderError> result = ReadCamera(soap, camera, user, password);
      if (const auto* error = std::get_if<FinderError>(&result))
        kLog.Info("reading ", MaskPassword(camera.device_url), " failed: ", error->detail);
      // The error pointer above points into result, so the log line has to come before result is
      // moved away here.
      job.Report([&] {
        if (events_.read_done)
          events_.read_done(std::move(result));
      });
    });
  }

 private:
  SoapTrust Trust() const { return SoapTrust{setup_.known_cameras, setup_.ca_file}; }

  // The returned callback holds job by reference and must not be kept beyond the job it was made
  // for.
  std::function<void(const FoundCamera&)> Reporter(FinderLane::Job& job) {
    return [this, &job](const FoundCamera& camera) {
      job.Report([&] {
        // Callbacks may be left unset, and calling an empty std::function would throw.
        if (events_.found)
          events_.found(camera);
      });
    };
  }

  // Every probe that does not return early on an abort ends here once; nullopt means that a camera
  // was found.
  void Done(FinderLane::Job& job, std::optional<FinderError> error) {
    if (error)
      kLog.Info("probe: ", error->detail);
    job.Report([&] {
      if (events_.probe_done)
        events_.probe_done(std::move(error));
    });
  }

  // A device service address typed by the user: asked for its clock only.
  void ProbeUrl(FinderLane::Job& job, const std::string& url) {
    const CameraUrl parsed = ParseCameraUrl(url);
    if (parsed.host.empty() || (parsed.scheme != "http" && parsed.scheme != "https"))
      return Done(job, Failure(FinderFailure::kNotOnvif, "not an http or https address"));
    SoapClient soap(Trust(), job.Control());
    // Any clock reading counts as proof of an ONVIF device; the offset itself is not used, only
    // whether the call failed.
    const auto offset = ReadClockOffset(soap, url);
    if (const auto* error = std::get_if<FinderError>(&offset))
      return Done(job, *error);
    FoundCamera camera;
    // Credentials typed into the address are not the device's address.
    camera.device_url = UrlWithoutCredentials(url);
    camera.host = parsed.host;
    Reporter(job)(camera);
    Done(job, std::nullopt);
  }

  static std::string UrlWithoutCredentials(const std::string& url) {
    const CameraUrlLayout layout = LocateCameraUrl(url);
    if (layout.user_end == CameraUrlLayout::npos)
      return url;
    return url.substr(0, layout.authority) + url.substr(layout.user_end + 1);
  }

  const Events events_;
  const Setup setup_;
  // Last: their threads call the members above, and go first.
  FinderLane probe_lane_;
  FinderLane read_lane_;
};

std::filesystem::path CameraFinder::DefaultKnownCameras() {
  return KnownCameras::DefaultPath();
}

CameraFinder::CameraFinder(Events events) : CameraFinder(std::move(events), Setup{}) {}

CameraFinder::CameraFinder(Events events, Setup setup)
    : worker_(std::make_unique<Worker>(std::move(events), std::move(setup))) {}

// Defaulted here because unique_ptr needs the complete Worker type to delete it.
CameraFinder::~CameraFinder() = default;

void CameraFinder::Probe() {
  worker_->Probe();
}

void CameraFinder::ProbeAddress(std::string address) {
  worker_->ProbeAddress(std::move(address));
}

// The camera is copied into the job, so the caller's object may go away while the read is still
// queued.
void CameraFinder::Read(const FoundCamera& camera, std::string user, std::string password) {
  worker_->Read(camera, std::move(user), std::move(password));
}

}  // namespace orvika::onvif
