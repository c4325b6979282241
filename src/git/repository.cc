/*
 * Runs the git program on one working copy and turns its exit codes and output into results.
 * Commands on an open repository go through Run, which pins the directory and puts the fixed
 * settings in front. Local wraps Run where success is the whole answer, and Transfer wraps it
 * where origin is contacted, working out first which address the credentials belong to.
 * RunTransfer, which Clone uses too, may run a command twice, so what it is given must stand
 * repeating. The origin URL and the addresses derived from it are cached in the object, even by
 * const methods.
 */
#include "git/repository.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "git/credentials.h"
#include "git/http_refs.h"
#include "util/format.h"
#include "util/log.h"

namespace vtr::git {
namespace {

// Cuts blanks at the end only: "main\r\n" becomes "main", while leading blanks stay. Text made of
// nothing but blanks becomes empty.
std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

// stat follows symbolic links, so a link with no target counts as absent, as does a path that
// cannot be examined.
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Gives the first line without its newline. A file that is missing or cannot be read gives an
// empty string, which makes CurrentBranch turn to git.
std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}

// git takes -c options only before the subcommand, so the fixed settings go first: {"status"}
// becomes {"-c", "commit.gpgSign=false", ..., "status"}.
std::vector<std::string> WithConfig(std::vector<std::string> args) {
  std::vector<std::string> out = FixedConfig();
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

}  // namespace

// A -c option outranks the configuration files and the GIT_CONFIG_* environment entries, so
// neither a repository nor a user can change these. protocol.allow is the default for transports
// without an entry of their own; each transport to be permitted therefore needs its line here.
// With gc and maintenance off, no command leaves a background process working in the directory.
std::vector<std::string> FixedConfig() {
  return {"-c", "commit.gpgSign=false", "-c", "tag.gpgSign=false", "-c", "core.autocrlf=false",
          "-c", "core.eol=lf", "-c", "core.safecrlf=false", "-c", "core.hooksPath=/dev/null", "-c",
          "core.symlinks=false", "-c", "core.fsmonitor=false", "-c", "gc.auto=0", "-c",
          "maintenance.auto=false", "-c", "advice.detachedHead=false", "-c",
          "init.defaultBranch=master", "-c", "pull.rebase=false", "-c",
          "credential.interactive=false",
          // No program named by a repository for the transfer itself, and no
          // submodule work (a .gitmodules may name commands to run).
          "-c", "remote.origin.uploadpack=git-upload-pack", "-c",
          "remote.origin.receivepack=git-receive-pack", "-c", "submodule.recurse=false", "-c",
          "fetch.recurseSubmodules=false", "-c", "push.recurseSubmodules=no",
          // Only the transports a store is reached by.
          "-c", "protocol.allow=never", "-c", "protocol.file.allow=always", "-c",
          "protocol.git.allow=always", "-c", "protocol.http.allow=always", "-c",
          "protocol.https.allow=always", "-c", "protocol.ssh.allow=always"};
}

bool IsHttpURL(const std::string& url) {
  return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

// Settings found for the address become numbered environment entries, so credentials do not show
// up among the command's arguments. Two pairs give GIT_CONFIG_COUNT=2 with KEY_0, VALUE_0, KEY_1
// and VALUE_1. The count and the numbering must agree, since git fails when a counted entry is
// missing.
Result<std::map<std::string, std::string>> TransferEnvironment(const std::string& address,
                                                               const TransferSettings& settings,
                                                               CredentialDelivery delivery) {
  Result<GitCredentials> credentials =
      CredentialsFor(address, {settings.username, settings.password}, delivery);
  if (!credentials.ok()) return credentials.error();
  // Only the env member is moved out; config is a member of its own and stays usable through the
  // reference taken next.
  std::map<std::string, std::string> env = std::move(credentials->env);
  std::vector<std::pair<std::string, std::string>>& config = credentials->config;
  if (settings.insecure) config.emplace_back("http.sslVerify", "false");
  if (config.empty()) return env;
  env["GIT_CONFIG_COUNT"] = std::to_string(config.size());
  for (size_t i = 0; i < config.size(); ++i) {
    env["GIT_CONFIG_KEY_" + std::to_string(i)] = config[i].first;
    env["GIT_CONFIG_VALUE_" + std::to_string(i)] = config[i].second;
  }
  return env;
}

Result<Repository> Repository::Open(const std::string& dir, Program& program) {
  // The presence of .git is all that is tested here; a damaged repository still opens and shows
  // its trouble at the first command.
  if (Exists(dir + "/.git")) return Repository(dir, program);
  // A bare repository opens, but has no worktree to serve files from.
  if (Exists(dir + "/HEAD") && Exists(dir + "/objects") && Exists(dir + "/refs")) {
    return Error("worktree not available in a bare repository");
  }
  return Error("repository does not exist");
}

namespace {

// One of the two is enough, so a password with an empty user name counts as credentials.
bool HasCredentials(const TransferSettings& settings) {
  return !settings.username.empty() || !settings.password.empty();
}

// Runs a transfer to `address` (the URL after rewrites) with `run_git`:
// with the credentials up front, and once more through git's credential
// protocol when the remote redirected (`before_retry` runs in between).
// A failure's standard error says what was sent where when authentication
// failed.
Result<CommandResult> RunTransfer(
    const std::string& address, const TransferSettings& settings,
    const std::function<Result<CommandResult>(const CommandOptions&)>& run_git,
    const std::function<void()>& before_retry = [] {}) {
  const Credentials credentials{settings.username, settings.password};
  // A Result needs some value to start with. No caller sees this one: the first round either
  // returns early or overwrites it.
  Result<CommandResult> run = Error("no transfer");
  // Two rounds at most. Options are built afresh in each, because the environment depends on the
  // delivery, and so the second round gets the full timeout again.
  for (CredentialDelivery delivery :
       {CredentialDelivery::kUpFront, CredentialDelivery::kOnRequest}) {
    auto env = TransferEnvironment(address, settings, delivery);
    if (!env.ok()) return env.error();
    CommandOptions options;
    options.env = std::move(*env);
    options.progress = settings.progress;
    options.cancelled = settings.cancelled;
    options.timeout = settings.timeout;
    run = run_git(options);
    // Success needs no second round, and a run that could not start, timed out or was cancelled
    // must not be repeated or explained as an authentication failure.
    if (!run.ok() || run->exit_code == 0 || run->timed_out || run->cancelled) return run;
    // A retry makes sense only if credentials exist, the address has an origin to tie them to, and
    // git's words show that it stopped at a redirect. Any other failure would just happen again.
    if (delivery == CredentialDelivery::kOnRequest || !credentials.given() ||
        !CredentialScope::Of(address) || !StoppedAtRedirect(run->err)) {
      break;
    }
    util::Logln("remote", MaskUserInfo(address), "redirects: asking again, with credentials for",
                CredentialScope::Of(address)->origin(), "alone");  // checked above
    before_retry();
  }
  // The note is added to the error text of the same result, so the caller gets it together with
  // git's own words; the exit code stays as it was.
  std::string note = ExplainAuthenticationFailure(run->err, address, credentials);
  if (!note.empty()) run->err += "\n" + note + "\n";
  return run;
}

}  // namespace

// Lets git apply its own rewrite rules: ls-remote --get-url prints the resulting URL and ends
// without contacting the remote. A URL that no rule matches comes back unchanged. The "--" keeps a
// URL that begins with a dash from being read as an option.
Result<std::string> RewrittenURL(const std::string& url, Program& program) {
  // Outside any repository: only the user's own configuration applies.
  CommandOptions options;
  options.working_dir = "/";
  Result<CommandResult> run =
      program.Run(WithConfig({"ls-remote", "--get-url", "--", url}), options);
  if (!run.ok()) return run.error();
  if (run->exit_code != 0) return Error(FailureText(*run));
  return Trim(run->out);
}

Result<Repository> Repository::Clone(const std::string& url, const std::string& dir,
                                     const TransferSettings& settings, int lock_fd,
                                     Program& program) {
  // Must be asked before git runs: afterwards a directory made by git could not be told from one
  // that was there already.
  bool existed = Exists(dir);
  std::string address = url;
  // The address matters for deciding where credentials may go, so without any the additional git
  // process is saved.
  if (HasCredentials(settings) && IsHttpURL(url)) {
    Result<std::string> rewritten = RewrittenURL(url, program);
    if (!rewritten.ok()) return rewritten.error();
    address = *rewritten;
  }
  // git gets the URL as the caller gave it, not the rewritten address, because it applies the
  // rewrite rules itself and could otherwise apply them twice.
  std::vector<std::string> args = WithConfig({"clone", "--depth", "1", "--progress", "--no-tags",
                                              "--no-recurse-submodules", "--", url, dir});
  // Also runs between the two rounds of RunTransfer, since git refuses to clone into a directory
  // that is not empty. An error of the removal is dropped so that it does not hide the failure of
  // the clone.
  auto remove_clone = [&] {
    // git removes what it created, but not after being killed.
    std::error_code ec;
    if (!existed) std::filesystem::remove_all(dir, ec);
  };
  Result<CommandResult> run = RunTransfer(
      address, settings,
      [&](CommandOptions options) {
        // There is no Repository yet whose Run would pass the lock on, so the descriptor is handed
        // to the child here.
        options.inherit_fd = lock_fd;
        return program.Run(args, options);
      },
      remove_clone);
  if (!run.ok()) return run.error();
  if (run->exit_code != 0) {
    remove_clone();
    return Error(FailureText(*run));
  }
  Repository repo(dir, program);
  repo.set_lock_fd(lock_fd);
  // With the URL known, RemoteURL need not start a git process for this object.
  repo.origin_url_ = url;
  repo.addressed_url_ = url;
  repo.fetch_address_ = address;
  return repo;
}

// Works on a copy of the options. Environment entries of the caller, such as the author's name
// from Commit or credentials from RunTransfer, are kept, while the directory, GIT_DIR,
// GIT_WORK_TREE and the lock descriptor are set last and replace whatever the caller put there.
Result<CommandResult> Repository::Run(const std::vector<std::string>& args,
                                      const CommandOptions& options) const {
  CommandOptions with_repo = options;
  with_repo.working_dir = dir_;
  with_repo.env["GIT_DIR"] = dir_ + "/.git";
  with_repo.env["GIT_WORK_TREE"] = dir_;
  with_repo.inherit_fd = lock_fd_;
  return program_->Run(WithConfig(args), with_repo);
}

// Both cached addresses belong to addressed_url_. When the origin URL has changed since, both are
// dropped, even though just one is asked for now, or the other would later pass for an address of
// the new URL. If git then fails, the cache stays empty and the next call asks again.
Result<std::string> Repository::Address(Direction direction) const {
  Result<std::string> url = RemoteURL();
  if (!url.ok()) return url.error();
  // A reference to the member itself, so that the resets below clear it and the assignments
  // further down fill the cache.
  std::optional<std::string>& known =
      direction == Direction::kPush ? push_address_ : fetch_address_;
  if (known && addressed_url_ == *url) return *known;
  if (addressed_url_ != *url) {
    fetch_address_.reset();
    push_address_.reset();
    addressed_url_ = *url;
  }
  if (direction == Direction::kFetch) {
    Result<std::string> rewritten = RewrittenURL(*url, *program_);
    if (!rewritten.ok()) return rewritten.error();
    known = *rewritten;
  } else {
    // pushInsteadOf rewrites apply to pushes, insteadOf ones otherwise.
    Result<CommandResult> run = Run({"remote", "get-url", "--push", "origin"});
    if (!run.ok()) return run.error();
    if (run->exit_code != 0) return Error(FailureText(*run));
    known = Trim(run->out);
  }
  return *known;
}

// The address serves to place the credentials; the command itself names origin, and git finds the
// URL on its own. Without credentials the address stays empty and no process is spent on finding
// it.
Result<CommandResult> Repository::Transfer(const std::vector<std::string>& args,
                                           const TransferSettings& settings,
                                           Direction direction) const {
  std::string address;
  if (HasCredentials(settings)) {
    Result<std::string> url = RemoteURL();
    if (!url.ok()) return url.error();
    address = *url;
    if (IsHttpURL(*url)) {
      Result<std::string> reached = Address(direction);
      if (!reached.ok()) return reached.error();
      address = *reached;
    }
  }
  return RunTransfer(address, settings,
                     [&](const CommandOptions& options) { return Run(args, options); });
}

// For commands whose output does not matter: a nonzero exit becomes an Error with git's
// explanation.
Status Repository::Local(const std::vector<std::string>& args) const {
  Result<CommandResult> run = Run(args);
  if (!run.ok()) return run.error();
  if (run->exit_code != 0) return Error(FailureText(*run));
  return Ok();
}

// "ref: refs/heads/main" gives "main" straight from the file. A detached HEAD holds a commit id
// without the prefix, so git is asked, exits nonzero, and the caller gets an error.
Result<std::string> Repository::CurrentBranch() const {
  // HEAD is almost always a plain symbolic reference; reading it saves a
  // process per call.
  std::string head = ReadSmallFile(dir_ + "/.git/HEAD");
  constexpr std::string_view kPrefix = "ref: refs/heads/";
  if (head.rfind(kPrefix, 0) == 0) {
    std::string branch = Trim(head.substr(kPrefix.size()));
    // A branch name cannot hold blanks, so a line with one is not trusted and git decides instead.
    if (!branch.empty() && branch.find_first_of(" \t\n") == std::string::npos) return branch;
  }
  Result<CommandResult> run = Run({"symbolic-ref", "--short", "-q", "HEAD"});
  if (!run.ok()) return run.error();
  if (run->exit_code != 0) return Error("HEAD does not name a branch");
  return Trim(run->out);
}

// The ^{commit} suffix follows an annotated tag to its commit and refuses names of trees or files.
// With -q a name that leads nowhere is a silent nonzero exit, which becomes "none", as for HEAD on
// a branch without commits.
Result<std::optional<std::string>> Repository::ResolveCommit(const std::string& ref) const {
  Result<CommandResult> run = Run({"rev-parse", "-q", "--verify", ref + "^{commit}"});
  if (!run.ok()) return run.error();
  if (run->exit_code != 0) return std::optional<std::string>();
  return std::optional<std::string>(Trim(run->out));
}

// A ref that does not exist yields no line and no failure, so its tip simply stays unset.
Result<Repository::BranchTips> Repository::Tips(const std::string& branch) const {
  std::string local = "refs/heads/" + branch;
  std::string remote = "refs/remotes/origin/" + branch;
  Result<CommandResult> run =
      Run({"for-each-ref", "--format=%(objectname) %(refname)", "--", local, remote});
  if (!run.ok()) return run.error();
  if (run->exit_code != 0) return Error(FailureText(*run));
  BranchTips tips;
  for (size_t start = 0; start < run->out.size();) {
    size_t end = run->out.find('\n', start);
    // The last line may lack its newline; it then runs to the end of the output, and start moves
    // past the end, which stops the loop.
    if (end == std::string::npos) end = run->out.size();
    std::string line = run->out.substr(start, end - start);
    size_t blank = line.find(' ');
    if (blank != std::string::npos) {
      std::string name = line.substr(blank + 1);
      // Names are compared in full because a pattern also matches whole path prefixes: asking for
      // refs/heads/a lists refs/heads/a/b when only that one exists.
      if (name == local) tips.local = line.substr(0, blank);
      if (name == remote) tips.remote = line.substr(0, blank);
    }
    start = end + 1;
  }
  return tips;
}

// A URL read from the configuration is not remembered here. Until Clone, KnowOrigin or
// SetRemoteURL has set origin_url_, each call runs git.
Result<std::string> Repository::RemoteURL() const {
  if (origin_url_) return *origin_url_;
  Result<CommandResult> run = Run({"config", "--get", "remote.origin.url"});
  if (!run.ok()) return run.error();
  return Trim(run->out);
}

// The remembered URL changes only once git has stored the new one, so the two stay in step. The
// cached addresses need no reset here: Address notices the different URL by itself.
Status Repository::SetRemoteURL(const std::string& url) {
  Status set = Local({"remote", "set-url", "origin", "--", url});
  if (set.ok()) origin_url_ = url;
  return set;
}

namespace {

// A failed fetch whose words show git's trouble with the local repository
// itself (its objects, its index, its files), as opposed to the remote's, is
// kLocalDamage: a copy that a fresh clone would mend.
Error FetchFailure(const Error& failure) {
  // A failure that already has a kind, such as a cancellation, keeps it; only unclassified ones
  // are judged by their words.
  if (failure.kind() != ErrorKind::kUnknown) return failure;
  // Plain, case-sensitive searches in git's English messages: "fatal: bad object HEAD" becomes
  // kLocalDamage, while "Could not resolve host" matches nothing and is returned as it came.
  for (const char* sign :
       {"Unable to create", "unable to read", "corrupt", "bad object", "loose object", "index file",
        "not a git repository", "unable to write", "packfile", "invalid object", "broken link"}) {
    if (failure.message().find(sign) != std::string::npos) {
      return Error(ErrorKind::kLocalDamage, failure.message());
    }
  }
  return failure;
}

}  // namespace

// The "+" lets the tracking ref move to any commit. With a history of depth 1 the new tip is not
// seen to descend from the old one, so without it git would refuse ordinary updates.
Result<bool> Repository::FetchBranch(const std::string& branch,
                                     const TransferSettings& settings) const {
  Result<CommandResult> run =
      Transfer({"fetch", "--depth", "1", "--progress", "--no-tags", "--no-recurse-submodules",
                "--no-write-fetch-head", "origin",
                "+refs/heads/" + branch + ":refs/remotes/origin/" + branch},
               settings, Direction::kFetch);
  if (!run.ok()) return FetchFailure(run.error());
  if (run->exit_code != 0) {
    // Words from a run that was cut short are no proof that the branch is absent, so such a run is
    // reported as a failure.
    if (!run->timed_out && !run->cancelled &&
        run->err.find("couldn't find remote ref") != std::string::npos) {
      return false;
    }
    return FetchFailure(Error(FailureText(*run)));
  }
  return true;
}

Result<std::optional<std::string>> Repository::RemoteTip(const std::string& branch,
                                                         const TransferSettings& settings) const {
  if (settings.http_refs != nullptr) {
    Result<std::string> url = RemoteURL();
    if (!url.ok()) return url.error();
    auto asked = settings.http_refs->Ask(dir_, *url, branch, settings, *program_);
    // An answer given in process is final, also when it says there is no such branch. Only when
    // Ask gives no answer does git get the question.
    if (asked) return *asked;
  }
  const std::string ref = "refs/heads/" + branch;
  Result<CommandResult> run = Transfer({"ls-remote", "origin", ref}, settings, Direction::kFetch);
  if (!run.ok()) return run.error();
  if (run->exit_code != 0) return Error(FailureText(*run));
  // Patterns match the end of a name: keep the exact one.
  for (size_t start = 0; start < run->out.size();) {
    size_t end = run->out.find('\n', start);
    if (end == std::string::npos) end = run->out.size();
    std::string line = run->out.substr(start, end - start);
    size_t tab = line.find('\t');
    // Lines read "ID, tab, name". A remote that also has refs/x/refs/heads/main lists it for
    // refs/heads/main, and the full comparison skips it.
    if (tab != std::string::npos && line.substr(tab + 1) == ref) {
      return std::optional<std::string>(line.substr(0, tab));
    }
    start = end + 1;
  }
  return std::optional<std::string>();
}

// An empty remote is no failure for ls-remote: it exits with 0 and prints nothing, which gives
// false.
Result<bool> Repository::RemoteHasBranches(const TransferSettings& settings) const {
  Result<CommandResult> run =
      Transfer({"ls-remote", "--heads", "origin"}, settings, Direction::kFetch);
  if (!run.ok()) return run.error();
  if (run->exit_code != 0) return Error(FailureText(*run));
  return !Trim(run->out).empty();
}

// The index is settled before the cleaning, since clean removes what the index does not track.
// After read-tree --empty every file is untracked, so clean empties the worktree. `branch` matters
// only without a commit; otherwise the reset moves whichever branch HEAD names.
Status Repository::ResetTo(const std::optional<std::string>& commit,
                           const std::string& branch) const {
  if (commit) {
    Status reset = Local({"reset", "-q", "--hard", *commit});
    if (!reset.ok()) return reset;
  } else {
    // An unborn branch: nothing is committed, so nothing may stay staged.
    Status unstage = Local({"read-tree", "--empty"});
    if (!unstage.ok()) return unstage;
    Status head = Local({"symbolic-ref", "HEAD", "refs/heads/" + branch});
    if (!head.ok()) return head;
  }
  // Ignored files too: nothing the call wrote may outlive a discarded change.
  return Local({"clean", "-q", "-f", "-f", "-d", "-x"});
}

// Ignored files are not listed by this status call and so do not count as changes;
// UncommittedPaths does report them.
Result<bool> Repository::HasChanges() const {
  // Submodules are never checked out; reading their settings from a
  // remote's .gitmodules could only fail.
  Result<CommandResult> run =
      Run({"status", "--porcelain", "--untracked-files=all", "--ignore-submodules=all"});
  if (!run.ok()) return run.error();
  if (run->exit_code != 0) return Error(FailureText(*run));
  return !run->out.empty();
}

// With -A removed files are staged too. An empty list does not mean "nothing": git add -A without
// paths stages the whole worktree.
Status Repository::AddAll(const std::vector<std::string>& paths) const {
  // Forced: an ignore rule of the repository must not keep a written file
  // out of the commit.
  std::vector<std::string> args = {"add", "-A", "-f", "--"};
  args.insert(args.end(), paths.begin(), paths.end());
  return Local(args);
}

// With -z entries end in a NUL and paths come unquoted, whatever characters they hold.
// --no-renames matters for the parsing: a rename would add a second field, the old path, that has
// no status in front.
Result<std::vector<std::string>> Repository::UncommittedPaths(
    const std::vector<std::string>& paths) const {
  std::vector<std::string> args = {"status",
                                   "--porcelain",
                                   "-z",
                                   "--untracked-files=all",
                                   "--ignored=matching",
                                   "--no-renames",
                                   "--ignore-submodules=all",
                                   "--"};
  args.insert(args.end(), paths.begin(), paths.end());
  Result<CommandResult> run = Run(args);
  if (!run.ok()) return run.error();
  if (run->exit_code != 0) return Error(FailureText(*run));
  std::vector<std::string> left;
  for (size_t start = 0; start < run->out.size();) {
    size_t end = run->out.find('\0', start);
    if (end == std::string::npos) end = run->out.size();
    // Two status letters and a blank come before the path: " M a.txt" is 8 long, and the 5 from
    // offset 3 on are "a.txt".
    if (end - start > 3) left.push_back(run->out.substr(start + 3, end - start - 3));
    start = end + 1;
  }
  return left;
}

// With --quiet the exit code is the answer: 0 for no difference, 1 for some, and anything higher
// for a real failure.
Result<bool> Repository::HasStagedChanges() const {
  Result<CommandResult> run =
      Run({"diff", "--cached", "--quiet", "--no-ext-diff", "--ignore-submodules=all"});
  if (!run.ok()) return run.error();
  if (run->exit_code > 1) return Error(FailureText(*run));
  return run->exit_code == 1;
}

// The identity travels in the environment, which outranks user.name and user.email of any
// configuration. With nothing staged git exits nonzero and this is an Error, so HasStagedChanges
// is the question to ask first.
Status Repository::Commit(const std::string& message, const Identity& author) const {
  CommandOptions options;
  options.env["GIT_AUTHOR_NAME"] = author.name;
  options.env["GIT_AUTHOR_EMAIL"] = author.email;
  options.env["GIT_COMMITTER_NAME"] = author.name;
  options.env["GIT_COMMITTER_EMAIL"] = author.email;
  Result<CommandResult> run =
      Run({"commit", "-q", "--no-verify", "--no-gpg-sign", "--allow-empty-message", "-m", message},
          options);
  if (!run.ok()) return run.error();
  if (run->exit_code != 0) return Error(FailureText(*run));
  return Ok();
}

// Judges refused refs only, the lines starting with "!". "! HEAD:refs/heads/main [rejected] (fetch
// first)" gives true; "[remote rejected] (pre-receive hook declined)" gives false, as pushing
// again would not help.
bool RemoteMoved(const std::string& porcelain) {
  for (size_t start = 0; start < porcelain.size();) {
    size_t end = porcelain.find('\n', start);
    if (end == std::string::npos) end = porcelain.size();
    std::string_view line(porcelain.data() + start, end - start);
    // Advanced before the `continue` below, without which a line that is no refusal would be read
    // forever.
    start = end + 1;
    if (line.rfind("!", 0) != 0) continue;
    // Refused before the upload: the branch has commits we do not have.
    if (line.find("[rejected]") != std::string_view::npos &&
        (line.find("fetch first") != std::string_view::npos ||
         line.find("non-fast-forward") != std::string_view::npos)) {
      return true;
    }
    // Refused after it: another writer moved the branch while ours uploaded.
    // A hook's refusal or a full disk is not such a case.
    if (line.find("[remote rejected]") != std::string_view::npos) {
      for (std::string_view reason : {"failed to update ref", "cannot lock ref", "failed to lock",
                                      "but expected", "incorrect old value", "stale info"}) {
        if (line.find(reason) != std::string_view::npos) return true;
      }
    }
  }
  return false;
}

// Looks at each mention from the match to the end of its line, so a "remote: error:" in front does
// no harm. "Unable to create 'main.lock': File exists" gives true, the same with "Permission
// denied" gives false.
bool RemoteLocked(const std::string& err) {
  for (size_t at = err.find("Unable to create '"); at != std::string::npos;
       at = err.find("Unable to create '", at + 1)) {
    size_t end = err.find('\n', at);
    std::string_view line(err.data() + at, (end == std::string::npos ? err.size() : end) - at);
    if (line.find(".lock': File exists") != std::string_view::npos) return true;
  }
  return false;
}

// The refspec has no "+", so the remote's branch moves only forward. Refusals worth another try
// come back as outcomes, everything else as an Error.
Result<PushOutcome> Repository::Push(const std::string& branch,
                                     const TransferSettings& settings) const {
  Result<std::string> url = RemoteURL();
  if (!url.ok()) return url.error();
  Result<CommandResult> run =
      Transfer({"push", "--progress", "--porcelain", "origin", "HEAD:refs/heads/" + branch},
               settings, Direction::kPush);
  if (!run.ok()) return run.error();
  if (run->exit_code == 0) return PushOutcome::kPushed;
  const std::string& out = run->out;
  // A copy, so that the lines added for the message do not mix with git's own standard error,
  // which RemoteLocked searches below.
  CommandResult explained = *run;
  // --porcelain puts the reason on standard output.
  for (size_t start = 0; start < out.size();) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    if (line.rfind("!", 0) == 0) explained.err += "\n" + line;
    start = end + 1;
  }
  // Tested before RemoteMoved, because a held lock can also show up as "failed to update ref" on
  // standard output and would then be taken for a moved branch.
  if (!run->timed_out && !run->cancelled && RemoteLocked(run->err)) {
    util::Logln("push to", MaskUserInfo(*url),
                "refused, a lock is held on the remote:", FailureText(explained));
    return PushOutcome::kRejectedRemoteLocked;
  }
  if (!run->timed_out && !run->cancelled && RemoteMoved(out)) {
    util::Logln("push to", MaskUserInfo(*url),
                "refused, the branch moved:", FailureText(explained));
    return PushOutcome::kRejectedRemoteMoved;
  }
  return Error(FailureText(explained));
}

}  // namespace vtr::git
