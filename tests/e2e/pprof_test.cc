// The PProf call of the built server: real profiles of the server process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "extension/heap_samples.h"  // built as the server is
#include "support/loader_server.h"
#include "support/pprof_reader.h"

namespace vtr {
namespace {

namespace pb = perftools::profiles;
using testing_support::DecodeProfile;
using testing_support::LoaderServer;
using testing_support::ProfileString;
using testing_support::SampleFunctions;
using testing_support::SampleLabel;

// Makes one call with a fresh context, since gRPC allows a context only one call. The deadline
// turns a hung server into a failed status instead of a stuck test. *data is overwritten whatever
// the status, so callers check the status before trusting it.
grpc::Status PProf(LoaderServer& server, const std::string& name, std::string* data) {
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + testing_support::kEventTimeout);
  ::server::PProfRequest request;
  request.set_name(name);
  ::server::PProfData reply;
  grpc::Status status = server.stub().PProf(&context, request, &reply);
  *data = reply.data();
  return status;
}

// True if one function name contains part. A substring match ignores what surrounds it, such as
// namespaces or parameter lists; an empty stack gives false.
bool Mentions(const std::vector<std::string>& functions, const std::string& part) {
  for (const std::string& function : functions) {
    if (function.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST(ServerPProf, AnswersEachProfileAndEmptyDataForOtherNames) {
  LoaderServer server;
  ASSERT_TRUE(server.started()) << server.process().Stderr();

  struct Case {
    const char* name;
    // pprof tools show the last sample type when the profile sets no default.
    const char* sample_type;  // the last one
  };
  const Case kCases[] = {{"heap", "inuse_space"},
                         {"allocs", "inuse_space"},
                         {"goroutine", "goroutine"},
                         {"threadcreate", "threadcreate"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string data;
    grpc::Status status = PProf(server, c.name, &data);
    ASSERT_TRUE(status.ok()) << status.error_message();
    pb::Profile profile;
    ASSERT_TRUE(DecodeProfile(data, &profile));
    ASSERT_GT(profile.sample_type_size(), 0);
    // type() is an index into the profile's string table, so ProfileString turns it into text. The
    // size check above keeps rbegin() valid.
    EXPECT_EQ(ProfileString(profile, profile.sample_type().rbegin()->type()), c.sample_type);
  }
  for (const char* name : {"", "nope", "block"}) {
    // Preset so that an empty result can only have come from the reply.
    std::string data = "unset";
    grpc::Status status = PProf(server, name, &data);
    EXPECT_TRUE(status.ok()) << status.error_message();
    EXPECT_EQ(data, "") << name;
  }
  // The log arrives apart from the replies, hence the wait. The newline pins the end of the name,
  // and "nope" shows that unknown names are logged too.
  EXPECT_TRUE(server.process().WaitForStderr("pprof heap\n")) << server.process().Stderr();
  EXPECT_TRUE(server.process().WaitForStderr("pprof threadcreate\n"));
  EXPECT_TRUE(server.process().WaitForStderr("pprof nope\n"));
}

TEST(ServerPProf, HeapSamplingIsOnByDefault) {
  // Without the variable in the environment the server turns sampling on
  // itself; with it, it keeps the value given.
  const char* set = std::getenv("TCMALLOC_SAMPLE_PARAMETER");
  LoaderServer server;
  ASSERT_TRUE(server.started()) << server.process().Stderr();
  std::string data;
  ASSERT_TRUE(PProf(server, "heap", &data).ok());
  pb::Profile profile;
  ASSERT_TRUE(DecodeProfile(data, &profile));
  if (!extension::HeapSamplingAvailable()) {
    EXPECT_EQ(profile.period(), 0);
  } else {
    // Unset, the expected period is 512 * 1024 = 524288 bytes.
    EXPECT_EQ(profile.period(), set ? std::atoll(set) : 512 * 1024);
  }
}

TEST(ServerPProf, GoroutineProfileShowsTheServersThreads) {
  LoaderServer server;
  ASSERT_TRUE(server.started()) << server.process().Stderr();
  std::string data;
  ASSERT_TRUE(PProf(server, "goroutine", &data).ok());
  pb::Profile profile;
  ASSERT_TRUE(DecodeProfile(data, &profile));
  ASSERT_GE(profile.sample_size(), 3);

#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer holds signals back from threads blocked in raw
  // system calls, so most stacks stay unknown there.
  GTEST_SKIP() << "stacks are not taken under the thread sanitizer";
#endif
  // Both flags are checked after the loop, because the expectations inside a match would pass
  // unnoticed if no sample matched.
  bool main_seen = false, handler_seen = false;
  for (const pb::Sample& sample : profile.sample()) {
    EXPECT_FALSE(SampleLabel(profile, sample, "thread").empty());
    std::vector<std::string> functions = SampleFunctions(profile, sample);
    EXPECT_FALSE(functions.empty()) << SampleLabel(profile, sample, "thread");
    for (const pb::Label& label : sample.label()) {
      // On Linux the main thread's tid equals the process id, which picks out its sample. tid is a
      // numeric label, so it is read with num() and not through the string table.
      if (ProfileString(profile, label.key()) == "tid" && label.num() == server.process().pid()) {
        main_seen = true;
        EXPECT_EQ(SampleLabel(profile, sample, "thread"), "vtr-store-git");
        EXPECT_TRUE(Mentions(functions, "CreateRunner")) << ::testing::PrintToString(functions);
      }
    }
    // The thread answering this very call.
    if (Mentions(functions, "GitClient::PProf")) handler_seen = true;
  }
  EXPECT_TRUE(main_seen);
  EXPECT_TRUE(handler_seen);
}

TEST(ServerPProf, HeapSamplesNameTheServersCode) {
  if (!extension::HeapSamplingAvailable()) GTEST_SKIP() << "this build's allocator does not sample";
  // 4096 samples about 128 times as often as the 524288 default, so even a server that has done
  // little should have samples to show.
  LoaderServer server("", {{"TCMALLOC_SAMPLE_PARAMETER", "4096"}});
  ASSERT_TRUE(server.started()) << server.process().Stderr();
  std::string data;
  ASSERT_TRUE(PProf(server, "heap", &data).ok());
  pb::Profile profile;
  ASSERT_TRUE(DecodeProfile(data, &profile));
  EXPECT_EQ(profile.period(), 4096);
  ASSERT_GT(profile.sample_size(), 0);
  int named = 0;
  for (const pb::Sample& sample : profile.sample()) {
    if (!SampleFunctions(profile, sample).empty()) ++named;
  }
  // One named sample is enough; stacks without names are tolerated.
  EXPECT_GT(named, 0);

  // Skipping here drops only the tool's part: failures recorded above still count.
  if (!testing_support::HaveGoTool()) GTEST_SKIP() << "go is not installed";
  std::string out;
  // With symbolizing off, the tool has to work from what the profile itself carries.
  EXPECT_EQ(testing_support::RunGoPProf({"-top", "-symbolize=none"}, data, &out), 0) << out;
  EXPECT_NE(out.find("File: vtr-store-git"), std::string::npos) << out;
  EXPECT_NE(out.find("Type: inuse_space"), std::string::npos) << out;
}

TEST(ServerPProf, ConcurrentProfilesKeepTheServerServing) {
  LoaderServer server;
  ASSERT_TRUE(server.started()) << server.process().Stderr();
  // Atomic because all six client threads add to it.
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (const char* name :
       {"goroutine", "goroutine", "goroutine", "heap", "allocs", "threadcreate"}) {
    // name is copied, as the loop variable changes while the threads run. The rest is captured by
    // reference and outlives them because of the join below.
    clients.emplace_back([&, name] {
      for (int i = 0; i < 5; ++i) {
        std::string data;
        pb::Profile profile;
        // Counts at most one failure per call, out of 6 * 5 = 30; decoding is tried only after an
        // ok status.
        if (!PProf(server, name, &data).ok() || !DecodeProfile(data, &profile)) ++failures;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(failures, 0);

  // Still serving other calls.
  grpc::ClientContext context;
  ::remote::TestSuites suites;
  grpc::Status status = server.stub().ListTestSuite(&context, ::server::Empty(), &suites);
  // The call names no store, so other errors are accepted; UNAVAILABLE is what gRPC reports when
  // the server cannot be reached.
  EXPECT_NE(status.error_code(), grpc::StatusCode::UNAVAILABLE) << status.error_message();
}

}  // namespace
}  // namespace vtr
