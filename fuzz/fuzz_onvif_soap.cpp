// Reading a camera's SOAP reply: the envelope, a fault, and every field the
// finder takes from it (clock, media address, device information, profiles,
// media URIs), as a hostile or broken camera may send them. No crash, a
// reply is a body or a fault or neither, and what is read stays in range.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "net/onvif/camera_choice.h"
#include "net/onvif/soap_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvika::onvif;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const SoapReply reply = ReadSoapReply(bytes);
  FUZZ_CHECK(!(reply.body && reply.fault), "both a body and a fault");
  FUZZ_CHECK(reply.body || reply.fault || !reply.not_soap.empty(), "no reason given");
  if (reply.fault)
    (void)IsAuthorizationFault(*reply.fault);
  if (!reply.body)
    return 0;
  const XmlElement& body = *reply.body;
  if (const auto clock = ReadCameraClock(body)) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(clock->time_since_epoch()).count();
    FUZZ_CHECK(seconds >= 0 && seconds < 7289654400, "a clock outside 1970 to 2200");
  }
  (void)ReadMediaAddress(body);
  (void)ReadDeviceInformation(body);
  (void)ReadMediaUri(body);
  if (const auto profiles = ReadProfiles(body)) {
    for (const MediaProfile& p : *profiles) {
      FUZZ_CHECK(!p.token.empty(), "a profile without a token");
      (void)ListName(p.name, ProfileLabel(p.width, p.height, p.encoding));
    }
  }
  return 0;
}
