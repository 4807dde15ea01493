// The pin of an rtsps camera's key is the one libcurl computes for an https
// camera's, so both kinds share the known cameras file.

#include "media/spki_pin.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "test_tls.h"

namespace orvika::test {
namespace {

// Returns an empty string when the PEM does not parse or cannot be encoded, so callers check for
// that before they trust a pin comparison. The BIO reads straight from pem's memory, which
// therefore has to outlive it.
std::string DerOf(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
  // A null der makes i2d_X509 allocate the buffer itself, so the bytes are copied out and the
  // buffer released with OPENSSL_free.
  unsigned char* der = nullptr;
  const int size = cert ? i2d_X509(cert.get(), &der) : -1;
  if (size <= 0)
    return {};
  std::string bytes(reinterpret_cast<const char*>(der), static_cast<size_t>(size));
  OPENSSL_free(der);
  return bytes;
}

TEST(SpkiPin, MatchesTheKeyPinOfSelfSignedAndCaIssuedCertificates) {
  TestCa ca;
  for (const TlsIdentity& tls : {SelfSignedIdentity(), SelfSignedIdentity(), ca.Issue()}) {
    const std::string der = DerOf(tls.cert_pem);
    ASSERT_FALSE(der.empty());
    EXPECT_EQ(SpkiPinOfCertificate(der), tls.pin);
  }
  EXPECT_NE(SpkiPinOfCertificate(DerOf(ca.CertPem())), "");
}

TEST(SpkiPin, WhatIsNotACertificateHasNoPin) {
  const std::string der = DerOf(SelfSignedIdentity().cert_pem);
  ASSERT_GT(der.size(), 100u);
  std::string wrong_tag = der;
  // 0x30 is the DER tag of a SEQUENCE, which a certificate must start with; 0x31 is a SET.
  wrong_tag[0] = 0x31;
  std::string long_length = der;
  long_length[1] = static_cast<char>(0x85);  // five length bytes
  std::string too_long = der;
  // After a 30 82 header, bytes 2 and 3 hold the length, high byte first. Raising a low byte of
  // 0x10 to 0x11 claims one byte more than follows.
  too_long[3] = static_cast<char>(static_cast<unsigned char>(too_long[3]) + 1);
  for (const std::string& bad :
       {std::string(), std::string("\x30", 1), der.substr(0, 40), der.substr(0, der.size() / 2),
        wrong_tag, long_length, too_long, std::string("\x30\x80\x30\x80\x00\x00\x00\x00", 8)}) {
    EXPECT_EQ(SpkiPinOfCertificate(bad), "") << bad.size();
  }
}

TEST(SpkiPin, ARecordedLineMayListSeveralPins) {
  EXPECT_TRUE(PinListHolds("sha256//a", "sha256//a"));
  EXPECT_TRUE(PinListHolds("sha256//a;sha256//b", "sha256//b"));
  EXPECT_TRUE(PinListHolds("sha256//a ; sha256//b", "sha256//b"));
  EXPECT_FALSE(PinListHolds("sha256//a;sha256//b", "sha256//c"));
  // Entries are compared whole; a shared prefix is no match.
  EXPECT_FALSE(PinListHolds("sha256//ab", "sha256//a"));
  EXPECT_FALSE(PinListHolds("", ""));
  // An unreadable certificate yields the pin "", so an empty entry must not match it.
  EXPECT_FALSE(PinListHolds(";", ""));
}

}  // namespace
}  // namespace orvika::test
