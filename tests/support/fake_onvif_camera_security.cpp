/*
 * Checks the WS-Security login in a SOAP header and supplies the encodings it rests on. The check
 * finds the token, decodes its nonce, parses its creation time, recomputes the password digest and
 * compares the time with the camera's clock. Nothing here keeps state, so each result depends on
 * the arguments alone.
 */
#include "fake_onvif_camera_security.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdio>
#include <ctime>

#include "fake_onvif_camera_soap.h"

namespace orvika::test::onvif_security {
namespace {

constexpr std::string_view kPasswordDigestType =
    "http://docs.oasis-open.org/wss/2004/01/"
    "oasis-200401-wss-username-token-profile-1.0#PasswordDigest";

bool AllDigits(std::string_view s) {
  if (s.empty())
    return false;
  for (const char c : s) {
    if (c < '0' || c > '9')
      return false;
  }
  return true;
}

int Number(std::string_view s) {
  int n = 0;
  for (const char c : s)
    n = n * 10 + (c - '0');
  return n;
}

}  // namespace

// The extra byte is for the NUL that EVP_EncodeBlock writes, cut off again by the resize. A
// 20-byte SHA-1 needs 4 * 7 = 28 characters, so 29 are reserved.
std::string Base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Drops whitespace first, since XML text may be wrapped, then wants whole groups of four. Empty
// text gives an empty string, not nullopt.
std::optional<std::string> FromBase64(std::string_view text) {
  std::string clean;
  for (const char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
      clean += c;
  }
  if (clean.size() % 4 != 0)
    return std::nullopt;
  std::string out(clean.size() / 4 * 3 + 1, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(clean.data()),
                                static_cast<int>(clean.size()));
  if (n < 0)
    return std::nullopt;
  // EVP_DecodeBlock counts the bytes the padding stands for.
  size_t length = static_cast<size_t>(n);
  // Takes one byte off per trailing '='. "YWI=" decodes to 3 bytes, and one '=' leaves the 2 of
  // "ab".
  for (size_t i = clean.size(); i > 0 && clean[i - 1] == '=' && length > 0; --i)
    --length;
  out.resize(length);
  return out;
}

// Base64(SHA-1(nonce + created + password)). The nonce goes in as decoded bytes, but created as
// the text the client sent; a reformatted time would give another digest.
std::string PasswordDigest(std::string_view nonce, std::string_view created,
                           std::string_view password) {
  std::string input;
  input.append(nonce).append(created).append(password);
  unsigned char sha[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), sha);
  return Base64(std::string_view(reinterpret_cast<const char*>(sha), sizeof sha));
}

std::optional<std::chrono::system_clock::time_point> ParseDateTime(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS
  if (s.size() < 19 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') ||
      s[13] != ':' || s[16] != ':')
    return std::nullopt;
  const std::string_view parts[] = {s.substr(0, 4),  s.substr(5, 2),  s.substr(8, 2),
                                    s.substr(11, 2), s.substr(14, 2), s.substr(17, 2)};
  for (const std::string_view p : parts) {
    if (!AllDigits(p))
      return std::nullopt;
  }
  // tm counts years from 1900 and months from 0, so 2024-03 becomes 124 and 2. Second 60 is let
  // through for leap seconds.
  std::tm tm{};
  tm.tm_year = Number(parts[0]) - 1900;
  tm.tm_mon = Number(parts[1]) - 1;
  tm.tm_mday = Number(parts[2]);
  tm.tm_hour = Number(parts[3]);
  tm.tm_min = Number(parts[4]);
  tm.tm_sec = Number(parts[5]);
  if (tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 60)
    return std::nullopt;
  std::string_view rest = s.substr(19);
  std::chrono::nanoseconds fraction{0};
  if (!rest.empty() && rest[0] == '.') {
    size_t digits = 1;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
      ++digits;
    if (digits == 1)
      return std::nullopt;
    // Nine digits at most, so Number stays within int (999999999) and finer digits are dropped.
    // ".25" gives 25, then seven times ten: 250000000 ns.
    std::string_view f = rest.substr(1, std::min<size_t>(digits - 1, 9));
    int64_t ns = Number(f);
    for (size_t i = f.size(); i < 9; ++i)
      ns *= 10;
    fraction = std::chrono::nanoseconds(ns);
    rest = rest.substr(digits);
  }
  std::chrono::seconds zone{0};
  if (rest == "Z" || rest == "z") {
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':' &&
             AllDigits(rest.substr(1, 2)) && AllDigits(rest.substr(4, 2))) {
    // The offset is local time minus UTC, so it is subtracted at the end: 12:00:00+02:00 is 10:00
    // UTC. With no zone at all, the time counts as UTC.
    zone = std::chrono::hours(Number(rest.substr(1, 2))) +
           std::chrono::minutes(Number(rest.substr(4, 2)));
    if (rest[0] == '-')
      zone = -zone;
  } else if (!rest.empty()) {
    return std::nullopt;
  }
  // timegm reads the fields as UTC; mktime would bring in the machine's own time zone.
  const time_t t = timegm(&tm);
  return std::chrono::system_clock::from_time_t(t) - zone +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(fraction);
}

// Writes whole seconds in UTC. floor always rounds down, also before 1970, where plain truncation
// would round up.
std::string FormatDateTime(std::chrono::system_clock::time_point when) {
  const time_t t =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(when));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

// The first failed test decides the verdict: a wrong user is reported before a wrong digest, and
// the time window matters only once the digest fits. camera_now is the camera's own clock, which
// may be set apart from ours.
Verdict CheckUsernameToken(const onvif_xml::Element* header, std::string_view user,
                           std::string_view password,
                           std::chrono::system_clock::time_point camera_now,
                           std::chrono::seconds window) {
  using onvif_soap::kWsse;
  using onvif_soap::kWsu;
  // Each step passes a null on, so a request without a header ends as kMissing.
  const onvif_xml::Element* security = header ? header->Child(kWsse, "Security") : nullptr;
  const onvif_xml::Element* token = security ? security->Child(kWsse, "UsernameToken") : nullptr;
  if (!token)
    return Verdict::kMissing;
  const onvif_xml::Element* name = token->Child(kWsse, "Username");
  const onvif_xml::Element* digest = token->Child(kWsse, "Password");
  const onvif_xml::Element* nonce = token->Child(kWsse, "Nonce");
  const onvif_xml::Element* created = token->Child(kWsu, "Created");
  if (!name || !digest || !nonce || !created || digest->Attribute("Type") != kPasswordDigestType)
    return Verdict::kMalformed;
  const std::optional<std::string> nonce_bytes = FromBase64(nonce->Trimmed());
  const auto created_at = ParseDateTime(created->Trimmed());
  if (!nonce_bytes || !created_at)
    return Verdict::kMalformed;
  if (name->Trimmed() != user)
    return Verdict::kWrongUser;
  if (digest->Trimmed() != PasswordDigest(*nonce_bytes, created->Trimmed(), password))
    return Verdict::kWrongDigest;
  // Both ends count as inside: with a window of 5 s, a token exactly 5 s old or 5 s ahead is
  // accepted.
  if (*created_at < camera_now - window || *created_at > camera_now + window)
    return Verdict::kOutsideWindow;
  return Verdict::kAccepted;
}

}  // namespace orvika::test::onvif_security
