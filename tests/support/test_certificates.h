// Certificates made fresh for a test run with the openssl program, for TLS
// servers on loopback.
#ifndef VTR_TESTS_SUPPORT_TEST_CERTIFICATES_H_
#define VTR_TESTS_SUPPORT_TEST_CERTIFICATES_H_

#include <string>

namespace vtr::testing_support {

// Makes a certificate authority named `ca_name`: DIR/CA_NAME.pem and its key
// DIR/CA_NAME.key. With `server_certificate`, also a certificate for
// localhost and 127.0.0.1 signed by it: DIR/server.pem and DIR/server.key.
// Each openssl run that fails fails the calling test, with openssl's words.
void MakeTestCertificates(const std::string& dir, const std::string& ca_name,
                          bool server_certificate);

}  // namespace vtr::testing_support

#endif  // VTR_TESTS_SUPPORT_TEST_CERTIFICATES_H_
