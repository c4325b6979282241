// Changes through the Loader keep what people wrote: the built server
// against a bare repository seeded with hand-written suite files. Each
// commit's diff touches only the lines of the changed case or field, every
// other byte stays, what the wire cannot carry survives, and each file
// reads back as a whole rewrite of the changed suite would.
#include <gtest/gtest.h>

#include <random>

#include "e2e/suite_corpus.h"
#include "pkg/testing/remote/loader.pb.h"
#include "remote/converter.h"
#include "support/git_fixture.h"
#include "support/loader_server.h"
#include "testing/suite_file.h"
#include "yaml/spans.h"

namespace vtr {
namespace {

using testing_support::BareRepo;
using testing_support::CorpusFile;
using testing_support::Difference;
using testing_support::DiffOf;
using testing_support::Git;
using testing_support::LoaderServer;
using testing_support::Rewritten;
using testing_support::StoreContext;
using Metadata = std::map<std::string, std::string>;

// The byte spans of the cases of `text`, from their first line to the end
// of their last.
std::vector<std::pair<size_t, size_t>> CaseSpans(const std::string& text) {
  std::vector<std::pair<size_t, size_t>> spans;
  auto tree = yaml::ParseSpans(text, [](size_t) { return false; });
  // Text that does not parse and text without an items list both give an empty vector, so code
  // that indexes the result needs a text with cases in it.
  if (!tree.ok() || tree->items() == yaml::SpanTree::kNone) return spans;
  yaml::Lines lines{text};
  for (uint32_t child : tree->node(tree->items()).children) {
    const auto& node = tree->node(child);
    // The pair is half open: second is the offset just past the case's last line, so second minus
    // first is the length to hand to substr.
    spans.emplace_back(lines.Start(node.start), lines.Next(node.end));
  }
  return spans;
}

// The parameter is the index of a corpus variant. gtest builds a new fixture object for each test,
// so each one gets its own server and repository, and changes made by one test cannot reach
// another.
class SuiteEditE2E : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a server
    // that did not start.
    ASSERT_TRUE(server_.started()) << server_.process().Stderr();
    corpus_ = testing_support::SuiteCorpus(GetParam());
    std::map<std::string, std::string> files;
    for (const auto& f : corpus_) files[f.file] = f.text;
    // The seed has to be in the repository before the first change: NumStat compares HEAD with
    // HEAD~1, and for that change HEAD~1 is this seed.
    remote_.Commit(files);
    store_ = {{"name", "edits"}, {"url", remote_.url()}, {"username", "u"}, {"password", "p"}};
  }

