#pragma once
// The pin of a TLS certificate in the form the known cameras file keeps for
// https cameras: "sha256//" and the base64 of the SHA-256 of the
// certificate's SubjectPublicKeyInfo, so an rtsps camera is recorded and
// checked exactly as an https one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvika {

// The SubjectPublicKeyInfo of a DER-encoded X.509 certificate, as its own DER
// bytes (a view into der); none when der is not a certificate.
std::optional<std::string_view> SubjectPublicKeyInfo(std::string_view der);

// "sha256//<base64>" of the certificate's SubjectPublicKeyInfo; empty when der
// is not a certificate.
std::string SpkiPinOfCertificate(std::string_view der);

// Whether pin is one of the pins in recorded ("sha256//a" or several joined
// with ';', as libcurl reads the same line).
bool PinListHolds(std::string_view recorded, std::string_view pin);

}  // namespace orvika
