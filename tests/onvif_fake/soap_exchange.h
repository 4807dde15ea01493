#pragma once
// Plain-socket exchanges with the fake ONVIF camera for its own tests: an
// HTTP POST of a SOAP request, and a WS-Discovery probe sent to the multicast
// group with the answers it gets.

#include <chrono>
#include <string>
#include <vector>

namespace orvika::test {

struct HttpAnswer {
  int status = 0;
  std::string body;
};

// POSTs body to url ("http://127.0.0.1:<port>/path") and reads the answer
// to its end.
HttpAnswer PostSoap(const std::string& url, const std::string& body);

// The same, as libcurl does for a large body: the head with "Expect:
// 100-continue" first, the body only after what the camera says to that
// (interim), or after wait if it says nothing.
struct ContinuedAnswer {
  std::string interim;
  HttpAnswer answer;
};
ContinuedAnswer PostSoapAfterContinue(const std::string& url, const std::string& body,
                                      std::chrono::milliseconds wait);

// Sends datagram to 239.255.255.250:3702 from 127.0.0.1 and collects every
// answer that comes back within wait.
std::vector<std::string> Probe(const std::string& datagram, std::chrono::milliseconds wait);

}  // namespace orvika::test
