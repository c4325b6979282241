/*
 * Translates test suites and cases between protobuf messages and the suite model, then repairs
 * what a round trip loses. An update arrives as a message, is turned into the model by the
 * ConvertToNormal functions, and is merged with the stored record, so the merge functions expect
 * their incoming argument in converted form. The ConvertToGRPC functions go the other way and
 * leave the per-field work to the wire helpers. The functions share no state and work on copies,
 * so stored records are never changed here.
 */
#include "remote/converter.h"

#include "pkg/testing/remote/loader.pb.h"
#include "util/format.h"
#include "wire/pairs.h"

namespace vtr::remote {

using wire::MapToPairs;
using wire::PairsToMap;
using wire::PairsToValueMap;

suite::TestSuite ConvertToNormalTestSuite(const ::remote::TestSuite& in) {
  suite::TestSuite out;
  out.Param = PairsToMap(in.param());
  if (in.has_spec()) {
    out.Spec.Kind = in.spec().kind();
    out.Spec.URL = in.spec().url();
    // RPC is set only when the message carries it; MergeTestSuite relies on that to tell a suite
    // without RPC settings from one with empty ones. ProtoSet stays unset here and is filled in by
    // the merge.
    if (in.spec().has_rpc()) {
      const ::server::RPC& rpc = in.spec().rpc();
      suite::RPCDesc desc;
      desc.Raw = rpc.raw();
      desc.ProtoFile = rpc.protofile();
      desc.ImportPath.assign(rpc.import().begin(), rpc.import().end());
      desc.ServerReflection = rpc.serverreflection();
      out.Spec.RPC = desc;
    }
    if (in.spec().has_secure()) {
      out.Spec.Secure = wire::FromWire(in.spec().secure());
    }
  }
  out.Name = in.name();
  out.API = in.api();
  for (const auto& item : in.items()) out.Items.push_back(ConvertToNormalTestCase(item));
  return out;
}

suite::TestCase ConvertToNormalTestCase(const ::server::TestCase& in) {
  suite::TestCase out;
  out.Name = in.name();
  // An absent request or response leaves the model's defaults in place.
  if (in.has_request()) {
    const ::server::Request& request = in.request();
    out.Request.API = request.api();
    out.Request.Method = request.method();
    out.Request.Header = PairsToMap(request.header());
    for (auto& [key, value] : PairsToValueMap(request.query())) out.Request.Query[key] = value;
    out.Request.Form = PairsToMap(request.form());
    out.Request.Body.Value = request.body();
  }
  if (in.has_response()) {
    const ::server::Response& response = in.response();
    out.Expect.StatusCode = response.statuscode();
    out.Expect.Body = response.body();
    out.Expect.Header = PairsToMap(response.header());
    out.Expect.BodyFieldsExpect = PairsToValueMap(response.bodyfieldsexpect());
    out.Expect.Verify.assign(response.verify().begin(), response.verify().end());
    out.Expect.Schema = response.schema();
  }
  return out;
}

::remote::TestSuite ConvertToGRPCTestSuite(const suite::TestSuite& in) {
  ::remote::TestSuite out;
  MapToPairs(in.Param, out.mutable_param());
  out.set_name(in.Name);
  out.set_api(in.API);
  wire::SpecToWire(in.Spec, out.mutable_spec());
  for (const auto& item : in.Items) *out.add_items() = ConvertToGRPCTestCase(item);
  return out;
}

::server::TestCase ConvertToGRPCTestCase(const suite::TestCase& in) {
  return wire::CaseToWire(in, /*with_cookies=*/false);
}

namespace {

// Values that travel as their text rendering: an incoming value that reads
// as the stored one does is the stored one.
void KeepTyped(const std::map<std::string, suite::Value>& stored,
               std::map<std::string, suite::Value>* incoming) {
  // Only incoming keys are visited, so a key the caller removed does not come back. With 5 stored
  // as a number, an incoming "5" becomes the number again, while "6" stays text.
  for (auto& [key, value] : *incoming) {
    auto it = stored.find(key);
    if (it != stored.end() && value.is_string() && !it->second.is_string() &&
        util::ToText(it->second) == value.get_ref<const std::string&>()) {
      value = it->second;
    }
  }
}

}  // namespace

suite::TestCase MergeTestCase(suite::TestCase incoming, const suite::TestCase* stored) {
  if (stored == nullptr) return incoming;
  incoming.ID = stored->ID;
  incoming.Group = stored->Group;
  incoming.Before = stored->Before;
  incoming.After = stored->After;
  incoming.Request.Cookie = stored->Request.Cookie;
  incoming.Request.BodyFromFile = stored->Request.BodyFromFile;
  incoming.Expect.ConditionalVerify = stored->Expect.ConditionalVerify;
  KeepTyped(stored->Request.Query, &incoming.Request.Query);
  KeepTyped(stored->Expect.BodyFieldsExpect, &incoming.Expect.BodyFieldsExpect);
  // The whole Body is taken, not just its text, because equal text means the stored structure flag
  // still applies.
  if (incoming.Request.Body.Value == stored->Request.Body.Value) {
    incoming.Request.Body = stored->Request.Body;
  }
  // The cast mimics the 32-bit wire field: a stored 4294967496 travels as 200, so an incoming 200
  // restores the large number.
  if (incoming.Expect.StatusCode == static_cast<int32_t>(stored->Expect.StatusCode)) {
    incoming.Expect.StatusCode = stored->Expect.StatusCode;
  }
  return incoming;
}

suite::TestSuite MergeTestSuite(suite::TestSuite incoming, const suite::TestSuite& stored,
                                const std::string& wire_protoset) {
  // A request without RPC settings stays without them, even if the stored suite has some. With
  // "a.pb" stored, an empty wire_protoset keeps "a.pb" and "b.pb" replaces it.
  if (incoming.Spec.RPC) {
    if (!wire_protoset.empty()) {
      incoming.Spec.RPC->ProtoSet = wire_protoset;
    } else if (stored.Spec.RPC) {
      incoming.Spec.RPC->ProtoSet = stored.Spec.RPC->ProtoSet;
    }
  }
  return incoming;
}

}  // namespace vtr::remote
