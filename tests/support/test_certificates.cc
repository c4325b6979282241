/*
 * Runs openssl up to three times: a self-signed authority, then a server key with its signing
 * request, then the certificate signed by that authority. Each step reads files the one before it
 * wrote, so their order matters.
 */
#include "support/test_certificates.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/process.h"

namespace vtr::testing_support {

void MakeTestCertificates(const std::string& dir, const std::string& ca_name,
                          bool server_certificate) {
  auto run = [](const std::vector<std::string>& argv) {
    std::string out, err;
    // EXPECT records the failure without stopping, so later commands still run and may add
    // failures of their own.
    EXPECT_EQ(RunCommand(argv, &out, &err), 0) << err;
  };
  const std::string ca = dir + "/" + ca_name;
  run({"openssl",
       "req",
       "-x509",
       "-newkey",
       "ec",
       "-pkeyopt",
       "ec_paramgen_curve:prime256v1",
       "-nodes",
       "-keyout",
       ca + ".key",
       "-out",
       ca + ".pem",
       "-days",
       "2",
       "-subj",
       "/CN=" + ca_name,
       "-addext",
       "basicConstraints=critical,CA:TRUE",
       "-addext",
       "keyUsage=critical,keyCertSign,cRLSign"});
  if (!server_certificate) return;
  // Clients match the host against these names, and they are handed over at signing, since
  // `openssl x509 -req` does not by default copy extensions from the request.
  WriteFile(dir + "/ext.cnf", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
  run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", dir + "/server.key", "-out", dir + "/server.csr", "-subj", "/CN=localhost"});
  run({"openssl", "x509", "-req", "-in", dir + "/server.csr", "-CA", ca + ".pem", "-CAkey",
       ca + ".key", "-CAcreateserial", "-out", dir + "/server.pem", "-days", "2", "-extfile",
       dir + "/ext.cnf"});
}

}  // namespace vtr::testing_support
