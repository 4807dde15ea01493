/*
 * Derives a textual pin from a DER certificate and looks for it in a recorded list.
 * SubjectPublicKeyInfo walks the outer fields with TakeElement, which consumes one element per
 * call, and SpkiPinOfCertificate hashes the key field it finds. Input that does not parse ends as
 * an empty pin, which PinListHolds never matches.
 */
#include "media/spki_pin.h"

#include <glib.h>

#include <memory>

namespace orvika {
namespace {

constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kExplicitVersion = 0xA0;  // [0] in front of a v2 or v3 certificate

struct DerElement {
  uint8_t tag = 0;
  std::string_view whole;  // tag, length and content
  std::string_view content;
};

// Takes one DER element off the front of in. Only the single-byte tags and
// definite lengths of up to four bytes that a certificate's outer fields use.
std::optional<DerElement> TakeElement(std::string_view& in) {
  if (in.size() < 2)
    return std::nullopt;
  const auto tag = static_cast<uint8_t>(in[0]);
  // All five low bits set announce a tag that continues in further bytes.
  if ((tag & 0x1F) == 0x1F)
    return std::nullopt;
  size_t at = 1;
  const auto first = static_cast<uint8_t>(in[at++]);
  size_t length = first;
  // Below 0x80 the byte is the length itself; above, its low bits count the length bytes that
  // follow. So 82 01 0A means two bytes and a length of 266.
  if (first >= 0x80) {
    const size_t bytes = first & 0x7F;
    // A count of zero is the indefinite form. The space left is found by subtraction, as at never
    // passes in.size(), so a huge length cannot overflow a sum.
    if (bytes == 0 || bytes > 4 || in.size() - at < bytes)
      return std::nullopt;
    length = 0;
    for (size_t i = 0; i < bytes; ++i)
      length = (length << 8) | static_cast<uint8_t>(in[at++]);
  }
  if (in.size() - at < length)
    return std::nullopt;
  DerElement element{tag, in.substr(0, at + length), in.substr(at, length)};
  // The caller's view moves on only on success; a failed call leaves it as it was.
  in.remove_prefix(at + length);
  return element;
}

}  // namespace

// The result is a view into der, so the certificate bytes must outlive it.
std::optional<std::string_view> SubjectPublicKeyInfo(std::string_view der) {
  // Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm, signature }
  const std::optional<DerElement> certificate = TakeElement(der);
  if (!certificate || certificate->tag != kSequence)
    return std::nullopt;
  std::string_view fields = certificate->content;
  const std::optional<DerElement> tbs = TakeElement(fields);
  if (!tbs || tbs->tag != kSequence)
    return std::nullopt;
  // tbsCertificate ::= SEQUENCE { [0] version OPTIONAL, serialNumber,
  //   signature, issuer, validity, subject, subjectPublicKeyInfo, ... }
  std::string_view rest = tbs->content;
  // A version 1 certificate has no version field and starts with the serial number, so its absence
  // is no error.
  if (!rest.empty() && static_cast<uint8_t>(rest[0]) == kExplicitVersion && !TakeElement(rest))
    return std::nullopt;
  // Steps over serial number, signature, issuer, validity and subject; only their framing is
  // checked.
  for (int skipped = 0; skipped < 5; ++skipped) {
    if (!TakeElement(rest))
      return std::nullopt;
  }
  const std::optional<DerElement> spki = TakeElement(rest);
  if (!spki || spki->tag != kSequence)
    return std::nullopt;
  // The pin covers the tag and length bytes too, so whole is returned, not content.
  return spki->whole;
}

std::string SpkiPinOfCertificate(std::string_view der) {
  const std::optional<std::string_view> spki = SubjectPublicKeyInfo(der);
  if (!spki)
    return {};
  std::unique_ptr<GChecksum, decltype(&g_checksum_free)> sha(g_checksum_new(G_CHECKSUM_SHA256),
                                                             &g_checksum_free);
  g_checksum_update(sha.get(), reinterpret_cast<const guchar*>(spki->data()),
                    static_cast<gssize>(spki->size()));
  guint8 digest[32];
  gsize size = sizeof digest;
  g_checksum_get_digest(sha.get(), digest, &size);
  std::unique_ptr<gchar, decltype(&g_free)> base64(g_base64_encode(digest, size), &g_free);
  return std::string("sha256//") + base64.get();
}

bool PinListHolds(std::string_view recorded, std::string_view pin) {
  // Without this, an empty entry, as between the separators of "a;;b", would equal an empty pin.
  if (pin.empty())
    return false;
  while (!recorded.empty()) {
    const size_t end = recorded.find(';');
    std::string_view one = recorded.substr(0, end);
    while (!one.empty() && (one.front() == ' ' || one.front() == '\t'))
      one.remove_prefix(1);
    while (!one.empty() && (one.back() == ' ' || one.back() == '\t'))
      one.remove_suffix(1);
    if (one == pin)
      return true;
    // Drops the entry and its separator. With "A; B" and pin "B", the first pass removes "A;" and
    // the second trims " B" and matches.
    recorded.remove_prefix(end == std::string_view::npos ? recorded.size() : end + 1);
  }
  return false;
}

}  // namespace orvika
