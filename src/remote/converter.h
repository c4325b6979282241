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

// What a change through the Loader stores, so that it never loses what the
// wire cannot carry. `incoming` is the request's case as
// ConvertToNormalTestCase made it, `stored` the case of that name in the
// suite file (null for a new case). The fields the wire has no place for
// (ID, Group, Before, After, Request.Cookie, Request.BodyFromFile,
// Expect.ConditionalVerify) keep the stored values. A carried value that
// reads on the wire as the stored one does keeps the stored value too: a
// query value or expected field that is a number or a mapping, a
// structured body, a status code beyond 32 bits. Everything else is the
// request's, so a field the caller emptied is emptied.
suite::TestCase MergeTestCase(suite::TestCase incoming, const suite::TestCase* stored);

// The same for a suite update: `incoming` is the request as
// ConvertToNormalTestSuite made it, `wire_protoset` the request's
// spec.rpc.protoset. The RPC settings' protoset, which the conversion
// drops, is the request's when it gives one, else the stored one (while
// the request has RPC settings at all).
suite::TestSuite MergeTestSuite(suite::TestSuite incoming, const suite::TestSuite& stored,
                                const std::string& wire_protoset);

}  // namespace vtr::remote

#endif  // VTR_REMOTE_CONVERTER_H_
