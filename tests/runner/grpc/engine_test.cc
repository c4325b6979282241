// The gRPC engine against a real server: API names, method lookup by
// source and precedence, every kind of call, metadata, failures, TLS.
#include <google/protobuf/descriptor.h>
#include <grpcpp/channel.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "apispec/file_path.h"
#include "runner/grpc/api_name.h"
#include "runner/grpc/connection.h"
#include "runner/grpc/fixture.h"
#include "runner/grpc/grpc_client.h"
#include "runner/grpc/method_finder.h"
#include "runner/grpc/proto_compiler.h"
#include "runner/grpc/reflection.h"
#include "support/process.h"

namespace vtr::runner::grpc {
namespace {

using json = nlohmann::json;
using test::EchoSource;
using test::Reflection;
using test::SharedServer;
using testing_support::GRPCTestServer;

util::ContextPtr Background() { return util::Context::Background(); }

// A null second argument means no TLS settings, which suits the plaintext servers these lookup
// tests use. Success only means the channel was made: opening does not wait for the server, so an
// unreachable target still passes here.
std::shared_ptr<::grpc::Channel> Channel(const std::string& target) {
  Result<std::shared_ptr<::grpc::Channel>> channel = OpenGRPCChannel(target, nullptr);
  EXPECT_TRUE(channel.ok());
  return *channel;
}

TEST(GRPCAPIName, Pattern) {
  // The two flags differ because splitting the text is looser than checking the name.
  // "host/1pkg.Svc/Get" splits into its three parts, but "1pkg.Svc.Get" is no full name, since a
  // part may not begin with a digit. An empty target or a third slash already stops the split.
  struct Case {
    const char* api;
    bool matches;
    bool valid;  // service and method form a valid full name
  } cases[] = {
      {"127.0.0.1:7070/pkg.Svc/Get", true, true},
      {"localhost:1/a.b_c.Svc/Get_1", true, true},
      {"/pkg.Svc/Get", false, false},
      {"host/pkg.Svc/Get/extra", false, false},
      {"host/pkg.Svc/Get-it", false, false},
      {"host/1pkg.Svc/Get", true, false},
      {"host/pkg..Svc/Get", true, false},
      {"host/pkg.Svc./Get", true, false},
  };
  for (const auto& c : cases) {
    std::optional<GRPCAPIName> name = ParseGRPCAPIName(c.api);
    EXPECT_EQ(name.has_value(), c.matches) << c.api;
    // The && keeps an unmatched name from being dereferenced and makes its validity false, as the
    // rows that do not match expect.
    EXPECT_EQ(name && IsValidFullName(name->FullMethodName()), c.valid) << c.api;
  }
  // One parsed name gives two spellings of the same method: dots throughout for looking it up in a
  // descriptor pool, and slashes for the request path that gRPC sends.
  std::optional<GRPCAPIName> name = ParseGRPCAPIName("127.0.0.1:7070/pkg.Svc/Get");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->target, "127.0.0.1:7070");
  EXPECT_EQ(name->FullMethodName(), "pkg.Svc.Get");
  EXPECT_EQ(name->Path(), "/pkg.Svc/Get");
}

// Which source answered: each source's schema has a different file name.
std::string SourceFile(const Result<ResolvedMethod>& found) {
  // Errors get a prefix so that one string can hold either outcome, and a table row can expect a
  // file name or a failure in the same field.
  if (!found.ok()) return "error: " + found.error().message();
  return found->method->file()->name();
}

TEST(FindMethod, SourcesAndPrecedence) {
  GRPCTestServer& server = SharedServer();
  auto channel = Channel(server.address());
  const std::string api = server.address() + "/vtrtest.Echo/Unary";
  testing_support::TempDir dir;
  const std::string set_file = dir.path() + "/echo.pb";
  testing_support::WriteFile(set_file, testing_support::EchoDescriptorSet());
  // This schema also declares vtrtest.Echo.Unary, so the method's name cannot tell the sources
  // apart. Only the file name can: raw text is compiled under the temporary directory, not as
  // vtrtest/echo.proto.
  const std::string raw =
      "syntax = \"proto3\"; package vtrtest; message R {} service Echo { rpc Unary(R) returns (R); "
      "}";

  struct Case {
    const char* name;
    suite::RPCDesc proto;
    std::string want;  // the answering file, or the error
  };
  std::vector<Case> cases;
  {
    // Neither named file exists, so reading one of them would turn the expected file name into an
    // error.
    suite::RPCDesc p = Reflection();
    p.ProtoFile = "missing.proto";  // reflection wins over the others
    p.ProtoSet = "missing.pb";
    cases.push_back({"reflection", p, "vtrtest/echo.proto"});
  }
  cases.push_back({"proto file", EchoSource(), "vtrtest/echo.proto"});
  {
    // Three sources are set at once and each would leave a different trace: the missing file an
    // error, the raw text a path under the temporary directory, and the set vtrtest/echo.proto.
    // Only the set gives the wanted answer.
    suite::RPCDesc p = EchoSource();
    p.ProtoFile = "missing.proto";
    p.ProtoSet = set_file;  // the set wins over file and raw
    p.Raw = raw;
    cases.push_back({"descriptor set", p, "vtrtest/echo.proto"});
  }
  {
    suite::RPCDesc p = EchoSource();
    p.ProtoFile = "missing.proto";
    p.Raw = raw;  // raw wins over the file
    cases.push_back({"raw", p, apispec::TempDirectory() + "/proto"});
  }
  // With no source named, the lookup fails. It does not turn to reflection by itself, although the
  // server behind the channel offers it.
  cases.push_back({"nothing", suite::RPCDesc{}, "error: missing descriptor source"});

  for (const auto& c : cases) {
    Result<ResolvedMethod> found = FindMethod(channel, api, c.proto, Background());
    // The comparison is by prefix because the raw schema's file name goes on after the part given
    // in the table.
    EXPECT_TRUE(SourceFile(found).starts_with(c.want)) << c.name << ": " << SourceFile(found);
    if (found.ok()) {
      EXPECT_EQ(found->method->full_name(), "vtrtest.Echo.Unary") << c.name;
    }
  }
}

TEST(FindMethod, NamesThatAreNotFoundOrNotValid) {
  GRPCTestServer& server = SharedServer();
  auto channel = Channel(server.address());
  testing_support::TempDir dir;
  const std::string set_file = dir.path() + "/echo.pb";
  testing_support::WriteFile(set_file, testing_support::EchoDescriptorSet());
  suite::RPCDesc set;
  set.ProtoSet = set_file;
  const std::string host = server.address();

  // The last row names no source and still expects the complaint about the name, which shows that
  // the name is checked before a source is chosen. Its "1x.Echo" passes the split but fails as a
  // full name, while the row before it has no target and fails the split. In
  // "/vtrtest/EchoRequest" the parts join to vtrtest.EchoRequest, a message and not a method.
  struct Case {
    suite::RPCDesc proto;
    std::string api;
    std::string want;
  } cases[] = {
      {EchoSource(), host + "/vtrtest.Echo/Nope",
       "api \"" + host + "/vtrtest.Echo/Nope\" is not found"},
      {EchoSource(), host + "/vtrtest/EchoRequest",
       "api \"" + host + "/vtrtest/EchoRequest\" is not found"},
      {set, host + "/vtrtest.Echo/Nope", "api \"" + host + "/vtrtest.Echo/Nope\" is not found"},
      // A name of a message type: the server knows the file, which has no such method.
      {Reflection(), host + "/vtrtest/EchoRequest",
       "api \"" + host + "/vtrtest/EchoRequest\" is not found"},
      // Unknown symbols: the server's own answer.
      {Reflection(), host + "/vtrtest.Echo/Nope", "Symbol not found: vtrtest.Echo.Nope"},
      {EchoSource(), "/vtrtest.Echo/Unary", "\"/vtrtest.Echo/Unary\" is not a valid gRPC api name"},
      {suite::RPCDesc{}, host + "/1x.Echo/Unary",
       "\"" + host + "/1x.Echo/Unary\" is not a valid gRPC api name"},
  };
  for (const auto& c : cases) {
    Result<ResolvedMethod> found = FindMethod(channel, c.api, c.proto, Background());
    ASSERT_FALSE(found.ok()) << c.api;
    // The whole message is compared, so the api text must be quoted back exactly as it was given,
    // host and port included.
    EXPECT_EQ(found.error().message(), c.want);
  }
}

TEST(FindMethod, ReflectionFallsBackToTheOtherVersion) {
  // Each pass starts a server with just one of the two reflection versions. Whichever version the
  // client tries first, one of the passes forces it to try the other. The shared server offers
  // both and could not show this.
  for (bool v1 : {true, false}) {
    GRPCTestServer server({.port = 0, .reflection_v1 = v1, .reflection_v1alpha = !v1});
    auto channel = Channel(server.address());
    Result<ResolvedMethod> found =
        FindMethod(channel, server.address() + "/vtrtest.Echo/Chat", Reflection(), Background());
    ASSERT_TRUE(found.ok()) << v1 << ": " << found.error().message();
    // Chat streams in both directions, so both flags must have survived the trip through the
    // server's descriptors.
    EXPECT_TRUE(found->method->client_streaming() && found->method->server_streaming());
    // The imported timestamp type came from the server too.
    EXPECT_EQ(found->method->input_type()->FindFieldByName("sent_at")->message_type()->full_name(),
              "google.protobuf.Timestamp");

    // Suggesting cases goes through reflection as well, so it has to cope with a server that lacks
    // one version in the same way.
    std::vector<suite::TestCase> cases;
    ASSERT_TRUE(SuggestByReflection(channel, Background(), &cases).ok()) << v1;
    EXPECT_FALSE(cases.empty());
  }
}

// Calls through the client façade, the way the runner does it.
class CallTest : public ::testing::TestWithParam<bool> {  // reflection or compiled source
 protected:
  // Every call gets a new client, so no channel kept from an earlier call can affect it. The test
  // parameter picks how the method is found: true asks the server, false compiles the schema.
  GRPCClient Client() {
    return GRPCClient(SharedServer().address(), GetParam() ? Reflection() : EchoSource());
  }
  std::string API(const std::string& method) {
    return SharedServer().address() + "/vtrtest.Echo/" + method;
  }
  // Makes one call without TLS settings and returns its replies in order. A failed call is
  // recorded as a test failure and gives an empty vector, so an empty result without a failure
  // means the call succeeded with no replies.
  std::vector<json> Call(const std::string& method, const std::string& body,
                         suite::StringMap header = {}) {
    Result<GRPCExchange> exchange =
        Client().Invoke(API(method), header, body, nullptr, Background());
    EXPECT_TRUE(exchange.ok()) << exchange.error().message();
    std::vector<json> out;
    if (exchange.ok()) {
      // Replies arrive as JSON text. Parsing them makes the comparisons independent of key order
      // and spacing.
      for (const auto& text : exchange->result.responses) out.push_back(json::parse(text));
    }
    return out;
  }
};

TEST_P(CallTest, Unary) {
  // 9007199254740993 is 2^53 + 1, which a double cannot hold: passing through floating point would
  // turn it into 9007199254740992. Text on both sides keeps it exact.
  std::vector<json> replies =
      Call("Unary",
           R"({"message": "hi", "big": "9007199254740993", "mood": "SAD", "tags": ["a"],
          "sentAt": "2024-01-02T03:04:05Z"})");
  ASSERT_EQ(replies.size(), 1u);
  // JSON names, enums by name, 64-bit integers as text, defaults left out.
  EXPECT_EQ(replies[0], json::parse(R"({"message": "hi", "big": "9007199254740993", "mood": "SAD",
                                        "tags": ["a"], "sentAt": "2024-01-02T03:04:05Z"})"));
  EXPECT_EQ(Call("Unary", "")[0], json::object());  // empty text: an empty request
}

