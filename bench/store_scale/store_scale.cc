// How the git store's calls grow with the store: the built server on
// file:// remotes of 100, 1,000 and 5,000 suite files, measured by a gRPC
// client that takes each reply as raw bytes (time to the last byte, no
// decoding), beside the git program's own work on an identical up-to-date
// clone in the same run:
//   read floor    git fetch --depth 1 + git merge --ff-only
//   change floor  fetch + reset + write one file + add + commit + push
// and beside the time protobuf needs to serialise the listing's reply.
// Then reads over smart HTTP and HTTPS behind a 50 ms round trip, in round
// trips, unchanged beside `git ls-remote` and right after the remote moved
// beside `git ls-remote` + `git fetch`, all through the same delay; and 32 readers of one unchanged
// store at once.
//
//   build/bench/store_scale [--calls N] [--remotes-only] [SIZE...]   (default 100 1000 5000)
//
// VTR_BENCH_SUITES=DIR takes the suite files of DIR (the shared corpus of
// 20-case suites) as the model, copied with unique names up to each size;
// without it, generated suites of the same shape are used.
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "pkg/testing/remote/loader.grpc.pb.h"
#include "support/git_fixture.h"
#include "support/git_floor.h"
#include "support/git_http_server.h"
#include "support/loader_server.h"
#include "support/mixed_load.h"
#include "support/ssh_server.h"
#include "support/tcp_proxy.h"

namespace {

using Clock = std::chrono::steady_clock;
using vtr::testing_support::BareRepo;
using vtr::testing_support::Git;
using vtr::testing_support::LoaderServer;
using vtr::testing_support::MillisSince;
using vtr::testing_support::Percentiles;
using vtr::testing_support::StoreContext;
using vtr::testing_support::TempDir;
using Metadata = std::map<std::string, std::string>;

// A suite of 20 cases of about 1 KB each, of which 700 bytes are filler in the body. The name
// stands alone on the second line, right after a newline, which is the form Store looks for when
// it renames a copy.
std::string GeneratedSuite(int n) {
  std::string text = "#!vetrace\nname: model-" + std::to_string(n) +
                     "\napi: http://localhost:8080/api\nparam:\n    tenant: t1\nitems:\n";
  for (int c = 0; c < 20; ++c) {
    std::string id = std::to_string(c);
    text += "    - name: case-" + id + "\n      request:\n        api: /users/" + id +
            "\n        method: POST\n        header:\n            Content-Type: application/json\n"
            "            X-Tenant: '{{.param.tenant}}'\n"
            "        body: '{\"name\":\"user" +
            id + "\",\"enabled\":true,\"tags\":[\"a\",\"b\"]," + std::string(700, 'x') +
            "}'\n      expect:\n        statusCode: 200\n"
            "        verify:\n            - data.id > 0\n";
  }
  return text;
}

// Model suites: the corpus's, or generated ones.
std::vector<std::string> Models() {
  std::vector<std::string> models;
  const char* dir = std::getenv("VTR_BENCH_SUITES");
  // An empty variable counts as unset.
  if (dir && *dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.path().extension() == ".yaml") names.push_back(entry.path().string());
    }
    // Directory order is unspecified, so sorting makes model i the same file in each run.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) models.push_back(vtr::testing_support::ReadFile(name));
  }
  // Also reached when the named directory holds no .yaml file, so the result is never empty and
  // Store can take a remainder by its size.
  if (models.empty()) {
    for (int i = 0; i < 100; ++i) models.push_back(GeneratedSuite(i));
  }
  return models;
}

// `count` suite files made from the models, each suite named uniquely.
std::map<std::string, std::string> Store(const std::vector<std::string>& models, int count) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < count; ++i) {
    // Models repeat in turn: with 100 models, suite 250 is a copy of model 50.
    std::string text = models[static_cast<size_t>(i) % models.size()];
    // The leading newline limits the match to a top-level name, since the names of cases are
    // indented. A model must have such a line after its first. In "#!vetrace\nname: model-7\napi",
    // `at` is 9 and `end` is 23, so the 13 characters from 10 on become "name: suite-00007".
    size_t at = text.find("\nname: ");
    size_t end = text.find('\n', at + 1);
    char name[32];
    std::snprintf(name, sizeof name, "suite-%05d", i);
    text.replace(at + 1, end - at - 1, std::string("name: ") + name);
    // The file is named after the suite it holds, and SuiteName builds the same form for the
    // requests.
    files[std::string(name) + ".yaml"] = std::move(text);
  }
  return files;
}

