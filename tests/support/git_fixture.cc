/*
 * Runs the git program to build a bare remote for tests, push commits to it and look inside.
 * Commit() works in a clone that it makes on first use and moves to the remote's tip on each call,
 * so commits pushed by others are kept. The reading methods ask the bare repository directly and
 * so see only what was pushed. Git() throws when git fails, while Show() and CommitCount() turn a
 * failure into an empty answer or 0.
 */
#include "support/git_fixture.h"

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

namespace vtr::testing_support {
namespace {

// The last two entries keep the machine's system-wide git settings out and make git fail instead
// of waiting for a password.
const std::map<std::string, std::string> kIdentity = {
    {"GIT_AUTHOR_NAME", "Someone Else"},    {"GIT_AUTHOR_EMAIL", "else@example.com"},
    {"GIT_COMMITTER_NAME", "Someone Else"}, {"GIT_COMMITTER_EMAIL", "else@example.com"},
    {"GIT_CONFIG_NOSYSTEM", "1"},           {"GIT_TERMINAL_PROMPT", "0"},
};

}  // namespace

std::string Git(const std::string& dir, const std::vector<std::string>& args) {
  // Signing is turned off so that a user's own settings cannot make a commit ask for a key.
  std::vector<std::string> argv = {"git", "-C", dir, "-c", "commit.gpgSign=false"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out, err;
  int rc = RunCommand(argv, &out, &err, kIdentity);
  if (rc != 0) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    throw std::runtime_error("git " + joined + "failed: " + err);
  }
  return out;
}

// path_ is built from dir_, so dir_ has to stay declared before it. Git runs in the parent
// directory because init is what creates path_.
BareRepo::BareRepo(const std::string& branch)
    : path_(dir_.path() + "/remote.git"), branch_(branch) {
  Git(dir_.path(), {"init", "-q", "--bare", "-b", branch, path_});
}

std::string BareRepo::Commit(const std::map<std::string, std::string>& files,
                             const std::string& message, const std::vector<std::string>& remove) {
  std::string wc = work_.path() + "/wc";
  if (!cloned_) {
    Git(work_.path(), {"clone", "-q", url(), wc});
    cloned_ = true;
  }
  Git(wc, {"fetch", "-q", "origin"});
  // With commits on the remote, -B moves the local branch to the fetched tip. Without, there is no
  // origin branch to start from, and --orphan begins one with no parent.
  if (CommitCount() > 0) {
    Git(wc, {"checkout", "-q", "-B", branch_, "origin/" + branch_});
  } else {
    Git(wc, {"checkout", "-q", "--orphan", branch_});
  }
  for (const auto& [path, content] : files) {
    std::filesystem::create_directories(std::filesystem::path(wc + "/" + path).parent_path());
    WriteFile(wc + "/" + path, content);
  }
  // git rm fails for a path that is not tracked, and Git() then throws.
  for (const auto& path : remove) Git(wc, {"rm", "-q", "--", path});
  Git(wc, {"add", "-A"});
  // --allow-empty yields a new commit even when the files are unchanged.
  Git(wc, {"commit", "-q", "--allow-empty", "-m", message});
  // The full ref name lets the first push create the branch.
  Git(wc, {"push", "-q", "origin", "HEAD:refs/heads/" + branch_});
  std::string sha = Git(wc, {"rev-parse", "HEAD"});
  return sha.substr(0, sha.find('\n'));
}

// Calls RunCommand() directly, as a missing path or an unborn branch is an answer here and not an
// error.
std::string BareRepo::Show(const std::string& path) const {
  std::string out, err;
  int rc = RunCommand({"git", "-C", path_, "show", branch_ + ":" + path}, &out, &err);
  return rc == 0 ? out : "";
}

std::vector<std::string> BareRepo::Files() const {
  std::vector<std::string> files;
  // ls-tree fails on an unborn branch, which would make Git() throw.
  if (CommitCount() == 0) return files;
  std::string out = Git(path_, {"ls-tree", "-r", "--name-only", branch_});
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    if (end > start) files.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return files;
}

int BareRepo::CommitCount() const {
  std::string out, err;
  int rc = RunCommand({"git", "-C", path_, "rev-list", "--count", branch_}, &out, &err);
  // rev-list fails on an unborn branch, hence 0; stoi stops at the line break, so "3\n" gives 3.
  return rc == 0 ? std::stoi(out) : 0;
}

std::string BareRepo::LastCommit(const std::string& format) const {
  return Git(path_, {"log", "-1", "--format=" + format, branch_});
}

// Git skips hooks that are not executable, so the mode has to be set after writing.
void BareRepo::InstallHook(const std::string& name, const std::string& script) {
  std::string hook = path_ + "/hooks/" + name;
  WriteFile(hook, script);
  ::chmod(hook.c_str(), 0755);
}

}  // namespace vtr::testing_support
