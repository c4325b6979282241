// The serving frame every extension process shares: settings, listening,
// serving the Loader service, and stopping on signals.
#ifndef VTR_EXTENSION_EXTENSION_H_
#define VTR_EXTENSION_EXTENSION_H_

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace grpc {
class Service;
}

namespace vtr::extension {

// Settings of an extension process.
struct Extension {
  int Port = 0;        // TCP port to listen on (flag --port)
  std::string Host;    // address to listen on (flag --host); empty means every interface
  std::string Socket;  // Unix socket path (flag --socket); empty means TCP
  std::string kind;    // "store"
  std::string name;    // "git"
  int port = 0;        // the default of Port
  // Bytes gRPC may hold at once for the calls in flight (its resource
  // quota: what it reads and writes on every connection); 0: no limit.
  size_t transport_memory = 0;

  // "vtr-KIND-NAME", for this process "vtr-store-git".
  std::string GetFullName() const;

  // ("unix", Socket) when a socket path is set, else ("tcp", ":PORT"), or
  // ("tcp", "HOST:PORT") with a host ("[HOST]:PORT" for an IPv6 address).
  std::pair<std::string, std::string> GetListenAddress() const;
};

// The largest request the server accepts.
inline constexpr int kMaxRequestBytes = 64 << 20;

// The memory the server lets calls in flight spend: VTR_MEMORY_MB MiB, or
// kDefaultMemoryMiB when unset (a bad value is logged and the default
// used; 0 means no limit). Half of it bounds gRPC's own buffers
// (Extension::transport_memory), the other half the work of the calls.
inline constexpr size_t kDefaultMemoryMiB = 1024;
size_t MemoryBudgetFromEnvironment();

// Gives memory that is free again back to the system (a no-op without the
// sampling allocator). At most once a second; cheap to call often.
void ReleaseFreeMemory();

// The version the build was made from (see version/version.h): what
// VTR_VERSION set at configure time, else `git describe` of the source
// tree, else "unknown".
std::string BuildVersion();

// Something the stop watcher can stop.
class StopAble {
 public:
  virtual ~StopAble() = default;
  virtual void Stop() = 0;
};

// Listens as `extension` says, serves `loader` as remote.Loader, writes the
// banner "FULLNAME@VERSION is running at ADDRESS" to `out`, and blocks until a
// stop signal stops the server. Answers the listen failure, or success after
// a clean stop.
//
// REQUIRES: `loader` is the only service; it outlives the call.
Status CreateRunner(const Extension& extension, grpc::Service* loader, std::ostream& out);

// Starts a thread that waits for SIGINT, SIGTERM, SIGHUP or SIGQUIT, then
// runs `callback` (if any) and stops each server in order, logging
// "Stopping the server..." before each. Acts once; later signals have no
// effect. Returns at once.
//
// REQUIRES: the four signals are blocked in every thread of the process
// (BlockStopSignals) so that only the watcher receives them.
void RegisterStopSignal(std::function<void()> callback, std::vector<StopAble*> servers);

// Blocks the four stop signals in the calling thread; threads created later
// inherit the mask. Call before any thread starts.
void BlockStopSignals();

// The named runtime profile ("heap", "allocs", "goroutine", "threadcreate";
// see pprof.h) in the gzip-compressed protocol-buffer profile format, or
// empty data when no profile has that name. Never fails; thread-safe.
std::string LoadPProf(const std::string& name);

}  // namespace vtr::extension

#endif  // VTR_EXTENSION_EXTENSION_H_