TEST_P(CallTest, ClientStreamingSendsEveryElement) {
  // The space before the bracket is deliberate: the body must still be seen as an array. Its two
  // elements go out as two messages, and the single reply joins their texts and reports 2 as the
  // index.
  std::vector<json> replies = Call("Collect", R"( [{"message": "a"}, {"message": "b"}])");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], json::parse(R"({"message": "a,b", "index": 2})"));
  // A body that is no array is one message.
  EXPECT_EQ(Call("Collect", R"({"message": "one"})")[0],
            json::parse(R"({"message": "one", "index": 1})"));
}

TEST_P(CallTest, ServerStreamingCollectsToTheEnd) {
  // A count of 3 gives the indexes 0, 1 and 2, so the last reply carries 2. A count of 0 gives a
  // successful call with no replies, not an error.
  std::vector<json> replies = Call("Expand", R"({"message": "m", "count": 3})");
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[2], json::parse(R"({"message": "m", "index": 2})"));
  EXPECT_TRUE(Call("Expand", R"({"count": 0})").empty());
}

TEST_P(CallTest, Bidirectional) {
  // The empty object is a message too and gets its own reply. That reply holds just the index 2,
  // because its empty text is a default value and is left out.
  std::vector<json> replies = Call("Chat", R"([{"message": "x"}, {"message": "y"}, {}])");
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[1], json::parse(R"({"message": "y", "index": 1})"));
  EXPECT_EQ(replies[2], json::parse(R"({"index": 2})"));
}