  ::remote::TestSuite Get(const std::string& suite) {
    ::remote::TestSuite request, reply;
    request.set_name(suite);
    // A gRPC client context serves a single call, so each helper builds a new one from store_.
    auto context = StoreContext(store_);
    grpc::Status status = server_.stub().GetTestSuite(context.get(), request, &reply);
    // ASSERT_ macros return void and cannot be used in a function that returns a value. After a
    // failed call the caller therefore goes on with the reply as it is.
    EXPECT_TRUE(status.ok()) << status.error_message();
    return reply;
  }
  // The message is taken by value, so setting the suite name changes only this copy. The case to
  // replace is found by the names inside the message; no index is sent.
  void Update(const std::string& suite, ::server::TestCase wire) {
    wire.set_suitename(suite);
    ::server::TestCase reply;
    auto context = StoreContext(store_);
    grpc::Status status = server_.stub().UpdateTestCase(context.get(), wire, &reply);
    ASSERT_TRUE(status.ok()) << status.error_message() << server_.process().Stderr();
  }
  void Create(const std::string& suite, ::server::TestCase wire) {
    wire.set_suitename(suite);
    ::server::Empty reply;
    auto context = StoreContext(store_);
    grpc::Status status = server_.stub().CreateTestCase(context.get(), wire, &reply);
    ASSERT_TRUE(status.ok()) << status.error_message() << server_.process().Stderr();
  }
  void Delete(const std::string& suite, const std::string& name) {
    ::server::TestCase request;
    request.set_suitename(suite);
    request.set_name(name);
    ::server::Empty reply;
    auto context = StoreContext(store_);
    grpc::Status status = server_.stub().DeleteTestCase(context.get(), request, &reply);
    ASSERT_TRUE(status.ok()) << status.error_message() << server_.process().Stderr();
  }
  void UpdateSuite(const ::remote::TestSuite& suite) {
    ::remote::TestSuite reply;
    auto context = StoreContext(store_);
    grpc::Status status = server_.stub().UpdateTestSuite(context.get(), suite, &reply);
    ASSERT_TRUE(status.ok()) << status.error_message() << server_.process().Stderr();
  }
  // The last commit's line counts for `file`: added, removed.
  std::pair<int, int> NumStat(const std::string& file) {
    // With --numstat git prints the two counts first, so a one-line edit begins with "1<tab>1" and
    // gives {1, 1}. If the last commit left the file alone there is no output, and both counts
    // stay -1, which differs from {1, 1}.
    std::string out = Git(remote_.path(), {"diff", "--numstat", "HEAD~1", "HEAD", "--", file});
    int added = -1, removed = -1;
    std::sscanf(out.c_str(), "%d\t%d", &added, &removed);
    return {added, removed};
  }

  LoaderServer server_;
  BareRepo remote_;
  Metadata store_;
  // The texts as seeded. They do not follow the commits, so a test that has already changed a file
  // must read it with remote_.Show.
  std::vector<CorpusFile> corpus_;
};

// The case each file's changes work on: one with what the wire cannot
// carry where the file has one.
size_t CaseToChange(const CorpusFile& f) {
  // The result indexes both the parsed Items and the vector from CaseSpans, which list the cases
  // in the same order.
  if (f.suite == "petstore" || f.suite == "orders" || f.suite == "written") return 1;
  if (f.suite == "anchors") return 3;  // the one that shares no anchor
  return 0;
}

