// What a process does once before its first gRPC client connection.
#ifndef VTR_RUNNER_FIRST_CONNECT_H_
#define VTR_RUNNER_FIRST_CONNECT_H_

namespace vtr::runner {

// gRPC (1.51) tells whether connect() is under way by reading errno after
// it has registered the socket, which takes a lock. The first contended
// absl::Mutex of the process measures the CPU's frequency, reading
// /sys/devices/system/cpu/cpu0/tsc_freq_khz (missing on most virtual
// machines); when that happens there, its ENOENT fails the connection with
// "No such file or directory". Call this before making a channel: the
// frequency is measured once and nothing touches errno there any more.
// Thread-safe; cheap after the first call.
void PrepareFirstConnect();

}  // namespace vtr::runner

#endif  // VTR_RUNNER_FIRST_CONNECT_H_
