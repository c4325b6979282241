#include "git/program.h"

namespace vtr::git {
namespace {

class GitOnPath final : public Program {
 public:
  Result<CommandResult> Run(const std::vector<std::string>& args,
                            const CommandOptions& options) override {
    return RunGit(args, options);
  }
};

}  // namespace

Program& SystemGit() {
  static GitOnPath* git = new GitOnPath();  // never destroyed: used until the end
  return *git;
}

}  // namespace vtr::git
