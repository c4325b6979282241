/*
 * Checks the conversion of suites and cases between the model and the wire messages, and the merge
 * that puts back what the wire cannot carry. FullSuite supplies a model whose fields are mostly
 * filled, so a value lost on the way shows up in a comparison. The converter tests take it to the
 * wire and back and spell out the differences. The merge tests edit a converted case or suite,
 * convert it back and merge it with the stored one, which must change only what the caller
 * changed.
 */
#include "remote/converter.h"

#include <gtest/gtest.h>

#include <functional>

#include "pkg/testing/remote/loader.pb.h"
#include "remote/context.h"
#include "wire/convert.h"

namespace vtr::remote {
namespace {

suite::TestSuite FullSuite() {
  suite::TestSuite s;
  s.Name = "demo";
  s.API = "http://localhost:8080";
  s.Param = {{"user", "admin"}};
  s.Spec.Kind = "grpc";
  s.Spec.URL = "localhost:9000";
  s.Spec.RPC = suite::RPCDesc{{"inc"}, true, "a.proto", "a.pb", "syntax"};
  s.Spec.Secure = suite::Secure{true, "c.pem", "ca.pem", "k.pem", "host"};
  suite::TestCase c;
  c.ID = "1";
  c.Name = "login";
  c.Group = "g";
  c.Before = suite::Job{{"sleep(1)"}};
  c.Request.API = "/login";
  c.Request.Method = "POST";
  c.Request.Header = {{"Content-Type", "application/json"}};
  // A number, a boolean and an object: the wire holds query values as text, so these show what
  // becomes of each type.
  c.Request.Query["page"] = 1;
  c.Request.Query["flag"] = true;
  c.Request.Query["v"] = nlohmann::json{{"value", "x"}, {"max", 3}};
  c.Request.Cookie = {{"session", "s"}};
  c.Request.Form = {{"a", "b"}};
  c.Request.Body = {R"({"query":"q","operationName":"","variables":null})", true};
  c.Request.BodyFromFile = "body.json";
  c.Expect.StatusCode = 201;
  c.Expect.Body = "ok";
  c.Expect.Header = {{"Server", "x"}};
  c.Expect.BodyFieldsExpect = {{"data.count", 2.5}, {"name", "n"}};
  c.Expect.Verify = {"status == 201", "true"};
  c.Expect.ConditionalVerify = {{{"a"}, {"b"}}};
  c.Expect.Schema = "{}";
  s.Items.push_back(c);
  return s;
}

TEST(Converter, LoaderRoundTripLosesWhatTheWireDoesNotCarry) {
  suite::TestSuite original = FullSuite();
  ::remote::TestSuite wire = ConvertToGRPCTestSuite(original);
  EXPECT_EQ(wire.spec().rpc().protoset(), "a.pb");
  EXPECT_EQ(wire.items(0).response().statuscode(), 201);
  EXPECT_TRUE(wire.items(0).suitename().empty());
  EXPECT_EQ(wire.items(0).request().cookie_size(), 0);
  EXPECT_FALSE(wire.full());

  suite::TestSuite back = ConvertToNormalTestSuite(wire);
  suite::TestSuite expected = original;
  // The protoset does reach the wire, as checked above, but the way back does not read it.
  expected.Spec.RPC->ProtoSet = "";
  suite::TestCase& c = expected.Items[0];
  c.ID = c.Group = "";
  c.Before.reset();
  c.Request.Cookie.clear();
  c.Request.BodyFromFile.clear();
  c.Request.Body.isJson = false;
  c.Expect.ConditionalVerify.clear();
  // Typed values come back as text. The object takes the form in which Go prints a map, with its
  // keys sorted, so "max" comes before "value".
  c.Request.Query["page"] = "1";
  c.Request.Query["flag"] = "true";
  c.Request.Query["v"] = "map[max:3 value:x]";
  // The number turns into text; "name" was text before and needs no change.
  c.Expect.BodyFieldsExpect["data.count"] = "2.5";
  EXPECT_EQ(back, expected);
}

TEST(Converter, WireToModelFoldsPairsAndKeepsMissingParts) {
  ::server::TestCase wire;
  wire.set_name("c");
  wire.set_suitename("s");
  auto* header = wire.mutable_request()->add_header();
  header->set_key("X");
  header->set_value("first");
  header = wire.mutable_request()->add_header();
  header->set_key("X");
  header->set_value("second");
  suite::TestCase model = ConvertToNormalTestCase(wire);
  // The wire lists pairs and may repeat a key, while the model holds a map. The later pair
  // replaces the earlier one.
  EXPECT_EQ(model.Request.Header.at("X"), "second");
  EXPECT_EQ(model.Expect, suite::Response());  // response missing: stays empty

  // A suite without spec and one with an empty spec convert alike.
  ::remote::TestSuite without_spec;
  ::remote::TestSuite empty_spec;
  // Merely asking for the mutable message marks it as present, though none of its fields is set.
  empty_spec.mutable_spec();
  EXPECT_EQ(ConvertToNormalTestSuite(without_spec), ConvertToNormalTestSuite(empty_spec));
  EXPECT_TRUE(ConvertToGRPCTestSuite(suite::TestSuite()).has_spec());
  EXPECT_FALSE(ConvertToGRPCTestSuite(suite::TestSuite()).spec().has_rpc());

  // An empty model case gives present, empty request and response.
  ::server::TestCase empty = ConvertToGRPCTestCase(suite::TestCase());
  EXPECT_TRUE(empty.has_request());
  EXPECT_TRUE(empty.has_response());
  // A size of zero means that no field was set, so an empty model does not turn into explicit
  // defaults.
  EXPECT_EQ(empty.response().ByteSizeLong(), 0u);
}

TEST(Converter, StatusCodeKeepsItsLow32Bits) {
  suite::TestCase c;
  // The wire field has 32 bits. 2^32 + 404 loses its upper part and arrives as 404, while -1 fits
  // and comes back with its sign.
  c.Expect.StatusCode = (int64_t{1} << 32) + 404;
  EXPECT_EQ(ConvertToGRPCTestCase(c).response().statuscode(), 404);
  c.Expect.StatusCode = -1;
  EXPECT_EQ(ConvertToNormalTestCase(ConvertToGRPCTestCase(c)).Expect.StatusCode, -1);
}

// The conversion for the runner differs from the one above: it carries cookies. Conditional
// verifies are missing from both.
TEST(Converter, RunnerExtensionCarriesCookiesAndNoCases) {
  suite::TestSuite s = FullSuite();
  ::server::TestSuite wire_suite = wire::ToGRPCSuite(s);
  EXPECT_EQ(wire_suite.name(), "demo");
  EXPECT_EQ(wire_suite.spec().rpc().protoset(), "a.pb");
  ::server::TestCase wire_case = wire::ToGRPCTestCase(s.Items[0]);
  ASSERT_EQ(wire_case.request().cookie_size(), 1);
  EXPECT_EQ(wire_case.request().cookie(0).key(), "session");
  EXPECT_EQ(wire_case.response().conditionalverify_size(), 0);
}

// The case as the host tool sends it back after reading it, with `edit`.
suite::TestCase SentBack(const suite::TestCase& stored,
                         const std::function<void(::server::TestCase*)>& edit) {
  ::server::TestCase wire = ConvertToGRPCTestCase(stored);
  // The edit works on what the wire shows of the stored case, so anything the wire dropped is
  // already gone from the result, just as in a real update.
  edit(&wire);
  return ConvertToNormalTestCase(wire);
}

TEST(Merge, AChangedFieldKeepsEverythingTheWireCannotCarry) {
  suite::TestCase stored = FullSuite().Items[0];
  // The wire shows 201, the low 32 bits. The merge has to see that this is the stored value
  // unchanged and keep the large number.
  stored.Expect.StatusCode = (int64_t{1} << 33) + 201;  // beyond the wire's 32 bits
  suite::TestCase incoming =
      SentBack(stored, [](::server::TestCase* c) { c->mutable_request()->set_api("/changed"); });
  suite::TestCase expected = stored;
  expected.Request.API = "/changed";
  // Jobs, cookies, body file, conditional verifies, the structured body,
  // the typed query values and expected fields all stay.
  EXPECT_EQ(MergeTestCase(incoming, &stored), expected);
}

TEST(Merge, WhatTheCallerChangesOrEmptiesIsTheCallers) {
  suite::TestCase stored = FullSuite().Items[0];
  suite::TestCase incoming = SentBack(stored, [](::server::TestCase* c) {
    c->mutable_request()->clear_header();
    c->mutable_request()->set_body("plain text");
    c->mutable_response()->clear_verify();
    // A zero the caller sends in place of 201 is a change like any other, not a missing value to
    // fill from the stored case.
    c->mutable_response()->set_statuscode(0);
    for (auto& pair : *c->mutable_request()->mutable_query()) {
      // Only "page" is edited. "flag" goes back as the text "true", which equals the stored value
      // in wire form, so the merge restores the boolean.
      if (pair.key() == "page") pair.set_value("2");
    }
  });
  suite::TestCase merged = MergeTestCase(incoming, &stored);
  EXPECT_TRUE(merged.Request.Header.empty());
  EXPECT_EQ(merged.Request.Body, (suite::RequestBody{"plain text", false}));
  EXPECT_TRUE(merged.Expect.Verify.empty());
  EXPECT_EQ(merged.Expect.StatusCode, 0);
  EXPECT_EQ(merged.Request.Query["page"], "2");
  EXPECT_EQ(merged.Request.Query["flag"], true);
  EXPECT_EQ(merged.Request.Cookie, stored.Request.Cookie);
  EXPECT_EQ(merged.Before, stored.Before);
  EXPECT_EQ(merged.Expect.ConditionalVerify, stored.Expect.ConditionalVerify);

  // A new case is the request's alone.
  EXPECT_EQ(MergeTestCase(incoming, nullptr), incoming);
}

TEST(Merge, ASuiteUpdateKeepsTheProtosetTheRequestDoesNotGive) {
  suite::TestSuite stored = FullSuite();
  ::remote::TestSuite wire = ConvertToGRPCTestSuite(stored);
  wire.mutable_spec()->mutable_rpc()->clear_protoset();
  // The conversion back drops the protoset, so the one the request gave is passed as an argument
  // of its own. When it is empty the stored "a.pb" stays.
  suite::TestSuite merged = MergeTestSuite(ConvertToNormalTestSuite(wire), stored, "");
  EXPECT_EQ(merged.Spec.RPC->ProtoSet, "a.pb");

  wire.mutable_spec()->mutable_rpc()->set_protoset("b.pb");
  merged = MergeTestSuite(ConvertToNormalTestSuite(wire), stored, "b.pb");
  EXPECT_EQ(merged.Spec.RPC->ProtoSet, "b.pb");

  // Leaving out the whole RPC part removes it; the stored one is not brought back for the sake of
  // its protoset.
  wire.mutable_spec()->clear_rpc();
  merged = MergeTestSuite(ConvertToNormalTestSuite(wire), stored, "");
  EXPECT_FALSE(merged.Spec.RPC.has_value());
}

TEST(MDToStore, FirstValueWinsAndNullContextHasNoStore) {
  // Keys that start with "pro." become properties without that prefix, so "pro.timeout" is stored
  // as "timeout". A key with an empty list of values counts as an empty string.
  suite::Store store = MDToStore({{"name", {"a", "b"}}, {"url", {}}, {"pro.timeout", {"5s"}}});
  EXPECT_EQ(store.Name, "a");
  EXPECT_EQ(store.URL, "");
  EXPECT_EQ(store.Properties.at("timeout"), "5s");
  EXPECT_FALSE(GetStoreFromContext(nullptr).has_value());
}

}  // namespace
}  // namespace vtr::remote
