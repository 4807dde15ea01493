// Linked into the test programs that reach rtsps cameras, so that GnuTLS,
// which GIO's TLS module uses, is loaded with the program rather than by GIO
// later: its thread-local storage then lies in the block every thread starts
// with. Loaded later, by dlopen, that storage is placed where LeakSanitizer's
// scan at exit does not expect it and crashes.

#include <gnutls/gnutls.h>

namespace orvika::test {
namespace {

// A call into the library, so the linker keeps it as a dependency.
[[maybe_unused]] const char* const kGnutlsVersion = gnutls_check_version(nullptr);

}  // namespace
}  // namespace orvika::test
