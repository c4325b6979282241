/*
 * Fills protobuf messages through the shared pair, spec and case helpers and returns them by
 * value.
 */
#include "wire/convert.h"

#include "pkg/server/server.pb.h"
#include "wire/pairs.h"

namespace vtr::wire {

::server::TestSuite ToGRPCSuite(const suite::TestSuite& in) {
  ::server::TestSuite out;
  MapToPairs(in.Param, out.mutable_param());
  out.set_name(in.Name);
  out.set_api(in.API);
  // mutable_spec creates the submessage, so it is present even for an empty spec.
  SpecToWire(in.Spec, out.mutable_spec());
  return out;
}

::server::TestCase ToGRPCTestCase(const suite::TestCase& in) {
  return CaseToWire(in, /*with_cookies=*/true);
}

}  // namespace vtr::wire