TEST_P(CallTest, HeadersBecomeMetadata) {
  // One key is written with capitals, but gRPC metadata keys must be lower case, so it has to
  // arrive as "x-trace". The comparison is exact: the echoed metadata holds these two entries and
  // nothing more.
  std::vector<json> replies =
      Call("Chat", R"([{"message": "x"}])", {{"X-Trace", "abc"}, {"x-user", "u1"}});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["metadata"], json::parse(R"({"x-trace": "abc", "x-user": "u1"})"));

  // The other direction: metadata sent by the server comes back in the result's header.
  Result<GRPCExchange> exchange = Client().Invoke(API("Unary"), {}, "{}", nullptr, Background());
  ASSERT_TRUE(exchange.ok());
  EXPECT_EQ(exchange->result.header.count("x-served-by"), 1u);

  // A key with a space and a value with a line break cannot be sent as metadata. Both must come
  // back as errors from Invoke.
  Result<GRPCExchange> bad =
      Client().Invoke(API("Unary"), {{"bad key", "v"}}, "{}", nullptr, Background());
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message().find("contains illegal characters"), std::string::npos);
  Result<GRPCExchange> bad_value =
      Client().Invoke(API("Unary"), {{"x-v", "line\nbreak"}}, "{}", nullptr, Background());
  ASSERT_FALSE(bad_value.ok());
}

