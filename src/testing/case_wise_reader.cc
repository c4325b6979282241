#include "testing/case_wise_reader.h"

#include <functional>
#include <limits>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "golang/utf8.h"
#include "testing/suite_codec.h"
#include "testing/suite_schema.h"
#include "util/format.h"
#include "yaml/block_reader.h"
#include "yaml/node.h"

namespace vtr::suite {
namespace {

// The budget a whole document of `nodes` nodes gets (yaml::VisitBudget):
// a text without aliases never uses it up.
size_t BudgetFor(size_t nodes) { return std::max<size_t>(100000, nodes * 16); }

bool AllUtf8(const yaml::Node& node) {
  if (node.kind == yaml::NodeKind::kScalar) return golang::ValidUtf8(node.value);
  for (const yaml::Node* child : node.children) {
    if (!AllUtf8(*child)) return false;
  }
  return true;
}

// A digest of a tree but for the lines it is written on: what a case read
// again alone must match.
uint64_t TreeDigest(const yaml::Node& node, uint64_t digest = 14695981039346656037ull) {
  auto add = [&digest](uint64_t word) {
    digest = (digest ^ word) * 1099511628211ull;
    digest ^= digest >> 32;
  };
  add(static_cast<uint64_t>(node.kind) | static_cast<uint64_t>(node.tag) << 8 |
      static_cast<uint64_t>(node.has_merge) << 16 | static_cast<uint64_t>(node.height) << 32);
  add(node.children.size());
  add(node.value.size());
  add(std::hash<std::string_view>()(node.value));
  for (const yaml::Node* child : node.children) digest = TreeDigest(*child, digest);
  return digest;
}

// The bytes of a case as a text of their own: the first line given back the
// blanks before it, so that every line keeps its column.
std::string Alone(std::string_view text, size_t begin, size_t end) {
  size_t line = text.rfind('\n', begin);
  size_t column = line == std::string_view::npos ? begin : begin - line - 1;
  std::string alone(column, ' ');
  alone.append(text.substr(begin, end - begin));
  return alone;
}

// Decodes and checks each case as it is read; gives up at the first one
// that is not plainly good. Keeping the text, it hands each case on and
// remembers where it is written instead of holding it.
class CaseCollector : public yaml::internal::ItemSink {
 public:
  CaseCollector() = default;
  explicit CaseCollector(const std::function<void(const TestCase&)>* each) : each_(each) {}

  bool Item(const yaml::Node& item, size_t node_count,
            const yaml::internal::ItemPlace& place) override {
    if (!AllUtf8(item) || !QuickCheckSuiteItem(item, BudgetFor(node_count))) return false;
    Decoded<TestCase> decoded = DecodeCase(item, BudgetFor(node_count));
    if (decoded.error) return false;
    if (!names_.insert(decoded.value.Name).second) return false;
    if (each_ == nullptr) {
      cases_.push_back(std::move(decoded.value));
      return true;
    }
    // Read again alone, the case must give this tree.
    places_.push_back(
        {static_cast<uint32_t>(place.begin), static_cast<uint32_t>(place.end), TreeDigest(item)});
    if (*each_) (*each_)(decoded.value);
    return true;
  }

  std::vector<TestCase> TakeCases() { return std::move(cases_); }
  std::vector<TextKeptSuite::Place> TakePlaces() { return std::move(places_); }

 private:
  const std::function<void(const TestCase&)>* each_ = nullptr;
  std::vector<TestCase> cases_;
  std::vector<TextKeptSuite::Place> places_;
  std::unordered_set<std::string> names_;
};

// The root's "items" holds nothing the collector did not take.
bool NoItemsLeft(const yaml::Node& root) {
  bool left = false;
  yaml::ForEachPair(root, [&](const yaml::Node& key, const yaml::Node& value) {
    if (key.value == "items" && value.kind == yaml::NodeKind::kSequence && !value.children.empty())
      left = true;
    return !left;
  });
  return !left;
}

// The suite without the cases `collector` took, when all of it is plainly
// good.
std::optional<TestSuite> ReadWith(std::string_view text, CaseCollector* collector) {
  yaml::Document header;
  if (!yaml::internal::ReadBlockSubset(text, &header, collector)) return std::nullopt;
  const yaml::Node* root = header.root();
  if (root == nullptr || root->kind != yaml::NodeKind::kMapping || root->has_merge) {
    return std::nullopt;
  }
  if (!NoItemsLeft(*root) || header.FirstInvalidUtf8Line() != 0) return std::nullopt;
  if (!QuickCheckSuiteTree(root, yaml::VisitBudget(header))) return std::nullopt;
  Decoded<TestSuite> decoded = DecodeSuite(header);
  if (decoded.error) return std::nullopt;
  return std::move(decoded.value);
}

}  // namespace

std::optional<TestSuite> ReadCaseWise(std::string_view text) {
  CaseCollector collector;
  std::optional<TestSuite> suite = ReadWith(text, &collector);
  if (suite) suite->Items = collector.TakeCases();
  return suite;
}

std::optional<TextKeptSuite> TextKeptSuite::Read(std::string* text,
                                                 const std::function<void(const TestCase&)>& each) {
  // Places are kept in 32 bits.
  if (text->size() >= std::numeric_limits<uint32_t>::max()) return std::nullopt;
  CaseCollector collector(&each);
  std::optional<TestSuite> suite = ReadWith(*text, &collector);
  if (!suite) return std::nullopt;
  TextKeptSuite kept;
  kept.suite_ = std::move(*suite);
  kept.places_ = collector.TakePlaces();
  kept.text_ = std::move(*text);
  return kept;
}

Result<TestCase> TextKeptSuite::Case(size_t index) const {
  const Place& place = places_[index];
  yaml::Document doc;
  if (yaml::internal::ReadBlockSubset(Alone(text_, place.begin, place.end), &doc) &&
      doc.root() != nullptr && TreeDigest(*doc.root()) == place.digest) {
    Decoded<TestCase> decoded = DecodeCase(*doc.root(), BudgetFor(doc.node_count()));
    if (!decoded.error) return std::move(decoded.value);
  }
  return Error(util::Sprintf("case %d of the suite does not read alone as it reads in place",
                             static_cast<int>(index + 1)));
}

std::vector<TestCase> TextKeptSuite::Cases() const {
  std::optional<TestSuite> whole = ReadCaseWise(text_);
  return whole ? std::move(whole->Items) : std::vector<TestCase>();
}

}  // namespace vtr::suite
