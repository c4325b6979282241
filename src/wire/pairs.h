// Building blocks of the wire conversions shared by the Loader and the
// runner-extension families: pair lists, specs and cases.
#ifndef VTR_WIRE_PAIRS_H_
#define VTR_WIRE_PAIRS_H_

#include <google/protobuf/repeated_ptr_field.h>

#include <map>
#include <string>

#include "testing/model.h"

namespace server {
class Pair;
class APISpec;
class Secure;
class TestCase;
}  // namespace server

namespace vtr::wire {

using PairList = google::protobuf::RepeatedPtrField<::server::Pair>;

// One pair per entry, values as they are.
void MapToPairs(const std::map<std::string, std::string>& map, PairList* out);

// One pair per entry, each value in its text rendering (util::ToText).
void MapInterToPair(const std::map<std::string, suite::Value>& map, PairList* out);

// A map from a pair list; a later pair with the same key wins.
std::map<std::string, std::string> PairsToMap(const PairList& pairs);

// The same, with the values as text dynamic values.
std::map<std::string, suite::Value> PairsToValueMap(const PairList& pairs);

suite::Secure FromWire(const ::server::Secure& secure);

// Fills `out` (always present) from `spec`; rpc and secure only when the
// model has them.
void SpecToWire(const suite::APISpec& spec, ::server::APISpec* out);

// A model case as a wire case with request and response always present.
// Cookies are carried only when `with_cookies` (runner extension).
::server::TestCase CaseToWire(const suite::TestCase& test_case, bool with_cookies);

}  // namespace vtr::wire

#endif  // VTR_WIRE_PAIRS_H_