// Unary calls whose replies stay bytes.
class RawClient {
 public:
  explicit RawClient(int port) {
    grpc::ChannelArguments args;
    // Listings of thousands of suites exceed gRPC's default receive limit of 4 MB, so both limits
    // are lifted.
    args.SetMaxReceiveMessageSize(-1);
    args.SetMaxSendMessageSize(-1);
    stub_ = std::make_unique<grpc::GenericStub>(grpc::CreateCustomChannel(
        "127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials(), args));
  }

  // Answers the reply's size, or -1 with `error` set.
  long Call(const Metadata& store, const std::string& method,
            const google::protobuf::Message& request, grpc::ByteBuffer* reply,
            std::string* error = nullptr) {
    std::string bytes = request.SerializeAsString();
    grpc::Slice slice(bytes);
    grpc::ByteBuffer buffer(&slice, 1);
    auto context = StoreContext(store, 600);
    // A queue for this one call. Finish is the single operation put on it, so the first event Next
    // returns must be that one, and the tag's value need not be looked at.
    grpc::CompletionQueue cq;
    auto call = stub_->PrepareUnaryCall(context.get(), "/remote.Loader/" + method, buffer, &cq);
    call->StartCall();
    grpc::Status status;
    call->Finish(reply, &status, reinterpret_cast<void*>(1));
    void* tag;
    bool ok;
    // Blocks until the call has ended. `reply` and `status` are filled in by then and must not be
    // read earlier.
    cq.Next(&tag, &ok);
    if (!status.ok()) {
      if (error) *error = status.error_message();
      return -1;
    }
    // The length is summed over the buffer's slices without decoding, so parsing protobuf doesn't
    // weigh on the timings.
    return static_cast<long>(reply->Length());
  }

 private:
  std::unique_ptr<grpc::GenericStub> stub_;
};

// Must keep the same format as Store, or the requests would ask for suites that don't exist: 42
// gives suite-00042 in both.
std::string SuiteName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "suite-%05d", i);
  return name;
}

