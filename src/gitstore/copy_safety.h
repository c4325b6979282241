// Checks that keep a working copy the server's own.
//
// Working copies live in a temporary directory other local users can write
// to. A copy someone else created, or one reached through a symbolic link,
// would make git run with that user's configuration (filter drivers, an
// upload program, an ssh command), or put suite files outside the
// temporary directory. So every directory from the temporary directory
// down to a working copy must be a real directory of this process's
// effective user that nobody else can write to, and a working copy never
// lies inside another one.
#ifndef VTR_GITSTORE_COPY_SAFETY_H_
#define VTR_GITSTORE_COPY_SAFETY_H_

#include <string>

#include "base/error.h"

namespace vtr::gitstore {

// Checks the way from `root` (the temporary directory) down to the working
// copy `dir` below it: `root` must be a directory that others cannot
// rename entries of (owned by this user or root, and sticky when others
// can write to it); every existing directory below it, `dir` included,
// must pass CheckOwnedDirectory and none above `dir` may be a working
// copy. Missing directories above `dir` are created with mode 0700.
// Answers whether `dir` exists. `store` names the store in messages.
Result<bool> PrepareCopyPath(const std::string& root, const std::string& dir,
                             const std::string& store);

// Refuses `path` (described as `what` in the message) unless it is a
// directory, not a symbolic link, owned by this process's effective user
// and not writable by group or others. Messages say what to remove.
Status CheckOwnedDirectory(const std::string& path, const std::string& what);

// Checks an opened working copy: the directory `fd` (opened at `dir`), its
// .git directory and its configuration must be this user's own and private.
// A missing .git is not checked here (the caller reports it).
Status CheckOwnedCopy(int fd, const std::string& dir);

}  // namespace vtr::gitstore

#endif  // VTR_GITSTORE_COPY_SAFETY_H_