TEST_P(CallTest, Failures) {
  // The numbers are standard gRPC status codes, and the error spells them by name: 5 is NotFound,
  // 9 FailedPrecondition, 16 Unauthenticated. In the Chat row the first message is fine and the
  // second fails, yet the call as a whole is an error and no partial result is returned.
  struct Case {
    const char* method;
    const char* body;
    std::string want;
  } cases[] = {
      {"Unary", R"({"failCode": 5})", "rpc error: code = NotFound desc = asked to fail"},
      {"Chat", R"([{}, {"failCode": 9}])",
       "rpc error: code = FailedPrecondition desc = asked to fail"},
      {"Expand", R"({"count": 2, "failCode": 16})",
       "rpc error: code = Unauthenticated desc = asked to fail"},
  };
  for (const auto& c : cases) {
    Result<GRPCExchange> exchange =
        Client().Invoke(API(c.method), {}, c.body, nullptr, Background());
    ASSERT_FALSE(exchange.ok()) << c.method;
    EXPECT_EQ(exchange.error().message(), c.want);
  }
  // Deep nesting is refused by the message parser, not walked.
  Result<GRPCExchange> deep =
      Client().Invoke(API("Chat"), {}, std::string(200000, '[') + "{}" + std::string(200000, ']'),
                      nullptr, Background());
  // For a streaming method the outermost brackets are the list of messages, so its one element is
  // still an array nested 199,999 deep. It is reported as an undecodable EchoRequest.
  ASSERT_FALSE(deep.ok());
  EXPECT_TRUE(deep.error().message().starts_with("failed to unmarshal \"EchoRequest\" message: "))
      << deep.error().message().substr(0, 200);
  // A field the schema does not know is an error, not something to be dropped silently.
  Result<GRPCExchange> undecodable =
      Client().Invoke(API("Unary"), {}, R"({"nope": 1})", nullptr, Background());
  ASSERT_FALSE(undecodable.ok());
  EXPECT_TRUE(
      undecodable.error().message().starts_with("failed to unmarshal \"EchoRequest\" message: "))
      << undecodable.error().message();
}