// Measures one store size on a fresh remote and server. Reads come first and creates after them,
// so the reads run on an unchanged store, and the git floors run last on the remote as the creates
// left it. `size` must be above zero, because suite numbers are taken modulo it.
void MeasureSize(const std::vector<std::string>& models, int size, int calls) {
  BareRepo remote;
  remote.Commit(Store(models, size));
  LoaderServer server;
  if (!server.started()) {
    std::fprintf(stderr, "server did not start: %s\n", server.process().Stderr().c_str());
    std::exit(1);
  }
  RawClient client(server.port());
  Metadata store = {{"name", "bench"}, {"url", remote.url()}};
  std::string error;
  // The first of three memory readings. The step to the second is the cost of serving the store at
  // all, and the step from there to the third is growth over repeated reads.
  const long rss_empty_kib = vtr::testing_support::ProcessMemory(server.process().pid()).rss_kib;
  grpc::ByteBuffer warm;
  // Untimed, so that the first contact with the remote is not counted among the timed reads.
  if (client.Call(store, "ListTestSuite", ::server::Empty(), &warm, &error) < 0) {
    std::fprintf(stderr, "list failed: %s\n", error.c_str());
    std::exit(1);
  }
  const long rss_before_kib = vtr::testing_support::ProcessMemory(server.process().pid()).rss_kib;

  std::vector<double> get_ms, list_ms, create_ms;
  long list_bytes = 0;
  for (int i = 0; i < calls; ++i) {
    ::remote::TestSuite request;
    // Steps through the store by a large prime so that successive calls hit distant suites. With
    // 5,000 suites the first three are 0, 2919 and 838; with 100 they are 0, 19 and 38.
    request.set_name(SuiteName((i * 7919) % size));
    grpc::ByteBuffer reply;
    // The clock starts after the request is built, so the time covers serialising it, the call and
    // the last byte of the reply.
    auto start = Clock::now();
    if (client.Call(store, "GetTestSuite", request, &reply, &error) < 0) {
      std::fprintf(stderr, "get failed: %s\n", error.c_str());
      std::exit(1);
    }
    get_ms.push_back(MillisSince(start));
  }
  grpc::ByteBuffer listing;
  for (int i = 0; i < calls; ++i) {
    grpc::ByteBuffer reply;
    auto start = Clock::now();
    list_bytes = client.Call(store, "ListTestSuite", ::server::Empty(), &reply, &error);
    if (list_bytes < 0) {
      std::fprintf(stderr, "list failed: %s\n", error.c_str());
      std::exit(1);
    }
    list_ms.push_back(MillisSince(start));
    // One listing is kept for the protobuf timings further down. The others are dropped, so the
    // client doesn't pile them up.
    if (i == 0) listing = reply;
  }
  // Read before the creates start, so the growth printed as "over the calls" belongs to the gets
  // and listings alone.
  const long rss_after_kib = vtr::testing_support::ProcessMemory(server.process().pid()).rss_kib;
  for (int i = 0; i < calls; ++i) {
    ::server::TestCase request;
    // Another large prime, so the changes land on other suites than the reads did. The product has
    // to fit an int, which holds for `i` up to 20,505.
    request.set_suitename(SuiteName((i * 104729) % size));
    // The case name repeats every ten calls while the suite moves on. With 100 suites, call 10
    // puts bench-0 into suite-00090, where call 0 put it into suite-00000.
    request.set_name("bench-" + std::to_string(i % 10));
    // Carries the call's number, so a case written again under the same suite and name still
    // differs in content.
    request.mutable_request()->set_api("/bench/" + std::to_string(i));
    grpc::ByteBuffer reply;
    auto start = Clock::now();
    if (client.Call(store, "CreateTestCase", request, &reply, &error) < 0) {
      std::fprintf(stderr, "create failed: %s\n", error.c_str());
      std::exit(1);
    }
    create_ms.push_back(MillisSince(start));
  }

  // The floors, on an identical up-to-date clone of the same remote.
  TempDir floor_dir;
  std::string wc = floor_dir.path() + "/wc";
  Git(floor_dir.path(), {"clone", "-q", "--depth", "1", remote.url(), wc});
  std::vector<double> read_floor_ms, change_floor_ms;
  // The read floor is taken before the change floor, because the latter pushes commits, and
  // fetches here should find nothing new.
  for (int i = 0; i < calls; ++i) read_floor_ms.push_back(vtr::testing_support::ReadFloorMs(wc));
  for (int i = 0; i < calls; ++i) {
    change_floor_ms.push_back(vtr::testing_support::ChangeFloorMs(wc, i));
  }

  // What protobuf needs to serialise the listing's reply, in this process.
  std::vector<grpc::Slice> slices;
  // The reply arrives as a list of slices, but ParseFromString needs one contiguous string, so
  // they are joined first.
  listing.Dump(&slices);
  std::string wire;
  for (const auto& s : slices) wire.append(reinterpret_cast<const char*>(s.begin()), s.size());
  ::remote::TestSuites parsed;
  parsed.ParseFromString(wire);
  std::vector<double> serialize_ms, copy_ms, parse_ms;
  // Seven rounds, whatever --calls says. The target objects are made anew in each round, so the
  // times include allocating their memory and don't profit from an earlier round.
  for (int i = 0; i < 7; ++i) {
    std::string out;
    auto start = Clock::now();
    parsed.SerializeToString(&out);
    serialize_ms.push_back(MillisSince(start));
    ::remote::TestSuites copy;
    start = Clock::now();
    copy.CopyFrom(parsed);
    copy_ms.push_back(MillisSince(start));
    ::remote::TestSuites reparsed;
    start = Clock::now();
    reparsed.ParseFromString(wire);
    parse_ms.push_back(MillisSince(start));
  }
  std::printf("  (in process: serialise %.1f ms, copy %.1f ms, parse %.1f ms of the listing)\n",
              Percentiles(serialize_ms).p50, Percentiles(copy_ms).p50, Percentiles(parse_ms).p50);

  Percentiles get(get_ms);
  Percentiles list(list_ms);
  Percentiles create(create_ms);
  Percentiles read_floor(read_floor_ms);
  Percentiles change_floor(change_floor_ms);
  Percentiles serialize(serialize_ms);
  std::printf(
      "%5d suites  reply %.1f MB, server RSS %+.1f MB once the store is served, %+.1f MB more "
      "over the calls\n",
      size, static_cast<double>(list_bytes) / 1e6,
      static_cast<double>(rss_before_kib - rss_empty_kib) / 1024.0,
      static_cast<double>(rss_after_kib - rss_before_kib) / 1024.0);
  // Medians are compared: a p50 of 12 ms over a read floor of 10 ms prints 1.20x. A value near 1
  // means the server adds little to git's own work.
  std::printf("  GetTestSuite    p50 %8.2f  p99 %8.2f ms   read floor %7.2f ms  = %.2fx\n", get.p50,
              get.p99, read_floor.p50, get.p50 / read_floor.p50);
  // A listing must also carry its reply, so its floor is the read floor plus three serialisations.
  // With 8 ms and 4 ms that is 20 ms, and a p50 of 30 ms prints 1.50x.
  std::printf(
      "  ListTestSuite   p50 %8.2f  p99 %8.2f ms   floor + 3 x serialise %.2f ms = %7.2f ms"
      "  = %.2fx\n",
      list.p50, list.p99, serialize.p50, read_floor.p50 + 3 * serialize.p50,
      list.p50 / (read_floor.p50 + 3 * serialize.p50));
  std::printf("  CreateTestCase  p50 %8.2f  p99 %8.2f ms   change floor %7.2f ms = %.2fx\n",
              create.p50, create.p99, change_floor.p50, create.p50 / change_floor.p50);
  std::fflush(stdout);
}

