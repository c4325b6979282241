// Conversions between the Loader's wire messages and the suite model.
//
// The two directions are not inverse on every field. Model to wire drops the
// case ID, group, jobs, cookies, body file and conditional verifies, writes
// query values and expected body fields as text (util::ToText), and the body
// as its text. Wire to model drops protoset, cookies, conditional verifies
// and suiteName, folds pair lists into maps (a later pair with the same key
// wins) and keeps query and body-field values as text.
#ifndef VTR_REMOTE_CONVERTER_H_
#define VTR_REMOTE_CONVERTER_H_

#include "testing/model.h"

namespace remote {
class TestSuite;
}
namespace server {
class TestCase;
}

namespace vtr::remote {

suite::TestSuite ConvertToNormalTestSuite(const ::remote::TestSuite& suite);
suite::TestCase ConvertToNormalTestCase(const ::server::TestCase& test_case);
::remote::TestSuite ConvertToGRPCTestSuite(const suite::TestSuite& suite);
::server::TestCase ConvertToGRPCTestCase(const suite::TestCase& test_case);

}  // namespace vtr::remote

#endif  // VTR_REMOTE_CONVERTER_H_
