/*
 * Reads one camera as a fixed chain of SOAP calls in which each reply feeds the next. The clock
 * offset from the unauthenticated first call goes into the credentials of the later ones, the
 * capabilities give the media address the profile calls go to, and the camera's name is settled
 * before the loop that builds the offers from it. A failed call up to GetProfiles ends the reading
 * with a FinderError. In the loop only the outcomes that Ends() names do so; others cost one
 * offer.
 */
#include "net/onvif/camera_reader.h"

#include <optional>

#include "core/ascii.h"
#include "net/onvif/camera_choice.h"

namespace orvika::onvif {
namespace {

constexpr char kDeviceActions[] = "http://www.onvif.org/ver10/device/wsdl/";
constexpr char kMediaActions[] = "http://www.onvif.org/ver10/media/wsdl/";

using Kind = SoapOutcome::Kind;

FinderError Error(FinderFailure kind, std::string detail) {
  return FinderError{kind, std::chrono::seconds(0), std::move(detail)};
}

// What a failed call means to the user.
FinderError FailureOf(const SoapOutcome& outcome, std::chrono::seconds offset,
                      std::string_view call) {
  std::string detail = std::string(call) + ": " + outcome.detail;
  // A refusal comes in two forms, a kRefused outcome or a fault that says so. The kind is tested
  // before the fault is dereferenced, because a fault is only counted on for kFault.
  const bool refused = outcome.kind == Kind::kRefused ||
                       (outcome.kind == Kind::kFault && IsAuthorizationFault(*outcome.fault));
  if (refused) {
    // Strictly beyond the tolerance, in either direction: 5 s off is still kCredentialsRefused,
    // while 6 s or -6 s gives kClockOff and carries the offset along.
    if (offset > kClockTolerance || offset < -kClockTolerance) {
      FinderError error = Error(FinderFailure::kClockOff, std::move(detail));
      error.clock_offset = offset;
      return error;
    }
    return Error(FinderFailure::kCredentialsRefused, std::move(detail));
  }
  if (outcome.kind == Kind::kUnreachable)
    return Error(FinderFailure::kUnreachable, std::move(detail));
  // A fault that is not about authorization lands here too: something answered, but not as the
  // calls need it.
  return Error(FinderFailure::kNotOnvif, std::move(detail));
}

// A call that ends the reading: no answer, or a refusal.
bool Ends(const SoapOutcome& outcome) {
  // Other faults are left out on purpose, so that ReadCamera can go on to the next call when one
  // profile lacks an address.
  return outcome.kind == Kind::kAborted || outcome.kind == Kind::kUnreachable ||
         outcome.kind == Kind::kRefused ||
         (outcome.kind == Kind::kFault && IsAuthorizationFault(*outcome.fault));
}

bool IsScheme(std::string_view url, std::string_view scheme) {
  return url.size() > scheme.size() + 3 && ascii::StartsWithNoCase(url, scheme) &&
         url.substr(scheme.size(), 3) == "://";
}

}  // namespace

std::variant<std::chrono::seconds, FinderError> ReadClockOffset(SoapClient& soap,
                                                                const std::string& device_url) {
  // Taken on both sides of the call, so that the time on the network can be shared out evenly
  // between the two directions.
  const auto asked = std::chrono::system_clock::now();
  const SoapOutcome outcome =
      soap.Call(device_url, std::string(kDeviceActions) + "GetSystemDateAndTime",
                GetSystemDateAndTimeRequest(), nullptr);
  const auto answered = std::chrono::system_clock::now();
  if (outcome.kind == Kind::kOk) {
    const auto clock = ReadCameraClock(*outcome.body);
    if (!clock)
      return std::chrono::seconds(0);
    // Against the middle of the exchange; seconds are all the camera gives.
    const auto ours = asked + (answered - asked) / 2;
    // Positive when the camera is ahead. Asked at 0.0 s and answered at 0.4 s, ours is 0.2 s; a
    // camera clock of 7 s then gives 6.8 s, rounded to 7.
    return std::chrono::round<std::chrono::seconds>(*clock - ours);
  }
  // A camera that wants credentials even for its clock is still one.
  if (outcome.kind == Kind::kRefused || outcome.kind == Kind::kFault)
    return std::chrono::seconds(0);
  if (outcome.kind == Kind::kAborted)
    return Error(FinderFailure::kUnreachable, "aborted");
  // The zero offset is never looked at: it matters to refusals alone, and those have returned
  // above.
  return FailureOf(outcome, std::chrono::seconds(0), "GetSystemDateAndTime");
}

std::variant<CameraReading, FinderError> ReadCamera(SoapClient& soap, const FoundCamera& camera,
                                                    const std::string& user,
                                                    const std::string& password) {
  const auto offset_or_error = ReadClockOffset(soap, camera.device_url);
  if (const auto* error = std::get_if<FinderError>(&offset_or_error))
    return *error;
  // The error alternative has returned above, so std::get cannot throw here. The offset travels
  // with the credentials to every later call.
  const SoapCredentials credentials{user, password,
                                    std::get<std::chrono::seconds>(offset_or_error)};
  const std::chrono::seconds offset = credentials.clock_offset;

  const SoapOutcome capabilities =
      soap.Call(camera.device_url, std::string(kDeviceActions) + "GetCapabilities",
                GetCapabilitiesRequest(), &credentials);
  if (capabilities.kind != Kind::kOk)
    return FailureOf(capabilities, offset, "GetCapabilities");
  const std::optional<std::string> media = ReadMediaAddress(*capabilities.body);
  // The address is the camera's own claim, so its scheme is checked before any call takes the
  // credentials there.
  if (!media || !(IsScheme(*media, "http") || IsScheme(*media, "https")))
    return Error(FinderFailure::kNotOnvif, "GetCapabilities: no media service address");

  const SoapOutcome information =
      soap.Call(camera.device_url, std::string(kDeviceActions) + "GetDeviceInformation",
                GetDeviceInformationRequest(), &credentials);
  if (information.kind != Kind::kOk)
    return FailureOf(information, offset, "GetDeviceInformation");
  // A reply that cannot be read is no failure: the fields stay empty and the name falls back
  // further below. A failed call, in contrast, has already ended the reading.
  const DeviceInformation device =
      ReadDeviceInformation(*information.body).value_or(DeviceInformation{});

  const SoapOutcome profiles_reply = soap.Call(*media, std::string(kMediaActions) + "GetProfiles",
                                               GetProfilesRequest(), &credentials);
  if (profiles_reply.kind != Kind::kOk)
    return FailureOf(profiles_reply, offset, "GetProfiles");
  const auto profiles = ReadProfiles(*profiles_reply.body);
  if (!profiles)
    return Error(FinderFailure::kNotOnvif, "GetProfiles: no profiles in the reply");

  CameraReading reading;
  reading.name = camera.name;
  // The name falls back in steps: the camera's own, then manufacturer and model, then the host.
  // "Acme" and "X1" give "Acme X1"; without a manufacturer the name is "X1", with no leading
  // space.
  if (reading.name.empty()) {
    reading.name = device.manufacturer;
    if (!device.model.empty())
      reading.name += (reading.name.empty() ? "" : " ") + device.model;
  }
  if (reading.name.empty())
    reading.name = camera.host;

  for (const MediaProfile& profile : *profiles) {
    const std::string label = ProfileLabel(profile.width, profile.height, profile.encoding);
    const SoapOutcome stream = soap.Call(*media, std::string(kMediaActions) + "GetStreamUri",
                                         GetStreamUriRequest(profile.token), &credentials);
    // Checked before the reply is used: a refusal or a lost connection at a later profile discards
    // the offers gathered so far, so the caller gets a whole reading or an error.
    if (Ends(stream))
      return FailureOf(stream, offset, "GetStreamUri");
    if (stream.kind == Kind::kOk) {
      const auto uri = ReadMediaUri(*stream.body);
      // An address that is missing or has another scheme only drops this offer; the snapshot of
      // the same profile is still asked for.
      if (uri && IsScheme(*uri, "rtsp"))
        reading.choices.push_back(CameraChoice{true, label, ListName(reading.name, label),
                                               UrlWithCredentials(*uri, user, password)});
    }
    // A profile without a snapshot answers with a fault: no offer then.
    const SoapOutcome snapshot = soap.Call(*media, std::string(kMediaActions) + "GetSnapshotUri",
                                           GetSnapshotUriRequest(profile.token), &credentials);
    if (Ends(snapshot))
      return FailureOf(snapshot, offset, "GetSnapshotUri");
    if (snapshot.kind == Kind::kOk) {
      const auto uri = ReadMediaUri(*snapshot.body);
      if (uri && (IsScheme(*uri, "http") || IsScheme(*uri, "https")))
        reading.choices.push_back(CameraChoice{false, label, ListName(reading.name, label),
                                               UrlWithCredentials(*uri, user, password)});
    }
  }
  // Reached when each profile answered with faults or unusable addresses, so a successful reading
  // holds at least one choice.
  if (reading.choices.empty())
    return Error(FinderFailure::kNotOnvif, "no profile with a stream or snapshot address");
  return reading;
}

}  // namespace orvika::onvif