// Reads over smart HTTP (plain and TLS) behind a 50 ms round trip, in
// round trips: an unchanged GetTestSuite beside `git ls-remote` through the
// same delay, and a GetTestSuite right after the remote moved (the fetch
// follows) beside `git ls-remote` + `git fetch --depth 1` of a clone.
void MeasureDelayedHttp(const std::vector<std::string>& models, int calls, bool tls) {
  // Used for the arithmetic alone. The delay itself is set on the proxy further down, and the two
  // must change together.
  constexpr double kRoundTripMs = 50;
  const char* scheme = tls ? "https" : "http";
  // Absent tools or a server that won't start skip this part with a note, so the rest of the
  // benchmark still runs.
  if (!vtr::testing_support::GitHttpServer::Available()) {
    std::printf("smart HTTP: nginx or fcgiwrap missing, skipped\n");
    return;
  }
  // `root` is what the web server serves. `work` holds the clone that plays the other user, the
  // one who moves the remote.
  TempDir root, work;
  std::string repo = root.path() + "/r.git";
  std::string seed = work.path() + "/w";
  // The branch is named explicitly, because the pushes go to master and ls-remote asks for
  // refs/heads/master, whatever git's configured default is.
  Git(root.path(), {"init", "-q", "--bare", "-b", "master", repo});
  Git(work.path(), {"clone", "-q", repo, "w"});
  for (const auto& [name, text] : Store(models, 100)) {
    vtr::testing_support::WriteFile(seed + "/" + name, text);
  }
  // Pushes by file path straight into the served repository, past the proxy, so moving the remote
  // costs no simulated delay. The identity is given on the command line so that it works without
  // any git configuration.
  auto commit = [&](const std::string& message) {
    Git(seed, {"add", "-A"});
    Git(seed, {"-c", "user.name=b", "-c", "user.email=b@x", "commit", "-qm", message});
    Git(seed, {"push", "-q", "origin", "HEAD:master"});
  };
  commit("seed");
  vtr::testing_support::GitHttpServer http(root.path(), {.tls = tls});
  if (!http.started()) {
    std::printf("smart HTTP: server did not start, skipped\n");
    return;
  }
  std::string base = http.base_url();
  // The port is what follows the last colon of the base URL. The proxy forwards to it, and the
  // clients are given the proxy's own port instead.
  vtr::testing_support::TcpProxy proxy(std::stoi(base.substr(base.rfind(':') + 1)));
  // Applied in each direction, 25 ms out and 25 ms back, which makes the 50 ms round trip.
  proxy.set_delay(std::chrono::milliseconds(25));
  const std::string address = "127.0.0.1:" + std::to_string(proxy.port()) + "/r.git";
  LoaderServer server;
  RawClient client(server.port());
  Metadata store = {{"name", std::string("delayed-") + scheme},
                    {"url", std::string(scheme) + "://" + address},
                    {"username", "alice"},
                    {"password", "s3cret"}};
  if (tls) store["pro.insecure"] = "true";
  grpc::ByteBuffer warm;
  std::string error;
  if (client.Call(store, "ListTestSuite", ::server::Empty(), &warm, &error) < 0) {
    std::fprintf(stderr, "delayed list failed: %s\n", error.c_str());
    return;
  }
  // Times one read and returns the milliseconds. The clock starts inside, so a commit made just
  // before the call is not part of the time.
  auto get = [&](int i) {
    ::remote::TestSuite request;
    request.set_name(SuiteName(i % 100));
    grpc::ByteBuffer reply;
    auto start = Clock::now();
    client.Call(store, "GetTestSuite", request, &reply);
    return MillisSince(start);
  };
  std::vector<double> get_ms, moved_ms, floor_ms, moved_floor_ms;
  get(0);  // the first unchanged call may learn what the remote speaks
  // The unchanged reads must come before the loop that moves the remote, or they would include a
  // fetch.
  for (int i = 0; i < calls; ++i) get_ms.push_back(get(i));
  for (int i = 0; i < calls; ++i) {
    // The file isn't a suite, so the branch moves while the suites stay the same. Its text has to
    // differ each time, since git refuses a commit that changes nothing.
    vtr::testing_support::WriteFile(seed + "/moved.txt", std::to_string(i));
    commit("moved " + std::to_string(i));
    moved_ms.push_back(get(i));
  }
  // The git program gets the user and password inside the URL, where the server gets them as call
  // metadata.
  const std::string auth_url = std::string(scheme) + "://alice:s3cret@" + address;
  const std::vector<std::string> git = {"git", "-c", "http.sslVerify=false"};
  // Puts the common git options in front of a command's own arguments, since git accepts -c only
  // before the subcommand.
  auto with = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = git;
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  };
  for (int i = 0; i < calls; ++i) {
    auto start = Clock::now();
    vtr::testing_support::RunCommand(with({"ls-remote", "-q", auth_url, "refs/heads/master"}));
    floor_ms.push_back(MillisSince(start));
  }
  TempDir plain;
  // Clones without timing it, so the loop below measures only what is needed to catch up with one
  // new commit.
  vtr::testing_support::RunCommand(
      with({"clone", "-q", "--depth", "1", auth_url, plain.path() + "/c"}));
  for (int i = 0; i < calls; ++i) {
    // The "plain " prefix keeps these texts apart from those the earlier loop wrote, so the first
    // commit here has a change too.
    vtr::testing_support::WriteFile(seed + "/moved.txt", "plain " + std::to_string(i));
    commit("plain " + std::to_string(i));
    auto start = Clock::now();
    // Two separate git processes under one clock: one to ask where the branch is, one to fetch it.
    vtr::testing_support::RunCommand(with({"ls-remote", "-q", auth_url, "refs/heads/master"}));
    vtr::testing_support::RunCommand(
        with({"-C", plain.path() + "/c", "fetch", "-q", "--depth", "1", "origin", "master"}));
    moved_floor_ms.push_back(MillisSince(start));
  }
  Percentiles unchanged(get_ms), moved(moved_ms), floor(floor_ms), moved_floor(moved_floor_ms);
  // Round trips are the median over 50 ms, so 75 ms prints as 1.50. The factor in brackets is
  // git's time over the server's, the reverse of the ratios in MeasureSize: above 1 means the
  // server was quicker.
  std::printf(
      "smart HTTP (%s), 50 ms round trip, 100 suites:\n"
      "  unchanged GetTestSuite p50 %6.1f ms = %.2f round trips; git ls-remote p50 %6.1f ms = "
      "%.2f round trips (%.2fx)\n"
      "  after the remote moved p50 %6.1f ms = %.2f round trips; git ls-remote + fetch p50 "
      "%6.1f ms = %.2f round trips\n",
      scheme, unchanged.p50, unchanged.p50 / kRoundTripMs, floor.p50, floor.p50 / kRoundTripMs,
      floor.p50 / unchanged.p50, moved.p50, moved.p50 / kRoundTripMs, moved_floor.p50,
      moved_floor.p50 / kRoundTripMs);
  std::fflush(stdout);
}

