// The seam under every git command the store runs: the git program itself
// in the server, a scripted stand-in in unit tests (which may hand most
// commands on to the real program and answer a few itself).
#ifndef VTR_GIT_PROGRAM_H_
#define VTR_GIT_PROGRAM_H_

#include <string>
#include <vector>

#include "base/error.h"
#include "git/command.h"

namespace vtr::git {

class Program {
 public:
  virtual ~Program() = default;
  // Runs git with `args` as RunGit does (command.h).
  virtual Result<CommandResult> Run(const std::vector<std::string>& args,
                                    const CommandOptions& options) = 0;
};

// The git program on PATH. Thread-safe; lives as long as the process.
Program& SystemGit();

}  // namespace vtr::git

#endif  // VTR_GIT_PROGRAM_H_