TEST_P(CallTest, ContextEndsTheCall) {
  // The server would answer after ten minutes; the deadline ends the call
  // (and its wait) long before. It leaves room for finding the method
  // first, which a deadline ending before the call reports otherwise.
  auto ctx = util::Context::WithTimeout(Background(), std::chrono::seconds(1));
  Result<GRPCExchange> slow =
      Client().Invoke(API("Chat"), {}, R"([{"delayMs": 600000}])", nullptr, ctx);
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error().message(),
            "rpc error: code = DeadlineExceeded desc = context deadline exceeded");

  // This context has ended before Invoke starts. Only the cause is matched, since the text around
  // it is left open.
  auto cancelled = util::Context::WithCancel(Background());
  cancelled->Cancel();
  Result<GRPCExchange> none = Client().Invoke(API("Unary"), {}, "{}", nullptr, cancelled);
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.error().message().find("context canceled"), std::string::npos)
      << none.error().message();
}

// Each CallTest runs twice, under names such as Sources/CallTest.Unary/Reflection and
// Sources/CallTest.Unary/Compiled, so both ways of finding a method must give the same results.
INSTANTIATE_TEST_SUITE_P(Sources, CallTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Reflection" : "Compiled"; });

TEST(Connection, UnreachableTargetFailsAtTheFirstCall) {
  testing_support::RefusingPort closed;
  const std::string target = closed.address();
  // Opening does not wait for the server.
  ASSERT_TRUE(OpenGRPCChannel(target, nullptr).ok());
  // With a compiled source, the call itself is the first to fail.
  GRPCClient compiled(target, EchoSource());
  Result<GRPCExchange> exchange =
      compiled.Invoke(target + "/vtrtest.Echo/Unary", {}, "{}", nullptr, Background());
  ASSERT_FALSE(exchange.ok());
  // Only the start is compared; what follows is the transport's own description of the failed
  // connection.
  EXPECT_TRUE(exchange.error().message().starts_with("rpc error: code = Unavailable desc = "))
      << exchange.error().message();
  // With reflection, the reflection call fails the same way.
  GRPCClient reflected(target, Reflection());
  exchange = reflected.Invoke(target + "/vtrtest.Echo/Unary", {}, "{}", nullptr, Background());
  ASSERT_FALSE(exchange.ok());
  EXPECT_TRUE(exchange.error().message().starts_with("rpc error: code = Unavailable desc = "))
      << exchange.error().message();
}

TEST(Connection, KeptChannelIsReplacedAfterAFailedConnect) {
  // The port number is chosen up front because it is used twice: first with nothing listening,
  // then by the server started below.
  const int port = testing_support::FreePort();
  const std::string target = "127.0.0.1:" + std::to_string(port);
  // The same client must make both calls, as a new one would have no failed channel to replace. A
  // gRPC channel waits out a backoff after a failed connect, so reusing it could fail the second
  // call although the server is up.
  GRPCClient client(target, EchoSource());
  const std::string api = target + "/vtrtest.Echo/Unary";
  ASSERT_FALSE(client.Invoke(api, {}, "{}", nullptr, Background()).ok());
  // The server comes up: the next case connects at once.
  GRPCTestServer server({.port = port});
  Result<GRPCExchange> exchange =
      client.Invoke(api, {}, R"({"message": "back"})", nullptr, Background());
  ASSERT_TRUE(exchange.ok()) << exchange.error().message();
  // Here the raw text is compared without parsing, which also fixes the compact form of a reply:
  // no spaces or line breaks.
  EXPECT_EQ(exchange->result.responses[0], R"({"message":"back"})");
}

suite::Secure TLSSettings(const std::string& cert_file, const std::string& server_name = "",
                          bool insecure = false) {
  suite::Secure secure;
  secure.CertFile = cert_file;
  secure.ServerName = server_name;
  secure.Insecure = insecure;
  return secure;
}

TEST(Connection, TLS) {
  testing_support::TempDir dir;
  testing_support::TestCertificate cert = testing_support::MakeTestCertificate(dir.path());
  GRPCTestServer server({.port = 0,
                         .reflection_v1 = true,
                         .reflection_v1alpha = true,
                         .tls_cert_pem = cert.cert_pem,
                         .tls_key_pem = cert.key_pem});
  const std::string api = server.address() + "/vtrtest.Echo/Unary";
  // One client serves every case while the TLS settings change from call to call. "wrong name"
  // comes after two successful calls, so it fails only if the client does not reuse a channel
  // opened with other settings.
  GRPCClient client(server.address(), Reflection());

  // An empty server name means the certificate is checked against the target's host. The insecure
  // flag means plaintext, not TLS without checks, which is why that row must fail against a TLS
  // server.
  struct Case {
    const char* name;
    suite::Secure secure;
    bool ok;
  } cases[] = {
      {"expected name", TLSSettings(cert.cert_file, "vtr.test"), true},
      {"target's host", TLSSettings(cert.cert_file), true},
      {"wrong name", TLSSettings(cert.cert_file, "other.test"), false},
      {"plaintext", TLSSettings(cert.cert_file, "", true), false},
  };
  for (const auto& c : cases) {
    Result<GRPCExchange> exchange =
        client.Invoke(api, {}, R"({"message": "tls"})", &c.secure, Background());
    EXPECT_EQ(exchange.ok(), c.ok)
        << c.name << ": " << (exchange.ok() ? "" : exchange.error().message());
  }
  suite::Secure missing = TLSSettings(dir.path() + "/none.pem");
  Result<GRPCExchange> exchange = client.Invoke(api, {}, "{}", &missing, Background());
  ASSERT_FALSE(exchange.ok());
  EXPECT_EQ(exchange.error().message(),
            "open " + dir.path() + "/none.pem: no such file or directory");
  // The key file exists and can be read but holds no certificate, so it gets past opening and
  // fails at the next step, with a different message from the missing file.
  suite::Secure not_pem = TLSSettings(cert.key_file);
  exchange = client.Invoke(api, {}, "{}", &not_pem, Background());
  ASSERT_FALSE(exchange.ok());
  EXPECT_EQ(exchange.error().message(), "credentials: failed to append certificates");
}

}  // namespace
}  // namespace vtr::runner::grpc
