#pragma once
// What a camera asking for a password does: the 401 challenge it sends and
// the check of the Authorization header that comes back. Digest is checked
// for real (RFC 7616, MD5, qop=auth) against the request target the camera
// received, as a camera's own server does.

#include <string>
#include <string_view>
#include <vector>

namespace orvika::test {

struct CameraAuth {
  enum class Scheme { Basic, Digest, DigestAndBasic };

  Scheme scheme = Scheme::Digest;
  std::string user;
  std::string password;
  std::string realm = "Fake Camera";
};

// Challenges for one camera; remembers the nonces it handed out.
class AuthGate {
 public:
  explicit AuthGate(CameraAuth auth) : auth_(std::move(auth)) {}

  // The WWW-Authenticate lines of a 401, with a fresh nonce.
  std::vector<std::string> Challenge();

  enum class Verdict { Missing, Wrong, Accepted };
  // Checks the request head's Authorization header for a request whose
  // request-line target was target.
  Verdict Check(std::string_view head, std::string_view target) const;

 private:
  CameraAuth auth_;
  std::vector<std::string> nonces_;
};

// The value of the header name in a request head ("" when absent).
std::string HeaderValue(std::string_view head, std::string_view name);

// Lower-case hex MD5 of text.
std::string Md5Hex(std::string_view text);

}  // namespace orvika::test
