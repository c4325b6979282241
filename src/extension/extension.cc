/*
 * Serves one gRPC service until a stop signal arrives. CreateRunner blocks the stop signals before
 * the server starts, because new threads inherit the mask and a signal delivered to an unblocked
 * thread would end the process instead of reaching sigwait. It then checks the address, starts the
 * server, prints the banner and waits. A detached watcher thread takes the signal, removes the
 * socket file and shuts the server down, which lets the wait return. Separate helpers read the
 * memory budget and return free allocator memory to the system.
 */
#include "extension/extension.h"

#include <grpcpp/grpcpp.h>
#include <grpcpp/server_builder.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#ifdef VTR_WITH_TCMALLOC
#include <gperftools/malloc_extension.h>
#endif

#include "extension/listen_check.h"
#include "util/format.h"
#include "util/log.h"
#include "version/version.h"

namespace vtr::extension {
namespace {

class GrpcServerStopper : public StopAble {
 public:
  explicit GrpcServerStopper(grpc::Server* server) : server_(server) {}
  // The immediate stop: calls in progress are cancelled, not awaited.
  void Stop() override { server_->Shutdown(std::chrono::system_clock::now()); }

 private:
  grpc::Server* server_;
};

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, sig);
  return set;
}

}  // namespace

std::string Extension::GetFullName() const { return util::Sprintf("vtr-%s-%s", kind, name); }

std::pair<std::string, std::string> Extension::GetListenAddress() const {
  if (!Socket.empty()) return {"unix", Socket};
  if (Host.empty()) return {"tcp", util::Sprintf(":%d", Port)};
  // A colon in the host marks an IPv6 address: "::1" with port 8080 gives "[::1]:8080", as without
  // brackets the port would read as part of the address.
  if (Host.find(':') != std::string::npos) return {"tcp", util::Sprintf("[%s]:%d", Host, Port)};
  return {"tcp", util::Sprintf("%s:%d", Host, Port)};
}

std::string BuildVersion() { return version::BuildVersion(); }

size_t MemoryBudgetFromEnvironment() {
  const char* text = std::getenv("VTR_MEMORY_MB");
  if (text && *text) {
    char* end = nullptr;
    unsigned long long mib = std::strtoull(text, &end, 10);
    // The whole text must be a number: "512MB" stops at the M and falls back to the default.
    // strtoull accepts a minus sign and wraps the value, hence the separate test. "512" gives 512
    // << 20 = 536870912 bytes.
    if (end && *end == '\0' && text[0] != '-') return static_cast<size_t>(mib) << 20;
    util::Logf("Failed to parse VTR_MEMORY_MB '%s'; using %d MiB", text,
               static_cast<int>(kDefaultMemoryMiB));
  }
  return kDefaultMemoryMiB << 20;
}

void ReleaseFreeMemory() {
#ifdef VTR_WITH_TCMALLOC
  static std::atomic<int64_t> last{0};
  const int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
  int64_t seen = last.load();
  if (now - seen < std::chrono::nanoseconds(std::chrono::seconds(1)).count()) return;
  // When several threads read the same old time, one swaps in its own and goes on; the others fail
  // the exchange and return.
  if (!last.compare_exchange_strong(seen, now)) return;
  MallocExtension::instance()->ReleaseFreeMemory();
#endif
}

void BlockStopSignals() {
  sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void RegisterStopSignal(std::function<void()> callback, std::vector<StopAble*> servers) {
  BlockStopSignals();
  // The thread is detached and keeps raw pointers, so the servers must stay alive until it has
  // stopped them.
  std::thread([callback = std::move(callback), servers = std::move(servers)] {
    sigset_t set = StopSignals();
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    // Runs before the servers stop: once Stop lets CreateRunner return, the process may exit
    // before this thread gets any further, leaving the socket file behind.
    if (callback) callback();
    for (StopAble* server : servers) {
      util::LogLine("Stopping the server...");
      server->Stop();
    }
  }).detach();
}

Status CreateRunner(const Extension& extension, grpc::Service* loader, std::ostream& out) {
  BlockStopSignals();
  auto [network, address] = extension.GetListenAddress();
  // Checked ahead of gRPC because this gives a specific error, while BuildAndStart reports failure
  // just as a null pointer.
  Status listenable = CheckListen(network, address);
  if (!listenable.ok()) return listenable;

  std::string target = network == "unix"        ? "unix:" + address
                       : extension.Host.empty() ? "0.0.0.0" + address
                                                : address;
  grpc::ServerBuilder builder;
  // Another process on the same port must make us fail, not share the port.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  builder.AddListeningPort(target, grpc::InsecureServerCredentials());
  // A suite update may carry thousands of cases: far beyond gRPC's 4 MiB.
  builder.SetMaxReceiveMessageSize(kMaxRequestBytes);
  // What the transport holds for calls in flight is bounded: beyond it
  // gRPC reads less and, at worst, answers calls RESOURCE_EXHAUSTED.
  if (extension.transport_memory > 0) {
    grpc::ResourceQuota quota("vtr-store-git");
    quota.Resize(extension.transport_memory);
    builder.SetResourceQuota(quota);
  }
  builder.RegisterService(loader);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) {
    return Error(util::Sprintf("listen %s %s: bind: address already in use", network, address));
  }

  std::string version = BuildVersion();
  out << util::Sprintf("%s@%s is running at %s\n", extension.GetFullName(),
                       version.empty() ? "unknown" : version, address)
      << std::flush;

  auto stopper = std::make_unique<GrpcServerStopper>(server.get());
  // Copied so that the callback, which runs on the watcher thread, does not refer to `extension`.
  std::string socket = extension.Socket;
  RegisterStopSignal(
      [socket] {
        if (!socket.empty()) ::unlink(socket.c_str());
      },
      {stopper.get()});
  server->Wait();
  // The stopper stays alive: the watcher thread may still hold it.
  stopper.release();
  // Left undeleted because the stopper points at it, and the watcher may still be inside Shutdown
  // when Wait returns.
  server.release();
  return Ok();
}

}  // namespace vtr::extension
