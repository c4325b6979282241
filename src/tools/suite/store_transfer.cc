// vtr-suite store put-suite | put-case | delete-case | pull: moving suites
// between local files and a store.
//
// Suites travel in the Loader's wire form, as the host tool sends them:
// query values and expected body fields become text (true becomes "true"),
// and fields the protocol does not carry (case id and group, jobs, cookies,
// body files, conditional verifies, a descriptor set) are left behind; put
// says which. Each change the server makes is a commit of its own.
#include <fcntl.h>
#include <google/protobuf/util/message_differencer.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <map>
#include <regex>
#include <set>

#include "remote/converter.h"
#include "runner/suite_run/console_text.h"
#include "testing/file_io.h"
#include "testing/suite_file.h"
#include "tools/suite/store_client.h"
#include "tools/suite/suite_source.h"
#include "util/errno_text.h"
#include "util/format.h"
#include "yaml/node.h"
#include "yaml/text.h"

namespace vtr::suite_tool {
namespace {

// Fields set in `original` that the wire form does not carry, as a list
// such as "before, cookie".
std::string LeftBehind(const suite::TestCase& original) {
  suite::TestCase back = remote::ConvertToNormalTestCase(remote::ConvertToGRPCTestCase(original));
  std::vector<std::string> lost;
  auto check = [&](bool set, bool kept, const char* name) {
    if (set && !kept) lost.push_back(name);
  };
  check(!original.ID.empty(), !back.ID.empty(), "id");
  check(!original.Group.empty(), !back.Group.empty(), "group");
  check(original.Before.has_value(), back.Before.has_value(), "before");
  check(original.After.has_value(), back.After.has_value(), "after");
  check(!original.Request.Cookie.empty(), !back.Request.Cookie.empty(), "request.cookie");
  check(!original.Request.BodyFromFile.empty(), !back.Request.BodyFromFile.empty(),
        "request.bodyFromFile");
  check(!original.Expect.ConditionalVerify.empty(), !back.Expect.ConditionalVerify.empty(),
        "expect.conditionalVerify");
  std::string out;
  for (const std::string& name : lost) out += (out.empty() ? "" : ", ") + name;
  return out;
}

void WarnLeftBehind(const suite::TestCase& tc) {
  if (std::string lost = LeftBehind(tc); !lost.empty()) {
    std::cerr << util::Sprintf(
        "warning: case %q: not stored (the Loader protocol does not carry "
        "them): %s\n",
        tc.Name, lost);
  }
}

int PutCase(StoreClient& client, const std::string& suite_name, const suite::TestCase& tc) {
  ::server::TestCase request = remote::ConvertToGRPCTestCase(tc);
  request.set_suitename(suite_name);
  ::server::TestCase reply;
  return client.Call(
      [&](grpc::ClientContext* c) { return client.stub().UpdateTestCase(c, request, &reply); });
}

int DeleteCase(StoreClient& client, const std::string& suite_name, const std::string& name) {
  ::server::TestCase request;
  request.set_name(name);
  request.set_suitename(suite_name);
  ::server::Empty reply;
  return client.Call(
      [&](grpc::ClientContext* c) { return client.stub().DeleteTestCase(c, request, &reply); });
}

// Whether the store's suite already is what `suite` would make it, in the
// wire form both travel in.
bool SameSuite(const ::remote::TestSuite& stored, const suite::TestSuite& suite) {
  ::remote::TestSuite wanted = remote::ConvertToGRPCTestSuite(suite);
  for (auto& item : *wanted.mutable_items()) item.set_suitename(stored.name());
  ::remote::TestSuite have = stored;
  for (auto& item : *have.mutable_items()) item.set_suitename(stored.name());
  return google::protobuf::util::MessageDifferencer::Equals(have, wanted);
}

// Makes the store's suite equal to `suite`: creates it when missing, sets
// its address, spec and parameters, removes cases the file lacks and puts
// every case of the file, in the file's order.
int PutSuite(StoreClient& client, const suite::TestSuite& suite) {
  if (suite.Name.empty()) return StoreError("the suite has no name");
  ::remote::TestSuite lookup, stored;
  lookup.set_name(suite.Name);
  int status = client.Call(
      [&](grpc::ClientContext* c) { return client.stub().GetTestSuite(c, lookup, &stored); });
  if (status != 0) return status;
  const bool created = stored.name().empty();
  if (!created && SameSuite(stored, suite)) {
    // Nothing to change: no call that could make a commit.
    std::cout << util::Sprintf("unchanged %s: %d cases\n",
                               runner::suite_run::ConsoleSafe(suite.Name), suite.Items.size());
    return 0;
  }
  if (created) {
    ::remote::TestSuite request;
    request.set_name(suite.Name);
    request.set_api(suite.API);
    ::server::Empty reply;
    status = client.Call(
        [&](grpc::ClientContext* c) { return client.stub().CreateTestSuite(c, request, &reply); });
    if (status != 0) return status;
    stored.Clear();
  }
  suite::TestSuite settings = suite;
  settings.Items.clear();
  ::remote::TestSuite update = remote::ConvertToGRPCTestSuite(settings), updated;
  if (suite.Spec.RPC && !suite.Spec.RPC->ProtoSet.empty()) {
    std::cerr << "warning: spec.rpc.protoset: not stored (the Loader protocol does not carry it)\n";
  }
  status = client.Call(
      [&](grpc::ClientContext* c) { return client.stub().UpdateTestSuite(c, update, &updated); });
  if (status != 0) return status;

  // Cases the store keeps are replaced in place and new ones appended; when
  // that would not give the file's order, the kept ones go first.
  std::set<std::string> in_file;
  for (const auto& tc : suite.Items) in_file.insert(tc.Name);
  std::vector<std::string> kept, doomed;
  for (const auto& item : stored.items()) {
    (in_file.count(item.name()) ? kept : doomed).push_back(item.name());
  }
  std::set<std::string> kept_set(kept.begin(), kept.end());
  std::vector<std::string> result = kept;
  for (const auto& tc : suite.Items) {
    if (!kept_set.count(tc.Name)) result.push_back(tc.Name);
  }
  std::vector<std::string> wanted;
  for (const auto& tc : suite.Items) wanted.push_back(tc.Name);
  if (result != wanted) doomed.insert(doomed.end(), kept.begin(), kept.end());
  for (const std::string& name : doomed) {
    if ((status = DeleteCase(client, suite.Name, name)) != 0) return status;
  }
  for (const auto& tc : suite.Items) {
    WarnLeftBehind(tc);
    if ((status = PutCase(client, suite.Name, tc)) != 0) return status;
  }
  std::cout << util::Sprintf("%s %s: %d cases\n", created ? "created" : "updated",
                             runner::suite_run::ConsoleSafe(suite.Name), suite.Items.size());
  return 0;
}

// A case file (one mapping, as an item of a suite's "items") read with the
// full check, as the case of a suite named `suite_name`.
Result<suite::TestCase> ReadCaseFile(const std::string& file, const std::string& suite_name) {
  auto data = suite::ReadFile(file);
  if (!data.ok()) return data.error();
  // YAML errors name the lines of the file itself.
  if (auto doc = yaml::ParseDocument(*data); !doc.ok()) {
    return Error(file + ": " + doc.error().message());
  }
  // The case becomes the one item of a suite text, indented below "- ";
  // the lines that decoding errors name move back by the line put before.
  std::string text = "items:\n  - ";
  for (char c : *data) {
    text.push_back(c);
    if (c == '\n') text += "    ";
  }
  text += "\nname: ";
  yaml::AppendJsonString(suite_name, &text);
  text += "\n";
  auto parsed = suite::Parse(text);
  if (!parsed.ok()) {
    static const std::regex kLine("line ([0-9]+)");
    std::string message = parsed.error().message(), fixed;
    auto last = message.cbegin();
    for (std::sregex_iterator it(message.begin(), message.end(), kLine), end; it != end; ++it) {
      fixed.append(last, (*it)[0].first);
      fixed += "line " + std::to_string(std::max(1, std::stoi((*it)[1].str()) - 1));
      last = (*it)[0].second;
    }
    fixed.append(last, message.cend());
    return Error(file + ": " + fixed);
  }
  if (parsed->Items.size() != 1)
    return Error(file + ": not a case (a mapping with name and request)");
  return std::move(parsed->Items.front());
}

// A suite name that is a plain file name, so that pull writes inside DIR.
bool PlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// The key under which two names would share a file on a file system that
// ignores case.
std::string FoldedName(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded;
}

// Writes `text` to dir/NAME.yaml through a temporary file renamed over it,
// so that the file is replaced whole and a symbolic link there is never
// followed; an existing link is refused.
Status WriteSuiteFile(const std::string& path, const std::string& text) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      return Error(util::Sprintf(
          "%s is a symbolic link: not written through it (remove it and pull again)", path));
    }
    if (!S_ISREG(st.st_mode)) return Error(util::Sprintf("%s is not a regular file", path));
  }
  std::string temp = path + ".pull-XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return Error(util::Sprintf("create %s: %s", temp, util::ErrnoText(errno)));
  // mkstemp made it 0600; a file that keeps that mode is still whole and
  // readable by its owner, so a failed widening is no reason to stop.
  (void)::fchmod(fd, 0644);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return Error(util::Sprintf("write %s: %s", temp, util::ErrnoText(err)));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return Error(util::Sprintf("write %s: %s", path, util::ErrnoText(err)));
  }
  return Ok();
}

