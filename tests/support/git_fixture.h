// Real git repositories for tests: a bare remote reached as a file:// URL,
// seeded and inspected with the git program.
#ifndef VTR_TESTS_SUPPORT_GIT_FIXTURE_H_
#define VTR_TESTS_SUPPORT_GIT_FIXTURE_H_

#include <map>
#include <string>
#include <vector>

#include "support/process.h"

namespace vtr::testing_support {

class BareRepo {
 public:
  // An empty bare repository whose HEAD names `branch`.
  explicit BareRepo(const std::string& branch = "master");

  const std::string& path() const { return path_; }
  std::string url() const { return "file://" + path_; }
  const std::string& branch() const { return branch_; }

  // Commits `files` (path to content; an empty content with `remove` deletes)
  // on the branch as someone else would, and pushes. Answers the commit.
  std::string Commit(const std::map<std::string, std::string>& files,
                     const std::string& message = "seed",
                     const std::vector<std::string>& remove = {});

  // The content of `path` at the branch tip, or "" when absent.
  std::string Show(const std::string& path) const;
  // Paths at the branch tip.
  std::vector<std::string> Files() const;
  // Number of commits on the branch (0 when unborn).
  int CommitCount() const;
  // `git log -1 --format=FORMAT` of the branch tip.
  std::string LastCommit(const std::string& format) const;

  // Installs a hook script (for example "pre-receive").
  void InstallHook(const std::string& name, const std::string& script);

 private:
  TempDir dir_;
  TempDir work_;
  std::string path_;
  std::string branch_;
  bool cloned_ = false;
};

// Runs git with `args` in `dir`; throws when it fails. Answers stdout.
std::string Git(const std::string& dir, const std::vector<std::string>& args);

}  // namespace vtr::testing_support

#endif  // VTR_TESTS_SUPPORT_GIT_FIXTURE_H_
