/*
 * Passes the suite and the case to the gRPC runner's payload generator and returns its text or
 * error unchanged.
 */
#include "generator/code_generators.h"
#include "runner/grpc/payload_generator.h"
#include "testing/model.h"

namespace vtr::generator {

Result<std::string> GRPCPayloadGenerator::Generate(suite::TestSuite* suite,
                                                   suite::TestCase* testcase) const {
  return runner::grpc::GenerateGRPCPayload(suite, *testcase);
}

}  // namespace vtr::generator