int Pull(StoreClient& client, const std::string& dir) {
  ::remote::TestSuites suites;
  int status = client.Call([&](grpc::ClientContext* c) {
    return client.stub().ListTestSuite(c, ::server::Empty(), &suites);
  });
  if (status != 0) return status;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return StoreError(util::Sprintf("mkdir %s: %s", dir, ec.message()));
  // Suites whose names would share a file are all left out, named.
  std::map<std::string, std::vector<std::string>> by_file;
  for (const auto& wire : suites.data()) by_file[FoldedName(wire.name())].push_back(wire.name());
  int failed = 0;
  for (const auto& [file, names] : by_file) {
    if (names.size() < 2) continue;
    std::string quoted;
    for (const std::string& name : names) {
      quoted += (quoted.empty() ? "" : ", ") + util::Sprintf("%q", name);
    }
    failed = StoreError(util::Sprintf(
        "suites %s: %s one file; none of them written (rename all but one in the store)", quoted,
        names.size() == 2 && names[0] == names[1] ? "two suites of one name would share"
                                                  : "names that differ only in case would share"));
  }
  for (const auto& wire : suites.data()) {
    if (by_file[FoldedName(wire.name())].size() > 1) continue;
    if (!PlainFileName(wire.name())) {
      failed =
          StoreError(util::Sprintf("suite %q: its name is no file name; not written", wire.name()));
      continue;
    }
    const std::string path = dir + "/" + wire.name() + ".yaml";
    Result<std::string> text = suite::CheckedFileText(remote::ConvertToNormalTestSuite(wire));
    Status saved = text.ok() ? WriteSuiteFile(path, *text) : text.error();
    if (!saved.ok()) {
      failed = StoreError(saved.error().message());
      continue;
    }
    std::cout << util::Sprintf("%s\t%s\n", runner::suite_run::ConsoleSafe(wire.name()),
                               runner::suite_run::ConsoleSafe(path));
  }
  return failed;
}

}  // namespace