// An unchanged read over ssh behind a 50 ms round trip, in round trips,
// with each git run opening its own ssh connection and with OpenSSH's
// connection sharing (ControlMaster/ControlPersist), beside `git ls-remote`
// both ways through the same delay.
void MeasureDelayedSsh(const std::vector<std::string>& models, int calls) {
  constexpr double kRoundTripMs = 50;
  if (!vtr::testing_support::SshServer::Available()) {
    std::printf("ssh: sshd missing or not root, skipped\n");
    return;
  }
  BareRepo remote;
  remote.Commit(Store(models, 100));
  vtr::testing_support::SshServer ssh;
  if (!ssh.started()) {
    std::printf("ssh: sshd did not start, skipped\n");
    return;
  }
  vtr::testing_support::TcpProxy proxy(ssh.port());
  proxy.set_delay(std::chrono::milliseconds(25));
  // The server's host key, known under the delaying port too.
  TempDir dir;
  std::string hosts = vtr::testing_support::ReadFile(ssh.known_hosts());
  const std::string direct = "[127.0.0.1]:" + std::to_string(ssh.port());
  const std::string delayed = "[127.0.0.1]:" + std::to_string(proxy.port());
  for (size_t at = hosts.find(direct); at != std::string::npos; at = hosts.find(direct, at)) {
    hosts.replace(at, direct.size(), delayed);
  }
  vtr::testing_support::WriteFile(dir.path() + "/known_hosts", hosts);
  std::string base = ssh.base_url();
  // Keeps the base URL up to and including its last colon, then adds the proxy's port and the
  // repository's path, so user and host stay as they were.
  const std::string url =
      base.substr(0, base.rfind(':') + 1) + std::to_string(proxy.port()) + remote.path();
  const std::string plain = ssh.SshCommand(ssh.client_key(), dir.path() + "/known_hosts");
  // ssh expands %C to a hash of the connection's details, which gives one socket per target.
  // ControlPersist=60 keeps the master open for 60 seconds after its last session, long enough to
  // bridge the gaps between calls.
  const std::string shared =
      plain + " -o ControlMaster=auto -o ControlPath=" + dir.path() + "/%C -o ControlPersist=60";
  for (bool sharing : {false, true}) {
    const std::string& command = sharing ? shared : plain;
    // The ssh command is passed in the server's environment when it starts, so each mode needs a
    // server of its own.
    LoaderServer server("", {{"GIT_SSH_COMMAND", command}});
    RawClient client(server.port());
    Metadata store = {{"name", sharing ? "ssh-shared" : "ssh"}, {"url", url}};
    grpc::ByteBuffer warm;
    std::string error;
    // Also opens the shared connection when sharing is on, so the timed reads don't pay for the
    // ssh handshake.
    if (client.Call(store, "ListTestSuite", ::server::Empty(), &warm, &error) < 0) {
      std::fprintf(stderr, "ssh list failed: %s\n", error.c_str());
      return;
    }
    std::vector<double> get_ms, floor_ms;
    for (int i = 0; i < calls; ++i) {
      ::remote::TestSuite request;
      request.set_name(SuiteName(i % 100));
      grpc::ByteBuffer reply;
      auto start = Clock::now();
      client.Call(store, "GetTestSuite", request, &reply);
      get_ms.push_back(MillisSince(start));
    }
    for (int i = 0; i < calls; ++i) {
      auto start = Clock::now();
      // Runs with the same ssh command as the server, so with sharing on it goes through the same
      // control socket and the two medians stay comparable.
      vtr::testing_support::RunCommand({"git", "ls-remote", "-q", url, "refs/heads/master"},
                                       nullptr, nullptr, {{"GIT_SSH_COMMAND", command}});
      floor_ms.push_back(MillisSince(start));
    }
    Percentiles get(get_ms), floor(floor_ms);
    std::printf(
        "ssh %s, 50 ms round trip, 100 suites: unchanged GetTestSuite p50 %6.1f ms = %.2f round "
        "trips; git ls-remote p50 %6.1f ms = %.2f round trips\n",
        sharing ? "with ControlMaster/ControlPersist" : "one connection per git run", get.p50,
        get.p50 / kRoundTripMs, floor.p50, floor.p50 / kRoundTripMs);
    std::fflush(stdout);
  }
  // The master ends with its ControlPersist; end it now.
  vtr::testing_support::RunCommand({"ssh", "-o", "ControlPath=" + dir.path() + "/%C", "-O", "exit",
                                    "-p", std::to_string(proxy.port()), "127.0.0.1"},
                                   nullptr, nullptr);
}

