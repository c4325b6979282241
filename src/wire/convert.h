// Conversions of model suites and cases for runner extensions
// ("/server.RunnerExtension/Run"): the suite without its cases, the case with
// its cookies.
#ifndef VTR_WIRE_CONVERT_H_
#define VTR_WIRE_CONVERT_H_

#include "testing/model.h"

namespace server {
class TestSuite;
class TestCase;
}  // namespace server

namespace vtr::wire {

::server::TestSuite ToGRPCSuite(const suite::TestSuite& suite);
::server::TestCase ToGRPCTestCase(const suite::TestCase& test_case);

}  // namespace vtr::wire

#endif  // VTR_WIRE_CONVERT_H_
