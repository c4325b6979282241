// Git commands end with the process that started them.
//
// Every git command runs as the leader of a process group of its own, so
// that a time limit or a cancellation can kill it with its helpers (remote
// transports, a local receive-pack and its hooks). When this process itself
// dies, by SIGKILL or any other way, those groups would live on unbounded:
// a transfer that hangs would hold its working copy's lock, which a
// restarted server waits for, for ever.
//
// So a small watchdog process, forked on first use, holds one end of a
// socket whose other end only this process has. The kernel closes that end
// when this process ends, however it ends; the watchdog then gives every
// group still registered five seconds to end by itself (a signal can leave
// a lock file behind whatever git does), then SIGTERM, on which git removes
// its lock files, and SIGKILL two seconds later for what still runs, and
// exits. A group is signalled only while a process of it that the watchdog
// holds by a pidfd lives: by then its number may be another group's.
//
// Thread safety: Add and Remove may be called from any thread.
#ifndef VTR_GIT_GROUP_REAPER_H_
#define VTR_GIT_GROUP_REAPER_H_

#include <sys/types.h>

namespace vtr::git {

// Registers the process group `group` (a child's pid when it leads its own
// group) to be killed if this process ends while it runs. Starts the
// watchdog on first use; when that fails, groups are simply not watched.
void WatchGroup(pid_t group);

// Undoes one WatchGroup(group); call it once the group's leader was reaped.
void UnwatchGroup(pid_t group);

}  // namespace vtr::git

#endif  // VTR_GIT_GROUP_REAPER_H_