// 32 readers of one unchanged store at once, 50 reads each.
void MeasureConcurrentReaders(const std::vector<std::string>& models) {
  BareRepo remote;
  remote.Commit(Store(models, 100));
  LoaderServer server;
  Metadata store = {{"name", "readers"}, {"url", remote.url()}};
  {
    // A client for the warm-up alone, gone before the clock starts. The listing takes the store
    // in, so the readers don't race to load it first.
    RawClient warm(server.port());
    grpc::ByteBuffer reply;
    warm.Call(store, "ListTestSuite", ::server::Empty(), &reply);
  }
  std::vector<double> all;
  std::mutex mutex;
  std::vector<std::thread> threads;
  auto start = Clock::now();
  for (int t = 0; t < 32; ++t) {
    threads.emplace_back([&, t] {
      // Each thread has its own client and its own list of times, so the readers share nothing on
      // this side while they measure.
      RawClient client(server.port());
      std::vector<double> mine;
      for (int i = 0; i < 50; ++i) {
        ::remote::TestSuite request;
        // Threads with an even number read suites 0 to 49 and those with an odd number 50 to 99.
        // Thread 3 starts at 150 % 100 = 50. Each suite is thus read by 16 threads.
        request.set_name(SuiteName((t * 50 + i) % 100));
        grpc::ByteBuffer reply;
        auto begin = Clock::now();
        client.Call(store, "GetTestSuite", request, &reply);
        mine.push_back(MillisSince(begin));
      }
      // Taken once per thread, after its last read, so waiting for the lock can't show up in the
      // latencies.
      std::lock_guard<std::mutex> lock(mutex);
      all.insert(all.end(), mine.begin(), mine.end());
    });
  }
  for (auto& t : threads) t.join();
  // Wall time from before the first thread starts to after the last one ends, so it includes
  // setting up the clients. 1,600 calls in 4 seconds print as 400 calls/s.
  double seconds = MillisSince(start) / 1000.0;
  Percentiles f(all);
  std::printf(
      "32 readers x 50 GetTestSuite on one unchanged store (100 suites): p50 %.1f ms, "
      "p99 %.1f ms (p99/p50 %.1f), %.0f calls/s\n",
      f.p50, f.p99, f.p99 / f.p50, static_cast<double>(all.size()) / seconds);
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 7;
  bool remotes_only = false;  // the smart HTTP and ssh rows alone
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--calls" && i + 1 < argc) {
      calls = std::atoi(argv[++i]);
    } else if (arg == "--remotes-only") {
      remotes_only = true;
    } else {
      // Whatever is not a known flag counts as a store size. It has to be a positive number, since
      // atoi turns other text into 0.
      sizes.push_back(std::atoi(argv[i]));
    }
  }
  if (sizes.empty()) sizes = {100, 1000, 5000};
  auto models = Models();
  std::printf("model suites: %zu, %d calls of each kind per size\n", models.size(), calls);
  if (!remotes_only) {
    // Each size gets a new remote and server, so memory figures and cached state don't carry over
    // from one size to the next.
    for (int size : sizes) MeasureSize(models, size, calls);
  }
  MeasureDelayedHttp(models, calls, false);
  MeasureDelayedHttp(models, calls, true);
  MeasureDelayedSsh(models, calls);
  // This run uses a local remote, so --remotes-only leaves it out along with the sizes.
  if (!remotes_only) MeasureConcurrentReaders(models);
  return 0;
}