// Runs five changes in a row on each file: a case's address, its method, a new case, a removed
// case and the suite's address. Each change is also made to the in-memory model `expected`, and
// the file is compared with that model after each commit. The steps build on each other: each
// starts from the text the one before left, so their order matters.
TEST_P(SuiteEditE2E, EveryOperationTouchesOnlyWhatItChanged) {
  // git counts a last line without a line break as changed when lines
  // follow it.
  const int last_line = (GetParam() & 2) ? 1 : 0;
  for (const CorpusFile& f : corpus_) {
    SCOPED_TRACE(f.file);
    std::string before = remote_.Show(f.file);
    suite::TestSuite expected = suite::ParseTestSuiteFromText(before);
    const size_t k = CaseToChange(f);
    // The items list in flow style is written whole once, and block style
    // from then on; of the anchors, only the case that shares none is
    // edited in place.
    bool in_place = f.suite != "compact";

    // One field of a case, as the host tool changes it: the case it read,
    // with a new address.
    ::server::TestCase wire = Get(f.suite).items(static_cast<int>(k));
    wire.mutable_request()->set_api("/changed");
    Update(f.suite, wire);
    expected.Items[k].Request.API = "/changed";
    std::string after = remote_.Show(f.file);
    auto read = suite::Parse(after);
    ASSERT_TRUE(read.ok()) << read.error().message() << "\n" << after;
    // The changed case is compared with the model itself, so a lost field shows directly. The
    // suite as a whole is compared with Rewritten(expected), the form a full rewrite would read
    // back as.
    EXPECT_EQ(read->Items[k], expected.Items[k]) << after;  // jobs, cookies, ... survive
    EXPECT_EQ(*read, Rewritten(expected));
    if (in_place) {
      EXPECT_EQ(NumStat(f.file), std::make_pair(1, 1)) << after;
      Difference d = DiffOf(before, after);
      // The difference's begin and old_end are held against offsets in the old text, so the spans
      // must come from `before`, not from `after`.
      auto spans = CaseSpans(before);
      EXPECT_GE(d.begin, spans[k].first);
      EXPECT_LE(d.old_end, spans[k].second);
      EXPECT_EQ(d.removed.find('\n'), std::string::npos) << d.removed;
      // The search leaves out the leading slash, since a slash that the old address also starts
      // with can fall into the unchanged part of the difference.
      EXPECT_NE(d.added.find("changed"), std::string::npos) << d.added;
    }
    in_place = true;

    // Its method, where cookies are (the wire has no place for them).
    before = after;
    wire = Get(f.suite).items(static_cast<int>(k));
    wire.mutable_request()->set_method("PUT");
    Update(f.suite, wire);
    expected.Items[k].Request.Method = "PUT";
    after = remote_.Show(f.file);
    read = suite::Parse(after);
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_EQ(read->Items[k], expected.Items[k]) << after;
    EXPECT_EQ(*read, Rewritten(expected));
    {
      // A method that was not there adds its line.
      auto [added, removed] = NumStat(f.file);
      // Replacing an existing method line counts as one added and one removed, and a new line as
      // one added and none removed. If the new line follows a last line without a line break, git
      // reports two added and one removed, hence the allowance on both sides.
      EXPECT_LE(added, 1 + last_line) << after;
      EXPECT_LE(removed, 1 + last_line);
      Difference d = DiffOf(before, after);
      auto spans = CaseSpans(before);
      EXPECT_GE(d.begin, spans[k].first);
      EXPECT_LE(d.old_end, spans[k].second);
    }

    // A new case goes after the last one.
    before = after;
    ::server::TestCase added;
    added.set_name("added");
    added.mutable_request()->set_api("/added");
    added.mutable_request()->set_method("POST");
    auto* header = added.mutable_request()->add_header();
    header->set_key("Content-Type");
    header->set_value("application/json");
    added.mutable_response()->add_verify("data.id > 0");
    Create(f.suite, added);
    // There is no earlier case whose fields must survive, so the model takes exactly what the
    // message converts to.
    expected.Items.push_back(remote::ConvertToNormalTestCase(added));
    after = remote_.Show(f.file);
    read = suite::Parse(after);
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_EQ(*read, Rewritten(expected)) << after;
    // Appending takes no bytes away, so the byte difference must have nothing removed in every
    // variant. Only git's line count may show one removed line, when the old last line had no line
    // break.
    EXPECT_LE(NumStat(f.file).second, last_line) << after;
    EXPECT_EQ(DiffOf(before, after).removed, "") << after;

    // The first case goes, with the comment lines above it and nothing else
    // (the one of the anchors shares one: that file is written whole).
    before = after;
    // This has to be set before the deletion is checked: the byte checks below apply only to files
    // whose first case can be cut out on its own.
    in_place = f.suite != "anchors";
    // The name is read from the model before the next line erases that entry; the other way round,
    // the wrong case would be deleted.
    Delete(f.suite, expected.Items[0].Name);
    expected.Items.erase(expected.Items.begin());
    after = remote_.Show(f.file);
    read = suite::Parse(after);
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_EQ(*read, Rewritten(expected)) << after;
    if (in_place) {
      EXPECT_EQ(NumStat(f.file).first, 0) << after;
      Difference d = DiffOf(before, after);
      EXPECT_EQ(d.added, "");
      auto spans = CaseSpans(before);
      yaml::Lines lines{before};
      // The most that may go is the stretch from the first comment line above case 0 to the start
      // of case 1. With the comments at offset 40, case 0 at 70 and case 1 at 200, that is 160
      // bytes.
      EXPECT_LE(d.removed.size(), spans[1].first - lines.CommentsAbove(spans[0].first)) << after;
      // Index 0 is the deleted case. The others are searched for anywhere in the new text, because
      // the deletion moves their offsets.
      for (size_t i = 1; i < spans.size(); ++i) {
        EXPECT_NE(after.find(before.substr(spans[i].first, spans[i].second - spans[i].first)),
                  std::string::npos)
            << i;
      }
    }

    // The suite's address, as the host tool sends a suite back: without the
    // protoset, which the conversion drops anyway.
    before = after;
    ::remote::TestSuite suite = Get(f.suite);
    suite.set_api("http://changed.example");
    suite.mutable_spec()->mutable_rpc()->clear_protoset();
    // mutable_rpc() above creates the rpc message even where the suite had none. Clearing it again
    // keeps the request from announcing an rpc section that the file does not have.
    if (!expected.Spec.RPC) suite.mutable_spec()->clear_rpc();
    UpdateSuite(suite);
    // Only the address changes in the model. Its protoset stays, although the request was sent
    // without one, so the comparison below fails if the server drops it from the file.
    expected.API = "http://changed.example";
    after = remote_.Show(f.file);
    read = suite::Parse(after);
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_EQ(*read, Rewritten(expected)) << after;  // the protoset too
    EXPECT_EQ(NumStat(f.file), std::make_pair(1, 1)) << after;
    EXPECT_EQ(DiffOf(before, after).removed.find('\n'), std::string::npos);
  }
}

