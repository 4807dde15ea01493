/*
 * Makes the credentials part of a SOAP request. MakeUsernameToken draws a nonce, stamps the time
 * and hashes both with the password; SecurityHeader then writes the token as XML. The digest
 * covers the raw nonce bytes and the exact text of created, so the header must carry those same
 * values, the nonce in Base64, or the receiver computes another digest.
 */
#include "net/onvif/username_token.h"

#include <sys/random.h>

#include <cerrno>
#include <ctime>
#include <stdexcept>

#include "net/onvif/sha1.h"

namespace orvika::onvif {

std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four digits for each started group of three: 20 bytes give (20 + 2) / 3 * 4 = 28.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = uint32_t{static_cast<uint8_t>(bytes[i])} << 16 |
                       uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8 |
                       static_cast<uint8_t>(bytes[i + 2]);
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  if (i < bytes.size()) {
    // One or two bytes are left. The missing ones count as zero bits and show as '=': a 16-byte
    // nonce ends in "==", a 20-byte hash in one "=".
    uint32_t v = uint32_t{static_cast<uint8_t>(bytes[i])} << 16;
    if (i + 1 < bytes.size())
      v |= uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8;
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string UtcTimestamp(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string PasswordDigest(std::string_view nonce, std::string_view created,
                           std::string_view password) {
  std::string joined;
  joined.reserve(nonce.size() + created.size() + password.size());
  joined.append(nonce).append(created).append(password);
  const auto hash = Sha1(joined);
  return Base64(std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size()));
}

UsernameToken MakeUsernameToken(std::string user, std::string_view password,
                                std::chrono::seconds clock_offset) {
  UsernameToken token;
  token.user = std::move(user);
  token.nonce.resize(16);
  size_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so it is repeated
  // until the nonce is full.
  while (got < token.nonce.size()) {
    const ssize_t n = getrandom(token.nonce.data() + got, token.nonce.size() - got, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      throw std::runtime_error("no random bytes for a nonce");
    got += static_cast<size_t>(n);
  }
  // A camera ten minutes behind has an offset of -600 seconds, and the token then shows its time,
  // not ours.
  token.created = UtcTimestamp(std::chrono::system_clock::now() + clock_offset);
  token.digest = PasswordDigest(token.nonce, token.created, password);
  return token;
}

std::string XmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Each input character is looked at once, so the & of an inserted entity is not escaped again.
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string SecurityHeader(const UsernameToken& token) {
  // The prefix s must be bound by the envelope around this. Digest, nonce and time need no
  // escaping, as their characters have no special meaning in XML.
  return "<wsse:Security s:mustUnderstand=\"1\" "
         "xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/"
         "oasis-200401-wss-wssecurity-secext-1.0.xsd\" "
         "xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/"
         "oasis-200401-wss-wssecurity-utility-1.0.xsd\">"
         "<wsse:UsernameToken><wsse:Username>" +
         XmlEscaped(token.user) +
         "</wsse:Username>"
         "<wsse:Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
         "oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">" +
         token.digest +
         "</wsse:Password>"
         "<wsse:Nonce EncodingType=\"http://docs.oasis-open.org/wss/2004/01/"
         "oasis-200401-wss-soap-message-security-1.0#Base64Binary\">" +
         Base64(token.nonce) + "</wsse:Nonce><wsu:Created>" + token.created +
         "</wsu:Created></wsse:UsernameToken></wsse:Security>";
}

}  // namespace orvika::onvif
