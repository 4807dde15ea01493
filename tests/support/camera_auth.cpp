/*
 * Builds the 401 challenges of a password-protected test camera and judges the Authorization
 * header that comes back. Challenge records each nonce it hands out, and Check accepts a Digest
 * answer only for a recorded one, so a client has to be challenged before its answer can pass.
 * Check finds the header with HeaderValue, splits it with DigestParams and recomputes the expected
 * hash with Md5Hex. Basic credentials need no earlier challenge and are compared in their Base64
 * form.
 */
#include "camera_auth.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <map>

namespace orvika::test {
namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i]))
      return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// key=value or key="value" pairs of a Digest header, keys lower-cased.
std::map<std::string, std::string> DigestParams(std::string_view s) {
  std::map<std::string, std::string> params;
  while (!s.empty()) {
    s = Trim(s);
    const size_t eq = s.find('=');
    // Text without a further '=' ends the parse; the pairs found so far are kept.
    if (eq == std::string_view::npos)
      break;
    std::string key(Trim(s.substr(0, eq)));
    for (char& c : key)
      c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    s.remove_prefix(eq + 1);
    std::string value;
    // A quoted value is read up to its closing quote, so a comma inside it does not end the pair.
    // A backslash is dropped and the character after it kept: "a\"b" yields a"b.
    if (!s.empty() && s.front() == '"') {
      size_t i = 1;
      for (; i < s.size() && s[i] != '"'; ++i) {
        if (s[i] == '\\' && i + 1 < s.size())
          ++i;
        value += s[i];
      }
      // i stands on the closing quote, so one more is removed; the min covers a value whose quote
      // never closes, where i is already s.size().
      s.remove_prefix(std::min(i + 1, s.size()));
    } else {
      const size_t end = s.find(',');
      value = std::string(Trim(s.substr(0, end)));
      s.remove_prefix(end == std::string_view::npos ? s.size() : end);
    }
    // A repeated key keeps its last value.
    params[key] = value;
    s = Trim(s);
    if (!s.empty() && s.front() == ',')
      s.remove_prefix(1);
  }
  return params;
}

std::string Base64(std::string_view text) {
  // EVP_EncodeBlock also writes a terminating NUL, hence the extra byte. Five characters of text
  // need 4 * ((5 + 2) / 3) + 1 = 9 bytes; the call returns 8 and the resize drops the NUL.
  std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

std::string Md5Hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

std::string HeaderValue(std::string_view head, std::string_view name) {
  // Starting at the first line break skips the request line. The first header with a matching name
  // wins, whatever its case, and the blank line that ends the head has no colon and so never
  // matches.
  size_t at = head.find("\r\n");
  while (at != std::string_view::npos && at + 2 < head.size()) {
    const size_t start = at + 2;
    const size_t end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, end - start);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && EqualNoCase(line.substr(0, colon), name))
      return std::string(Trim(line.substr(colon + 1)));
    at = end;
  }
  return {};
}

std::vector<std::string> AuthGate::Challenge() {
  unsigned char random[16];
  RAND_bytes(random, sizeof random);
  std::string nonce = Md5Hex(std::string_view(reinterpret_cast<char*>(random), sizeof random));
  // Earlier nonces stay valid, so connections challenged one after another can each still answer
  // their own.
  nonces_.push_back(nonce);
  std::vector<std::string> lines;
  if (auth_.scheme != CameraAuth::Scheme::Basic) {
    lines.push_back("WWW-Authenticate: Digest realm=\"" + auth_.realm +
                    "\", qop=\"auth\", nonce=\"" + nonce +
                    "\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", algorithm=MD5");
  }
  // For DigestAndBasic both lines go out, Digest first.
  if (auth_.scheme != CameraAuth::Scheme::Digest)
    lines.push_back("WWW-Authenticate: Basic realm=\"" + auth_.realm + "\"");
  return lines;
}

AuthGate::Verdict AuthGate::Check(std::string_view head, std::string_view target) const {
  const std::string value = HeaderValue(head, "Authorization");
  // A header that is present but empty counts as missing too.
  if (value.empty())
    return Verdict::Missing;
  const size_t space = value.find(' ');
  const std::string_view scheme = std::string_view(value).substr(0, space);
  const std::string_view rest =
      space == std::string::npos ? std::string_view() : std::string_view(value).substr(space + 1);

  if (EqualNoCase(scheme, "Basic")) {
    if (auth_.scheme == CameraAuth::Scheme::Digest)
      return Verdict::Wrong;
    return Trim(rest) == Base64(auth_.user + ":" + auth_.password) ? Verdict::Accepted
                                                                   : Verdict::Wrong;
  }
  if (!EqualNoCase(scheme, "Digest") || auth_.scheme == CameraAuth::Scheme::Basic)
    return Verdict::Wrong;
  // Not const, because p[...] inserts an empty string for an absent key; a missing parameter
  // therefore reads as "" in the checks below.
  auto p = DigestParams(rest);
  bool known_nonce = false;
  for (const std::string& n : nonces_)
    known_nonce = known_nonce || n == p["nonce"];
  // The uri must name what the request line asked for, or a replayed
  // answer for one picture would open another.
  if (!known_nonce || p["username"] != auth_.user || p["realm"] != auth_.realm ||
      p["uri"] != target || p["qop"] != "auth" || p["nc"].empty() || p["cnonce"].empty() ||
      p["opaque"] != "5ccc069c403ebaf9f0171e9517f40e41") {
    return Verdict::Wrong;
  }
  const std::string ha1 = Md5Hex(auth_.user + ":" + auth_.realm + ":" + auth_.password);
  // A2 is the request's own method and target (RFC 7616 3.4.3).
  const std::string_view method = head.substr(0, head.find(' '));
  const std::string ha2 = Md5Hex(std::string(method) + ":" + std::string(target));
  const std::string expected =
      Md5Hex(ha1 + ":" + p["nonce"] + ":" + p["nc"] + ":" + p["cnonce"] + ":auth:" + ha2);
  return p["response"] == expected ? Verdict::Accepted : Verdict::Wrong;
}

}  // namespace orvika::test
