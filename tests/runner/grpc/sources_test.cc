// Descriptor sources in detail: the compiler's resolver, the schema cache,
// sources served over HTTP, the temporary file for raw source, and
// suggestions.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "apispec/file_path.h"
#include "httpserver/http_test_server.h"
#include "httpserver/zip_writer.h"
#include "runner/grpc/descriptor_set.h"
#include "runner/grpc/fixture.h"
#include "runner/grpc/grpc_client.h"
#include "runner/grpc/proto_compiler.h"
#include "runner/grpc/proto_source_tree.h"
#include "support/process.h"

namespace vtr::runner::grpc {
namespace {

namespace fs = std::filesystem;
using test::WriteTree;
using testing_support::ReadFile;
using testing_support::TempDir;

util::ContextPtr Background() { return util::Context::Background(); }

// Each path gets a different text, so the content returned tells which place answered. The places
// are the import directories in order, the library and the files that protobuf itself brings
// along.
TEST(ProtoResolver, Order) {
  TempDir dir;
  WriteTree(dir.path() + "/first/a.proto", "first a");
  WriteTree(dir.path() + "/second/a.proto", "second a");
  WriteTree(dir.path() + "/second/b.proto", "second b");
  WriteTree(dir.path() + "/second/lib.proto", "disk lib");
  WriteTree(dir.path() + "/arc/lib.proto", "archive disk lib");
  auto library = std::make_shared<ProtoLibrary>(
      ProtoLibrary{{"lib.proto", "library lib"}, {"only/in/library.proto", "library only"}});
  ProtoResolverConfig config;
  config.import_dirs = {dir.path() + "/first", dir.path() + "/second"};
  config.library = library;

  // The configuration is captured by reference, so the changes made to it further down apply to
  // later calls. Missing files and failures both read as "<missing>" here, which is why the last
  // check looks at the kind directly.
  auto content = [&](const std::string& path) {
    ProtoResolution r = ResolveProtoPath(config, path);
    return r.kind == ProtoResolution::Kind::kFound ? r.content : std::string("<missing>");
  };
  EXPECT_EQ(content("a.proto"), "first a");     // first directory wins
  EXPECT_EQ(content("b.proto"), "second b");    // missing files are skipped
  EXPECT_EQ(content("lib.proto"), "disk lib");  // directories before the library
  EXPECT_EQ(content("only/in/library.proto"), "library only");
  EXPECT_EQ(content(dir.path() + "/first/a.proto"), "first a");  // absolute paths as they are
  // This file is in neither the directories nor the library, and still resolves.
  EXPECT_NE(content("google/protobuf/empty.proto").find("message Empty"), std::string::npos);
  EXPECT_EQ(content("none.proto"), "<missing>");

  // Below the archive directory the library comes first.
  config.archive_dir = dir.path() + "/arc";
  // The same directory that would win as a plain import directory now gives way, because it lies
  // below archive_dir.
  config.import_dirs = {config.archive_dir};
  EXPECT_EQ(content("lib.proto"), "library lib");

  // A failure other than a missing file stops the search.
  config.archive_dir.clear();
  config.import_dirs = {dir.path()};
  // A directory with the name of the file exists but cannot be read as one, which is a different
  // outcome from a missing file.
  fs::create_directories(dir.path() + "/dir.proto");
  EXPECT_EQ(ResolveProtoPath(config, "dir.proto").kind, ProtoResolution::Kind::kFailure);
}

TEST(CompileRPCSource, ErrorsNameTheFileAndPlace) {
  TempDir dir;
  WriteTree(dir.path() + "/bad.proto", "syntax = \"proto3\";\nmessage A { int32 x = 1 }\n");
  suite::RPCDesc proto;
  proto.ImportPath = {dir.path()};
  proto.ProtoFile = "bad.proto";
  Result<std::shared_ptr<const ProtoSchema>> schema = CompileRPCSource(proto, Background());
  ASSERT_FALSE(schema.ok());
  EXPECT_TRUE(schema.error().message().starts_with("bad.proto:2:25: ")) << schema.error().message();

  proto.ProtoFile = "missing.proto";
  schema = CompileRPCSource(proto, Background());
  ASSERT_FALSE(schema.ok());
  // A file that cannot be found has no place in it to name, so the message holds only the path.
  EXPECT_EQ(schema.error().message(), "missing.proto: File not found.");
}

TEST(CompileRPCSource, CacheCompilesOnceWhileFilesAreUnchanged) {
  // The counts checked below are exact, so entries and counters left by other tests must go first.
  ClearCompiledProtoCache();
  TempDir dir;
  WriteTree(dir.path() + "/main/svc.proto",
            "syntax = \"proto3\"; import \"types.proto\"; package c;\n"
            "service S { rpc M(T) returns (T); }\n");
  WriteTree(dir.path() + "/lib/types.proto",
            "syntax = \"proto3\"; package c; message T { int32 a = 1; }\n");
  suite::RPCDesc proto;
  proto.ImportPath = {dir.path() + "/main", dir.path() + "/lib"};
  proto.ProtoFile = "svc.proto";
  // Gives the number of fields of c.T, which tells the versions of types.proto apart, or -1 when
  // compiling fails.
  auto field_count = [&]() {
    Result<std::shared_ptr<const ProtoSchema>> schema = CompileRPCSource(proto, Background());
    EXPECT_TRUE(schema.ok()) << schema.error().message();
    return schema.ok() ? (*schema)->pool().FindMessageTypeByName("c.T")->field_count() : -1;
  };

  // The first call compiles, which is miss 1. The two calls after it are the 2 hits, and each of
  // the two file changes further down adds a miss, 3 in all.
  EXPECT_EQ(field_count(), 1);
  auto first = CompileRPCSource(proto, Background());
  auto second = CompileRPCSource(proto, Background());
  ASSERT_TRUE(first.ok() && second.ok());
  // The pointers are equal: a hit gives back the same schema object, not an equal copy.
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ(CompiledProtoCacheStats().hits, 2u);

  // An imported file changes.
  WriteTree(dir.path() + "/lib/types.proto",
            "syntax = \"proto3\"; package c; message T { int32 a = 1; int32 b = 2; }\n");
  // Only the import changed, not the file named in ProtoFile, so the check for changes has to
  // cover imports too.
  EXPECT_EQ(field_count(), 2);
  // A file appears in an earlier directory and now shadows the other.
  WriteTree(
      dir.path() + "/main/types.proto",
      "syntax = \"proto3\"; package c; message T { int32 a = 1; int32 b = 2; int32 c = 3; }\n");
  // The file in lib is untouched this time. Checking only the files that were read would miss the
  // change, so the cache must also notice a path that was absent and now exists.
  EXPECT_EQ(field_count(), 3);
  EXPECT_EQ(CompiledProtoCacheStats().misses, 3u);

  // Without the cache every call compiles.
  auto a = CompileRPCSource(proto, Background(), {.use_cache = false});
  auto b = CompileRPCSource(proto, Background(), {.use_cache = false});
  ASSERT_TRUE(a.ok() && b.ok());
  // Both results are still held, so two different objects cannot share an address.
  EXPECT_NE(a->get(), b->get());
}

// Also the first connections of the process, made at once: see
// MeasureCpuFrequencyOnce in connection.cc for the failure they once had.
TEST(CompileRPCSource, ConcurrentRunnersShareTheCache) {
  // The totals at the end count every lookup since this point.
  ClearCompiledProtoCache();
  std::vector<std::thread> threads;
  // Guards failures. The threads only collect texts, and the expectations are checked on the main
  // thread after the joins.
  std::mutex mutex;
  std::vector<std::string> failures;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // Each thread has a client of its own, so what they share is the schema cache of the process
      // and the server.
      GRPCClient client(test::SharedServer().address(), test::EchoSource());
      for (int i = 0; i < 25; ++i) {
        Result<GRPCExchange> exchange =
            client.Invoke(test::SharedServer().address() + "/vtrtest.Echo/Unary", {},
                          R"({"message": "t"})", nullptr, Background());
        // Taken after the call has returned, so that the calls themselves can overlap.
        std::lock_guard<std::mutex> lock(mutex);
        if (!exchange.ok()) {
          failures.push_back(exchange.error().message());
        } else if (exchange->result.responses != std::vector<std::string>{R"({"message":"t"})"}) {
          failures.push_back("unexpected answer");
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Comparing with an empty list, rather than testing its size, makes gtest print the collected
  // messages.
  EXPECT_EQ(failures, std::vector<std::string>{});
  ProtoCacheStats stats = CompiledProtoCacheStats();
  EXPECT_EQ(stats.entries, 1u);
  // Four threads with 25 calls each make 100, with one lookup for each call.
  EXPECT_EQ(stats.hits + stats.misses, 100u);
  EXPECT_LE(stats.misses, 4u);  // at most one first compile per thread
}

TEST(CompileRPCSource, RawSourceGoesThroughATemporaryFile) {
  TempDir tmp;
  // Points temporary files at a directory that nothing else uses, which is what makes the is_empty
  // check below meaningful.
  test::ScopedTmpdir scoped(tmp.path());
  suite::RPCDesc proto;
  proto.ImportPath = {testing_support::EchoProtoDir()};  // imports still resolve
  proto.Raw =
      "syntax = \"proto3\"; import \"vtrtest/echo.proto\"; package raw;\n"
      "service R { rpc Call(vtrtest.EchoRequest) returns (vtrtest.EchoReply); }\n";
  // Runs once without the cache and once with it, since the file must be removed on both ways
  // through.
  for (bool cache : {false, true}) {
    Result<std::shared_ptr<const ProtoSchema>> schema =
        CompileRPCSource(proto, Background(), {.use_cache = cache});
    ASSERT_TRUE(schema.ok()) << schema.error().message();
    EXPECT_NE((*schema)->FindMethod("raw.R.Call"), nullptr);
    // The first file of the schema is the temporary one, so its name is the path it was written
    // to.
    EXPECT_TRUE((*schema)->files()[0]->name().starts_with(tmp.path() + "/proto"));
    EXPECT_TRUE(fs::is_empty(tmp.path()));  // removed once compiled
  }
  // This directory is never created, so the temporary file cannot be opened.
  test::ScopedTmpdir missing(tmp.path() + "/none");
  proto.Raw += "// changed, so the cache does not answer\n";
  Result<std::shared_ptr<const ProtoSchema>> schema = CompileRPCSource(proto, Background());
  ASSERT_FALSE(schema.ok());
  EXPECT_TRUE(schema.error().message().starts_with(
      "failed to create temp file when saving proto content: open " + tmp.path() + "/none/proto"))
      << schema.error().message();
}

TEST(CompileRPCSource, CancelledContextStopsBeforeCompiling) {
  auto ctx = util::Context::WithCancel(Background());
  // Cancelled before the call, so the result does not depend on timing.
  ctx->Cancel();
  suite::RPCDesc proto = test::EchoSource();
  // The cache is off because other tests compile the same source, and a stored schema could answer
  // without getting as far as compiling.
  Result<std::shared_ptr<const ProtoSchema>> schema =
      CompileRPCSource(proto, ctx, {.use_cache = false});
  ASSERT_FALSE(schema.ok());
  EXPECT_EQ(schema.error().message(), "context canceled");
}

// Gives each test a server for the sources and a temporary directory of its own for what is
// downloaded.
class HttpSourceTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, so tmp_ must stay above scoped_, which
  // needs its path. Destruction runs the other way: the server goes first and the directory last.
  HttpSourceTest() : scoped_(tmp_.path()) {}
  TempDir tmp_;
  test::ScopedTmpdir scoped_;
  testing_support::HttpTestServer http_;
};

TEST_F(HttpSourceTest, ProtoFileDownloadedOnce) {
  http_.Serve("/echo.proto",
              {.body = ReadFile(testing_support::EchoProtoDir() + "/vtrtest/echo.proto")});
  suite::RPCDesc proto;
  proto.ProtoFile = http_.URL("/echo.proto");
  GRPCClient client(test::SharedServer().address(), proto);
  // Three calls through one client, against the single request counted at the end.
  for (int i = 0; i < 3; ++i) {
    Result<GRPCExchange> exchange =
        client.Invoke(test::SharedServer().address() + "/vtrtest.Echo/Unary", {},
                      R"({"message": "over http"})", nullptr, Background());
    ASSERT_TRUE(exchange.ok()) << exchange.error().message();
    EXPECT_EQ(exchange->result.responses[0], R"({"message":"over http"})");
  }
  EXPECT_EQ(http_.Requests("/echo.proto"), 1);
}

TEST_F(HttpSourceTest, ArchiveWithImportsFromTheEmbeddedLibrary) {
  std::string echo = ReadFile(testing_support::EchoProtoDir() + "/vtrtest/echo.proto");
  std::string gateway = ReadFile(test::TestData("gateway/vtrtest/gateway.proto"));
  // The archive holds the two vtrtest files but not google/api/annotations.proto, which
  // gateway.proto imports. That import has to come from the embedded library.
  http_.Serve(
      "/protos",
      {.content_type = "application/zip",
       .headers = {{"Content-Disposition", "attachment; filename=gw.zip"}},
       .body = testing_support::MakeZip({{.name = "vtrtest/echo.proto", .content = echo},
                                         {.name = "vtrtest/gateway.proto", .content = gateway}})});
  suite::RPCDesc proto;
  // The query names the file inside the archive that is to be compiled.
  proto.ProtoFile = http_.URL("/protos?file=vtrtest/gateway.proto");
  GRPCClient client(test::SharedServer().address(), proto);
  // The test server echoes the request bytes for this service.
  Result<GRPCExchange> exchange =
      client.Invoke(test::SharedServer().address() + "/vtrtest.Gateway/Get", {},
                    R"({"message": "gw", "count": 4})", nullptr, Background());
  ASSERT_TRUE(exchange.ok()) << exchange.error().message();
  // The request bytes come back and are read as the reply type. Count 4 shows up as index 4
  // because the two fields share a number on the wire.
  EXPECT_EQ(exchange->result.responses[0], R"({"message":"gw","index":4})");
  // The archive is unpacked into a directory named after the file name in Content-Disposition,
  // "gw.zip" without its ending.
  EXPECT_TRUE(fs::exists(tmp_.path() + "/gw/vtrtest/gateway.proto"));
  EXPECT_EQ(exchange->method.method->file()->dependency(0)->name(), "google/api/annotations.proto");

  std::vector<suite::TestCase> cases;
  suite::TestSuite suite;
  suite.API = test::SharedServer().address();
  ASSERT_TRUE(client.GetSuggestedAPIs(suite, nullptr, Background(), &cases).ok());
  // The compiled file first, then what it imports (Echo and Admin).
  std::vector<std::string> apis;
  for (const auto& c : cases) apis.push_back(c.Name + " " + c.Request.API);
  EXPECT_EQ(apis, (std::vector<std::string>{
                      "Get /vtrtest.Gateway/Get", "Unary /vtrtest.Echo/Unary",
                      "Collect /vtrtest.Echo/Collect", "Expand /vtrtest.Echo/Expand",
                      "Chat /vtrtest.Echo/Chat", "Ping /vtrtest.Admin/Ping"}));
  // The call and the suggestions together fetched the archive only once.
  EXPECT_EQ(http_.Requests("/protos"), 1);
}

TEST_F(HttpSourceTest, DescriptorSetOverHttp) {
  http_.Serve("/echo.pb", {.content_type = "application/octet-stream",
                           .body = testing_support::EchoDescriptorSet()});
  Result<std::shared_ptr<const ProtoSchema>> schema = LoadDescriptorSet(http_.URL("/echo.pb"));
  ASSERT_TRUE(schema.ok()) << schema.error().message();
  EXPECT_NE((*schema)->FindMethod("vtrtest.Echo.Expand"), nullptr);

  // The download itself succeeds, so the error has to come from parsing the bytes.
  http_.Serve("/junk.pb", {.body = "\xff\xff\xff"});
  schema = LoadDescriptorSet(http_.URL("/junk.pb"));
  ASSERT_FALSE(schema.ok());
  EXPECT_EQ(schema.error().message(), "proto: cannot parse invalid wire-format data");
}

TEST(DescriptorSet, ImportsMustBeInTheSet) {
  google::protobuf::FileDescriptorProto lonely;
  lonely.set_name("lonely.proto");
  // The set names this import but does not contain it, and the error must say which file is
  // absent.
  lonely.add_dependency("absent.proto");
  google::protobuf::FileDescriptorSet set;
  *set.add_file() = lonely;
  Result<std::shared_ptr<const ProtoSchema>> schema =
      SchemaFromDescriptorSet(set.SerializeAsString());
  ASSERT_FALSE(schema.ok());
  EXPECT_NE(schema.error().message().find("absent.proto"), std::string::npos)
      << schema.error().message();
}

TEST(Suggestions, ByReflectionListsEveryServiceInOrder) {
  suite::TestSuite suite;
  suite.API = test::SharedServer().address();
  suite.Spec.RPC = test::Reflection();
  GRPCClient client(suite.API, *suite.Spec.RPC);
  std::vector<suite::TestCase> cases;
  ASSERT_TRUE(client.GetSuggestedAPIs(suite, nullptr, Background(), &cases).ok());
  std::vector<std::string> apis;
  for (const auto& c : cases) apis.push_back(c.Request.API);
  // The reflection services of the server are listed like any others, after its own two.
  EXPECT_EQ(apis, (std::vector<std::string>{
                      "/vtrtest.Echo/Unary", "/vtrtest.Echo/Collect", "/vtrtest.Echo/Expand",
                      "/vtrtest.Echo/Chat", "/vtrtest.Admin/Ping",
                      "/grpc.reflection.v1.ServerReflection/ServerReflectionInfo",
                      "/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo"}));
  EXPECT_EQ(cases[0].Name, "Unary");

  // An unreachable server fails with no cases.
  testing_support::RefusingPort closed;
  // The client was built with the working address, so a failure here shows that the address is
  // taken from the suite passed in.
  suite.API = closed.address();
  // The list still holds the cases from the first call and must be emptied for the last check to
  // mean anything.
  cases.clear();
  EXPECT_FALSE(client.GetSuggestedAPIs(suite, nullptr, Background(), &cases).ok());
  EXPECT_TRUE(cases.empty());
}

}  // namespace
}  // namespace vtr::runner::grpc