// Covers the two reasons for giving up an edit in place: the first case of anchors.yaml shares an
// anchor, and the items of compact.yaml are in flow style. The bytes may change here, so only the
// meaning is compared, and the server's log must name the reason for each file.
TEST_P(SuiteEditE2E, ACaseSharingAnAnchorIsWrittenWholeAndReadsTheSame) {
  for (const char* file : {"anchors.yaml", "compact.yaml"}) {
    SCOPED_TRACE(file);
    // The iterator is dereferenced unchecked, so every variant of the corpus must contain both
    // files.
    const CorpusFile& f = *std::find_if(corpus_.begin(), corpus_.end(),
                                        [&](const CorpusFile& c) { return c.file == file; });
    suite::TestSuite expected = suite::ParseTestSuiteFromText(f.text);
    ::server::TestCase wire = Get(f.suite).items(0);
    wire.mutable_request()->set_api("/changed");
    Update(f.suite, wire);
    expected.Items[0].Request.API = "/changed";
    const std::string after = remote_.Show(f.file);
    auto read = suite::Parse(after);
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_EQ(*read, Rewritten(expected)) << after;
  }
  // The log is read once, after both updates, so it holds the messages for both files.
  const std::string log = server_.process().Stderr();
  EXPECT_NE(log.find("anchors.yaml written whole, not edited in place: the case shares an anchor "
                     "with another part"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("compact.yaml written whole, not edited in place: its items list is in "
                     "flow style"),
            std::string::npos)
      << log;
}

// Random changes through the server, each as the host tool sends it: the
// file reads back as a whole rewrite of the changed suite would, and the
// cases no change touched keep their bytes.
TEST_P(SuiteEditE2E, RandomChangesKeepTheUntouchedCasesBytes) {
  // The seed depends only on the variant, 4244 for variant 2 for example, so a failing sequence
  // comes back on the next run with the same standard library.
  std::mt19937 random(static_cast<unsigned>(4242 + GetParam()));
  // Gives a number from 0 to n - 1. n must be at least 1, which is why an empty items list is
  // handled apart below.
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  // Values that test quoting: plain YAML would read "a: b" as a mapping and 123 as a number, and
  // the others bring a line break, an empty value, quotes and a non-ASCII letter.
  static const char* const kTexts[] = {"plain", "a: b", "123", "two\nlines", "", "'q'", "ü"};
  for (const CorpusFile& f : corpus_) {
    // A file that may be written whole is left out, because the check after the loop wants no such
    // message in the log.
    if (!f.in_place) continue;
    SCOPED_TRACE(f.file);
    suite::TestSuite expected = suite::ParseTestSuiteFromText(f.text);
    // Runs parallel to expected.Items: entry i holds the original bytes of case i, or nothing once
    // that case was changed or if it was created here. Every insertion and removal must be made in
    // both vectors.
    std::vector<std::optional<std::string>> untouched;
    for (auto [begin, end] : CaseSpans(f.text))
      untouched.push_back(f.text.substr(begin, end - begin));
    for (int step = 0; step < 8; ++step) {
      // Kinds 0 to 3 change a case, 4 creates one and 5 deletes one. An empty list leaves only
      // creation, since there is no case to pick.
      const int kind = expected.Items.empty() ? 4 : pick(6);
      const size_t k = expected.Items.empty()
                           ? 0
                           : static_cast<size_t>(pick(static_cast<int>(expected.Items.size())));
      if (kind < 4) {
        ::server::TestCase wire = remote::ConvertToGRPCTestCase(expected.Items[k]);
        suite::TestCase& model = expected.Items[k];
        const std::string text = kTexts[pick(static_cast<int>(std::size(kTexts)))];
        switch (kind) {
          case 0:
            wire.mutable_request()->set_api("/r/" + text);
            model.Request.API = "/r/" + text;
            break;
          case 1: {
            auto* pair = wire.mutable_request()->add_header();
            pair->set_key("X-" + std::to_string(pick(3)));
            pair->set_value(text);
            // Only three names are possible, so the case may already have this header. The message
            // then carries the name twice, and the model's assignment states that the later value
            // wins.
            model.Request.Header[pair->key()] = text;
            break;
          }
          case 2:
            wire.mutable_response()->add_verify("v " + text);
            model.Expect.Verify.push_back("v " + text);
            break;
          case 3:
            wire.mutable_request()->set_body(text);
            model.Request.Body = suite::RequestBody{text, false};
            break;
        }
        Update(f.suite, wire);
        // The slot is emptied, not removed, so the later entries keep the same index as their
        // cases.
        untouched[k].reset();
      } else if (kind == 4) {
        ::server::TestCase wire;
        // The step number keeps the new names distinct within a file, which matters because Delete
        // finds its case by name.
        wire.set_name("new-" + std::to_string(step));
        wire.mutable_request()->set_api("/new");
        Create(f.suite, wire);
        expected.Items.push_back(remote::ConvertToNormalTestCase(wire));
        untouched.emplace_back();
      } else {
        Delete(f.suite, expected.Items[k].Name);
        expected.Items.erase(expected.Items.begin() + static_cast<std::ptrdiff_t>(k));
        untouched.erase(untouched.begin() + static_cast<std::ptrdiff_t>(k));
      }
      const std::string text = remote_.Show(f.file);
      auto read = suite::Parse(text);
      ASSERT_TRUE(read.ok()) << read.error().message() << "\n" << text;
      // A fatal check, because each later step builds on this state and would only repeat the
      // first mismatch.
      ASSERT_EQ(*read, Rewritten(expected)) << "step " << step << "\n" << text;
      for (size_t i = 0; i < untouched.size(); ++i) {
        if (untouched[i]) {
          ASSERT_NE(text.find(*untouched[i]), std::string::npos)
              << "case " << expected.Items[i].Name << " at step " << step << "\n"
              << text;
        }
      }
    }
  }
  EXPECT_EQ(server_.process().Stderr().find("written whole"), std::string::npos)
      << server_.process().Stderr();
}

// Runs each kind of change on suites and cases with detailed messages switched on, and compares
// the full message of the newest commit. The blocks depend on their order: the suite created first
// is the one deleted last.
TEST(CommitMessages, DetailedMessagesSayWhatChanged) {
  LoaderServer server;
  ASSERT_TRUE(server.started()) << server.process().Stderr();
  BareRepo remote;
  remote.Commit({{"petstore.yaml", testing_support::kPetstoreSuite}});
  const std::string kSeeAlso = "\n\nSee also https://vetrace.example/vtr-store-git\n\n";
  Metadata detailed = {{"name", "detailed"}, {"url", remote.url()}, {"pro.message", "detailed"}};
  auto& stub = server.stub();
  // Reads only the newest commit, so it must be called once for every change. The call to the
  // server is an argument and therefore finishes before the body runs; the temporary context lives
  // until the end of that whole statement.
  auto expect_message = [&](const grpc::Status& status, const std::string& first) {
    ASSERT_TRUE(status.ok()) << status.error_message();
    EXPECT_EQ(remote.LastCommit("%B"), first + kSeeAlso);
  };
  {
    ::remote::TestSuite request;
    request.set_name("orders");
    ::server::Empty reply;
    expect_message(stub.CreateTestSuite(StoreContext(detailed).get(), request, &reply),
                   "create suite orders");
  }
  {
    ::server::TestCase request;
    request.set_suitename("petstore");
    request.set_name("create-pet");
    request.mutable_request()->set_api("/pets/v2");
    ::server::TestCase reply;
    expect_message(stub.UpdateTestCase(StoreContext(detailed).get(), request, &reply),
                   "update case create-pet in suite petstore");
    // The same request is sent again under a name with a line break. The message must show it
    // quoted and escaped, so that the first line stays one line.
    request.set_name("odd\nname");
    ::server::Empty empty;
    expect_message(stub.CreateTestCase(StoreContext(detailed).get(), request, &empty),
                   "create case \"odd\\nname\" in suite petstore");
    ::server::TestCase removal;
    removal.set_suitename("petstore");
    removal.set_name("login");
    expect_message(stub.DeleteTestCase(StoreContext(detailed).get(), removal, &empty),
                   "delete case login in suite petstore");
  }
  {
    ::remote::TestSuite suite;
    ASSERT_TRUE([&] {
      ::remote::TestSuite request;
      request.set_name("petstore");
      return stub.GetTestSuite(StoreContext(detailed).get(), request, &suite).ok();
    }());
    // Starting from the stored suite leaves api and param as the only differences, and the message
    // must name just these two.
    suite.set_api("http://elsewhere");
    suite.mutable_param()->Clear();
    ::remote::TestSuite reply;
    expect_message(stub.UpdateTestSuite(StoreContext(detailed).get(), suite, &reply),
                   "update suite petstore: api, param changed");
    ::remote::TestSuite removal;
    removal.set_name("orders");
    ::server::Empty empty;
    expect_message(stub.DeleteTestSuite(StoreContext(detailed).get(), removal, &empty),
                   "delete suite orders");
  }
  // Any other value, or none, keeps the fixed message.
  for (const char* value : {"", "Detailed", "short"}) {
    // Store and case names include the value, so the three rounds do not share a store name or
    // create the same case twice.
    Metadata store = {{"name", std::string("plain-") + value}, {"url", remote.url()}};
    if (*value) store["pro.message"] = value;
    ::server::TestCase request;
    request.set_suitename("petstore");
    request.set_name(std::string("case-") + value);
    request.mutable_request()->set_api("/x");
    ::server::Empty reply;
    expect_message(stub.CreateTestCase(StoreContext(store).get(), request, &reply),
                   "auto commit by vetrace");
  }
}

// Range(0, 4) yields 0, 1, 2 and 3, so the table of variant names needs at least four entries.
// gtest accepts only letters, digits and underscores in these names, hence the replaced dashes.
INSTANTIATE_TEST_SUITE_P(Forms, SuiteEditE2E, ::testing::Range(0, 4),
                         [](const ::testing::TestParamInfo<int>& info) {
                           std::string name = testing_support::kCorpusVariantNames[info.param];
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace vtr
