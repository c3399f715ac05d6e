// The keys shared by every test of the program that uses TlsClientTest (see tls_fixture.h).
#include "tls_fixture.h"

namespace tlstest {
EVP_PKEY* TlsClientTest::s_key = nullptr;
EVP_PKEY* TlsClientTest::s_other = nullptr;
}  // namespace tlstest
