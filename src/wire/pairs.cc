/*
 * Copies between the model's maps and structs and their protobuf counterparts. CaseToWire and
 * SpecToWire fill whole messages and leave optional parts unset, while the two map writers turn
 * headers, queries, forms and expected fields into repeated pairs. The readers go the other way
 * and build fresh model values. The writers append to or set fields in the message they are given
 * and do not clear it first, so callers pass a new one.
 */
#include "wire/pairs.h"

#include "pkg/server/server.pb.h"
#include "util/format.h"

namespace vtr::wire {

void MapToPairs(const std::map<std::string, std::string>& map, PairList* out) {
  // std::map iterates in key order, so the pairs come out sorted by key and repeated runs give the
  // same list.
  for (const auto& [key, value] : map) {
    ::server::Pair* pair = out->Add();
    pair->set_key(key);
    pair->set_value(value);
  }
}

void MapInterToPair(const std::map<std::string, suite::Value>& map, PairList* out) {
  for (const auto& [key, value] : map) {
    ::server::Pair* pair = out->Add();
    pair->set_key(key);
    pair->set_value(util::ToText(value));
  }
}

std::map<std::string, std::string> PairsToMap(const PairList& pairs) {
  std::map<std::string, std::string> out;
  // Assignment through operator[] is what lets a later duplicate win: the pairs a=1, a=2 give a=2.
  for (const auto& pair : pairs) out[pair.key()] = pair.value();
  return out;
}

std::map<std::string, suite::Value> PairsToValueMap(const PairList& pairs) {
  std::map<std::string, suite::Value> out;
  for (const auto& pair : pairs) out[pair.key()] = pair.value();
  return out;
}

// Fields that were not set on the wire read as protobuf defaults, so they arrive here as false or
// empty strings.
suite::Secure FromWire(const ::server::Secure& secure) {
  suite::Secure out;
  out.Insecure = secure.insecure();
  out.CertFile = secure.cert();
  out.CAFile = secure.ca();
  out.ServerName = secure.servername();
  out.KeyFile = secure.key();
  return out;
}

void SpecToWire(const suite::APISpec& spec, ::server::APISpec* out) {
  out->set_kind(spec.Kind);
  out->set_url(spec.URL);
  // Calling mutable_secure would by itself mark the submessage as present, so it is called only
  // when the model has one. The same holds for mutable_rpc below.
  if (spec.Secure) {
    ::server::Secure* secure = out->mutable_secure();
    secure->set_insecure(spec.Secure->Insecure);
    secure->set_cert(spec.Secure->CertFile);
    secure->set_ca(spec.Secure->CAFile);
    secure->set_servername(spec.Secure->ServerName);
    secure->set_key(spec.Secure->KeyFile);
  }
  if (spec.RPC) {
    ::server::RPC* rpc = out->mutable_rpc();
    for (const auto& path : spec.RPC->ImportPath) rpc->add_import(path);
    rpc->set_serverreflection(spec.RPC->ServerReflection);
    rpc->set_protofile(spec.RPC->ProtoFile);
    rpc->set_protoset(spec.RPC->ProtoSet);
    rpc->set_raw(spec.RPC->Raw);
  }
}

::server::TestCase CaseToWire(const suite::TestCase& in, bool with_cookies) {
  ::server::TestCase out;
  out.set_name(in.Name);
  ::server::Request* request = out.mutable_request();
  request->set_api(in.Request.API);
  request->set_method(in.Request.Method);
  MapToPairs(in.Request.Header, request->mutable_header());
  MapInterToPair(in.Request.Query, request->mutable_query());
  // Without cookies the list just stays empty; nothing else in the message tells the receiver that
  // they were left out.
  if (with_cookies) MapToPairs(in.Request.Cookie, request->mutable_cookie());
  MapToPairs(in.Request.Form, request->mutable_form());
  request->set_body(in.Request.Body.Value);

  ::server::Response* response = out.mutable_response();
  // The wire carries 32 bits; keep the low ones as the conversion to int32 does.
  response->set_statuscode(static_cast<int32_t>(static_cast<uint32_t>(in.Expect.StatusCode)));
  response->set_body(in.Expect.Body);
  MapToPairs(in.Expect.Header, response->mutable_header());
  MapInterToPair(in.Expect.BodyFieldsExpect, response->mutable_bodyfieldsexpect());
  for (const auto& verify : in.Expect.Verify) response->add_verify(verify);
  response->set_schema(in.Expect.Schema);
  return out;
}

}  // namespace vtr::wire
