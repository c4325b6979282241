/*
 * Checks the sample JSON bodies that GenerateGRPCPayload builds from the request type of a method,
 * using the proto sources that a suite's RPC description names. Most tests start from
 * PayloadSuite, put a method path in the case's API and parse the returned text back into JSON.
 * Numbers are checked by kind and range, everything else by exact value. Failures pins the error
 * texts, and the last test gives the proto source inline instead of as a file.
 */
#include "runner/grpc/payload_generator.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "runner/grpc/fixture.h"
#include "support/process.h"

namespace vtr::runner::grpc {
namespace {

using json = nlohmann::json;

// The API set here is the prefix that SmallMessage repeats in its case. The other tests give the
// bare "/package.Service/Method" path.
suite::TestSuite PayloadSuite() {
  suite::TestSuite suite;
  suite.API = "127.0.0.1:9000";
  suite::RPCDesc rpc;
  rpc.ImportPath = {test::TestData("payload")};
  rpc.ProtoFile = "payload.proto";
  suite.Spec.RPC = rpc;
  return suite;
}

// The suite is taken by value, so the generator gets the address of a local copy and the caller's
// suite stays as it was. On failure the expectation is recorded and a null value comes back, so
// the error result is not dereferenced.
json Generate(suite::TestSuite suite, const std::string& api) {
  suite::TestCase tc;
  tc.Request.API = api;
  Result<std::string> payload = GenerateGRPCPayload(&suite, tc);
  EXPECT_TRUE(payload.ok()) << payload.error().message();
  return payload.ok() ? json::parse(*payload) : json();
}

bool IsSmallInt(const json& v) { return v.is_number_integer() && v >= 0 && v < 100; }
// The value must be written as a float: a bare 0 in the text would parse as an integer and be
// refused.
bool IsUnit(const json& v) { return v.is_number_float() && v >= 0.0 && v < 1.0; }

TEST(GRPCPayload, SmallMessage) {
  suite::TestSuite suite = PayloadSuite();
  suite::TestCase tc;
  tc.Request.API = "127.0.0.1:9000/payload.Payloads/Simple";  // the suite's API is removed
  Result<std::string> payload = GenerateGRPCPayload(&suite, tc);
  ASSERT_TRUE(payload.ok()) << payload.error().message();
  json value = json::parse(*payload);
  // Keys in ascending order, compact, the declared names.
  EXPECT_TRUE(payload->starts_with(R"({"active":true,"labels":["xxx","yyy","zzz"],"user_id":)"))
      << *payload;
  EXPECT_TRUE(IsSmallInt(value["user_id"]));
}

TEST(GRPCPayload, TableOfFieldKinds) {
  json p = Generate(PayloadSuite(), "/payload.Payloads/Full");
  for (const char* key : {"an_int32", "an_uint32", "an_int64", "an_uint64"}) {
    EXPECT_TRUE(IsSmallInt(p[key])) << key << " " << p[key];
  }
  EXPECT_TRUE(IsUnit(p["a_float"])) << p["a_float"];
  EXPECT_TRUE(IsUnit(p["a_double"])) << p["a_double"];
  EXPECT_EQ(p["a_bool"], true);
  EXPECT_EQ(p["a_string"], "xxx");
  // An enum holds the position of one of its values, not the value's number.
  EXPECT_TRUE(p["a_color"] == 0 || p["a_color"] == 1 || p["a_color"] == 2) << p["a_color"];
  EXPECT_EQ(p["many_ints"].size(), 3u);
  for (const auto& v : p["many_ints"]) EXPECT_TRUE(IsSmallInt(v));
  EXPECT_EQ(p["many_strings"], json({"xxx", "yyy", "zzz"}));
  EXPECT_EQ(p["many_bools"], json({true, true, true}));
  EXPECT_TRUE(p["many_colors"].is_number_integer());  // as for a single field
  // Fields of these kinds leave no key at all, rather than a null or an empty value.
  for (const char* absent : {"some_bytes", "a_sint32", "a_fixed64", "a_sfixed32"}) {
    EXPECT_FALSE(p.contains(absent)) << absent;
  }
  // Nested objects use JSON names.
  EXPECT_EQ(p["one_item"]["itemName"], "xxx");
  EXPECT_TRUE(IsSmallInt(p["one_item"]["itemCount"]));
  ASSERT_EQ(p["many_items"].size(), 1u);
  EXPECT_EQ(p["many_items"][0]["itemName"], "xxx");
  // Maps: a string key gives one entry; other keys an empty object.
  ASSERT_EQ(p["by_name"].size(), 1u);
  EXPECT_TRUE(IsSmallInt(p["by_name"]["xxx"]));
  EXPECT_EQ(p["by_number"], json::object());
  EXPECT_EQ(p["items_by_name"]["xxx"]["itemName"], "xxx");
  EXPECT_EQ(p["blobs"], json::object());
  // Self-containing types stop where a type repeats on the path.
  EXPECT_EQ(p["tree"], json({{"nodeName", "xxx"}}));
  ASSERT_TRUE(p["extra"].is_object());
  EXPECT_TRUE(p["extra"]["fields"].contains("xxx"));
  EXPECT_EQ(p["extra"]["fields"]["xxx"]["stringValue"], "xxx");
  EXPECT_FALSE(p["extra"]["fields"]["xxx"].contains("structValue"));
}

TEST(GRPCPayload, Failures) {
  suite::TestCase tc;
  tc.Request.API = "/payload.Payloads/Simple";
  suite::TestSuite no_rpc;
  EXPECT_EQ(GenerateGRPCPayload(&no_rpc, tc).error().message(), "rpc is missing");

  suite::TestSuite suite = PayloadSuite();
  // The slash before the method becomes a dot, so the lookup is for "payload.Payloads.Nope".
  tc.Request.API = "/payload.Payloads/Nope";
  EXPECT_EQ(GenerateGRPCPayload(&suite, tc).error().message(),
            "symbol \"payload.Payloads.Nope\" is not found");
  // This name does resolve, but to something other than a method, which gives a different error
  // from an unknown symbol.
  tc.Request.API = "/payload/Small";
  EXPECT_EQ(GenerateGRPCPayload(&suite, tc).error().message(), "\"payload.Small\" is not a method");
  suite.Spec.RPC->ProtoFile = "absent.proto";
  EXPECT_FALSE(GenerateGRPCPayload(&suite, tc).ok());
}

TEST(GRPCPayload, RawSourceUnderTheFileName) {
  suite::TestSuite suite;
  suite::RPCDesc rpc;
  rpc.Raw =
      "syntax = \"proto3\"; package r; message In { string name = 1; bytes b = 2; }\n"
      "service S { rpc Do(In) returns (In); }";
  suite.Spec.RPC = rpc;
  // Equality with the whole object also shows that the bytes field b is left out.
  EXPECT_EQ(Generate(suite, "/r.S/Do"), json({{"name", "xxx"}}));
}

}  // namespace
}  // namespace vtr::runner::grpc