void RegisterStoreTransfers(CLI::App* store, std::shared_ptr<const StoreFlags> flags,
                            int* exit_code) {
  auto file = std::make_shared<std::string>();
  CLI::App* put_suite = store->add_subcommand(
      "put-suite",
      "Create or update a suite from a suite file: the store's suite becomes the "
      "file's (its cases in the file's order)");
  put_suite->add_option("FILE", *file, "Suite file")->required();
  put_suite->callback([flags, file, exit_code] {
    auto suite = ReadSuite(*file);
    if (!suite.ok()) {
      *exit_code = StoreError(*file + ": " + suite.error().message());
      return;
    }
    StoreClient client(*flags);
    *exit_code = PutSuite(client, *suite);
  });

  auto target = std::make_shared<std::pair<std::string, std::string>>();
  CLI::App* put_case = store->add_subcommand(
      "put-case",
      "Create or replace one case of a suite from a case file (one mapping with "
      "name, request and expect, as an item of a suite's items)");
  put_case->add_option("SUITE", target->first, "Suite name")->required();
  put_case->add_option("FILE", target->second, "Case file")->required();
  put_case->callback([flags, target, exit_code] {
    auto tc = ReadCaseFile(target->second, target->first);
    if (!tc.ok()) {
      *exit_code = StoreError(tc.error().message());
      return;
    }
    StoreClient client(*flags);
    ::remote::TestSuite stored;
    if ((*exit_code = client.GetSuite(target->first, &stored)) != 0) return;
    WarnLeftBehind(*tc);
    if ((*exit_code = PutCase(client, target->first, *tc)) != 0) return;
    std::cout << util::Sprintf("put %s in %s\n", tc->Name, target->first);
  });

  auto doomed = std::make_shared<std::pair<std::string, std::string>>();
  CLI::App* delete_case = store->add_subcommand("delete-case", "Delete one case of a suite");
  delete_case->add_option("SUITE", doomed->first, "Suite name")->required();
  delete_case->add_option("CASE", doomed->second, "Case name")->required();
  delete_case->callback([flags, doomed, exit_code] {
    StoreClient client(*flags);
    ::remote::TestSuite stored;
    if ((*exit_code = client.GetSuite(doomed->first, &stored)) != 0) return;
    if ((*exit_code = DeleteCase(client, doomed->first, doomed->second)) != 0) return;
    std::cout << util::Sprintf("deleted %s from %s\n", doomed->second, doomed->first);
  });

  auto dir = std::make_shared<std::string>();
  CLI::App* pull = store->add_subcommand(
      "pull",
      "Write every suite of the store to DIR as NAME.yaml (replacing files of those "
      "names; other files are left alone)");
  pull->add_option("DIR", *dir, "Directory to write to (made when missing)")->required();
  pull->callback([flags, dir, exit_code] {
    StoreClient client(*flags);
    *exit_code = Pull(client, *dir);
  });
}

}  // namespace vtr::suite_tool
