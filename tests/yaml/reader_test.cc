// The fast block-style reader must build the tree libyaml builds, or give
// up; it may never accept a text libyaml rejects.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <random>

#include "support/process.h"
#include "yaml/block_reader.h"
#include "yaml/emit.h"
#include "yaml/node.h"

namespace vtr::yaml {
namespace {

// Puts what Difference compares into one line for failure messages. Kind and tag appear as their
// enum numbers.
std::string Describe(const Node& n) {
  std::string s = std::to_string(static_cast<int>(n.kind)) + "/" +
                  std::to_string(static_cast<int>(n.tag)) + "/line " + std::to_string(n.line) +
                  "/height " + std::to_string(n.height) + "/size " +
                  std::to_string(n.children.size()) + (n.has_merge ? "/merge" : "");
  // Dumped as JSON, so that line breaks, quotes and trailing blanks in the value can be seen in
  // the message.
  if (n.kind == NodeKind::kScalar) s += "/" + nlohmann::json(std::string(n.value)).dump();
  return s;
}

// Empty when equal, else where they differ.
std::string Difference(const Node* a, const Node* b) {
  // Two missing roots count as equal, as for a text without content. The check also keeps the
  // lines below from dereferencing null.
  if (!a || !b) return a == b ? "" : "one root is missing";
  // The numbers of children are compared here, before the loop below indexes both lists with the
  // same i.
  if (a->kind != b->kind || a->tag != b->tag || a->value != b->value ||
      a->has_merge != b->has_merge || a->height != b->height ||
      a->children.size() != b->children.size() ||
      (a->kind == NodeKind::kScalar && a->line != b->line)) {
    return Describe(*a) + " vs " + Describe(*b);
  }
  // Kept apart from the check above, so that the message says at once that only the line of a list
  // or map is off.
  if (a->kind != NodeKind::kScalar && a->line != b->line) {
    return "collection line " + Describe(*a) + " vs " + Describe(*b);
  }
  // Goes depth first and stops at the first difference, so a failure names one node and not
  // everything that follows from it.
  for (size_t i = 0; i < a->children.size(); ++i) {
    std::string d = Difference(a->children[i], b->children[i]);
    if (!d.empty()) return d;
  }
  return "";
}

// Checks one text; answers whether the fast reader took it.
bool Check(const std::string& text) {
  Document fast;
  // The document is looked at only if this returns true; after a refusal nothing is read from it.
  const bool accepted = internal::ReadBlockSubset(text, &fast);
  auto slow = ParseDocumentWithLibyaml(text);
  // Giving up is allowed for any text, so it is no failure here; the callers count how often it
  // happens.
  if (!accepted) return false;
  // gtest evaluates the streamed message only when the check fails, so error() is read just when
  // there is one.
  EXPECT_TRUE(slow.ok()) << "accepted what libyaml rejects (" << slow.error().message() << "):\n"
                         << text;
  // Without a libyaml tree there is nothing to compare, and slow->root() must not be reached. The
  // text still counts as taken.
  if (!slow.ok()) return true;
  std::string d = Difference(fast.root(), slow->root());
  EXPECT_EQ(d, "") << "in:\n" << text;
  return true;
}

TEST(BlockReader, AgreesWithLibyamlOnTable) {
  const char* accepted[] = {
      "",
      "# only a comment\n",
      "#!vetrace\nname: a\n",
      "name: a\napi: 'x: y'\nitems:\n    - name: b\n      request:\n        api: \"\"\n",
      "a:\n- 1\n- 2\nb: 3\n",
      "a:\n  - x: 1\n    y: 2\n  - - n\n    - m\n  -\n  - ~\n",
      "k: |\n  one\n  two\n\n\nn: 1\n",
      "k: |-\n    a\n\n    b\nn: 1\n",
      "k: |+\n  a\n\n\nn: 1\n",
      "k: |2-\n    lead\n  x\n",
      "- |\n  in seq\n- |4-\n      x\n",
      "k: \"esc \\\\ \\\" \\n \\t \\u00e9 \\x41 \\U0001F600 \\/ \\ \"\n",
      "k: 'it''s'   # comment\n",
      "k: v # comment\nl: v#not\n",
      "k: {}\nl: []\nm: [] # c\n",
      "http://x: 1\n",
      "<<: x\n",
      "a: -x\nb: :x\nc: ?x\nd: x:y\n",
      "a:\nb:\n",
      "a: b   \n",
      "'quoted key' : 1\n\"d\": 2\n",
      "a:\n  b:\n    c: 1\n  d: 2\n",
      "- a\n- b:\n    c\n",
      "  indented: root\n  second: 1\n",
      "k: |\n  text\n   \n  more\n",
      "k: |\n    deeper first\n  less\n",
      "k: |\n  trailing line without break",
      "k: v",
      "k: M\xC3\xBCller\n",
  };
  for (const char* text : accepted) Check(text);

  // Texts left to libyaml, valid or not.
  const char* refused[] = {
      "---\nname: a\n",   "name: &a x\n", "name: *a\n",           "name: !!str x\n",
      "k: >\n  folded\n", "k: [a, b]\n",  "k: {a: 1}\n",          "k: first\n  continued\n",
      "\tk: v\n",         "k: v\r\n",     "k: 'multi\n  line'\n", "? complex\n: v\n",
      "k: - a\n",         "k: a: b\n",    "a: 1\n  b: 2\n",       "a:\n    - x\n  - y\n",
      "just text\n",      "k: \"\\q\"\n", "k: 'open\n",           "k: %x\n",
      "k: |0\n  x\n",     "- a\nk: v\n",  "k: v\n---\nk: w\n",
  };
  // Several of these are valid YAML, such as anchors, folded scalars and filled flow lists. The
  // fast reader has to refuse them all the same, so that libyaml decides.
  for (const char* text : refused) {
    Document doc;
    EXPECT_FALSE(internal::ReadBlockSubset(text, &doc)) << text;
  }
}

// Gives up to 20 suite files as starting texts. If the directory cannot be opened the list is
// empty, and the caller has to bring a text of its own.
std::vector<std::string> CorpusTexts() {
  std::vector<std::string> texts;
  const char* env = std::getenv("VTR_BENCH_SUITES");
  const std::string dir =
      env && *env ? std::string(env) : std::string(VTR_SOURCE_DIR) + "/../shared/bench/suites";
  if (DIR* d = ::opendir(dir.c_str())) {
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      // The length test comes first, since size() - 5 would wrap around for a shorter name.
      if (name.size() > 5 && name.substr(name.size() - 5) == ".yaml") names.push_back(name);
    }
    ::closedir(d);
    // readdir gives names in no fixed order. Sorting before the cut picks the same 20 files each
    // time, which the fixed seed of the caller needs to repeat its edits.
    std::sort(names.begin(), names.end());
    if (names.size() > 20) names.resize(20);
    for (const auto& n : names) texts.push_back(testing_support::ReadFile(dir + "/" + n));
  }
  return texts;
}

// Joins 0 to 6 pieces, so the empty string occurs too. The pieces are YAML's own signs and words
// such as null or 1.5, which the emitter must write so that they come back as strings.
std::string RandomText(std::mt19937& rng) {
  static const std::vector<std::string> kPieces = {
      "a",  "b",   " ",   ":",    ": ",   "#",        " #",
      "-",  "- ",  "'",   "\"",   "\\",   "|",        ">",
      "{",  "}",   "[",   "]",    ",",    "?",        "&",
      "*",  "!",   "%",   "@",    "`",    "\n",       "\n  ",
      "0",  "1.5", "~",   "null", "true", "\xC3\xA9", "\xF0\x9F\x98\x80",
      "\t", "---", "...", "<<",
  };
  std::string s;
  for (int i = static_cast<int>(rng() % 7); i-- > 0;) s += kPieces[rng() % kPieces.size()];
  return s;
}

nlohmann::json RandomValue(std::mt19937& rng, int depth) {
  // Below depth 4, three draws of six give a string, one a list and two a map. From depth 4 on it
  // is a string without a draw, which bounds the recursion.
  switch (depth > 3 ? 0 : rng() % 6) {
    case 0:
    case 1:
    case 2: return RandomText(rng);
    case 3: {
      nlohmann::json list = nlohmann::json::array();
      for (int i = static_cast<int>(rng() % 4); i-- > 0;)
        list.push_back(RandomValue(rng, depth + 1));
      return list;
    }
    default: {
      nlohmann::json map = nlohmann::json::object();
      // Makes 0 to 3 entries, so empty maps occur; a key drawn twice overwrites the first and
      // leaves fewer.
      for (int i = static_cast<int>(rng() % 4); i-- > 0;)
        map[RandomText(rng)] = RandomValue(rng, depth + 1);
      return map;
    }
  }
}

// Written documents read back identically through both readers.
TEST(BlockReader, AgreesWithLibyamlOnWrittenDocuments) {
  // A fixed seed makes a failure repeatable: the standard defines the numbers mt19937 yields.
  std::mt19937 rng(42);
  int taken = 0;
  for (int i = 0; i < 3000; ++i) {
    nlohmann::json doc = nlohmann::json::object();
    for (int k = static_cast<int>(rng() % 4) + 1; k-- > 0;)
      doc[RandomText(rng)] = RandomValue(rng, 1);
    auto node = FromJson(doc);
    ASSERT_TRUE(node.ok());
    taken += Check(Emit(*node));
  }
  // Check also passes when the fast reader gives up, so without this bound a reader that refused
  // everything would pass. More than 1000 of the 3000 texts must be taken.
  EXPECT_GT(taken, 1000);
}

// Damaged texts: whatever the fast reader accepts, libyaml reads the same.
TEST(BlockReader, AgreesWithLibyamlOnDamagedTexts) {
  std::vector<std::string> bases = CorpusTexts();
  bases.push_back(
      "name: s\nitems:\n- name: a\n  request:\n    api: /x\n    body: |\n      {\"a\": 1}\n"
      "  expect:\n    verify:\n      - x == 1\n");
  static const char* kInserts[] = {" ",  "  ", "\n", "-", "- ", ":", ": ", "#",    " #",  "'",
                                   "\"", "|",  "|-", "{", "[]", "a", "\\", "\n  ", "\n-", "?"};
  std::mt19937 rng(7);
  int taken = 0, tries = 0;
  for (const std::string& base : bases) {
    for (int m = 0; m < 80; ++m) {
      std::string text = base;
      for (int edits = 1 + static_cast<int>(rng() % 3); edits-- > 0;) {
        // May equal the size, which lets an insertion land at the very end.
        size_t at = rng() % (text.size() + 1);
        switch (rng() % 3) {
          case 0: text.insert(at, kInserts[rng() % (sizeof kInserts / sizeof *kInserts)]); break;
          case 1:
            if (at < text.size()) text.erase(at, 1 + rng() % 3);
            break;
          default: {
            // Changes the indentation of one line by finding its start: in "a:\n  b" with at = 4
            // the break is at 2, so the blanks go in at 3. With no break before it, the first line
            // is meant.
            size_t line = text.rfind('\n', at);
            line = line == std::string::npos ? 0 : line + 1;
            text.insert(line, rng() % 2 ? " " : "  ");
          }
        }
      }
      ++tries;
      taken += Check(text);
    }
  }
  // The bound grows with the number of texts: the built-in base alone gives 80 tries, of which
  // more than 8 must be taken.
  EXPECT_GT(taken, tries / 10);
}

}  // namespace
}  // namespace vtr::yaml
