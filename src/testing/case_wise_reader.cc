#include "testing/case_wise_reader.h"

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "testing/suite_codec.h"
#include "testing/suite_schema.h"
#include "testing/yaml_block_reader.h"
#include "testing/yaml_node.h"
#include "util/utf8.h"

namespace vtr::suite {
namespace {

// The budget a whole document of `nodes` nodes gets (yaml::VisitBudget):
// a text without aliases never uses it up.
size_t BudgetFor(size_t nodes) { return std::max<size_t>(100000, nodes * 16); }

bool AllUtf8(const yaml::Node& node) {
  if (node.kind == yaml::NodeKind::kScalar) return util::ValidUtf8(node.value);
  for (const yaml::Node* child : node.children) {
    if (!AllUtf8(*child)) return false;
  }
  return true;
}

// Decodes and checks each case as it is read; gives up at the first one
// that is not plainly good.
class CaseCollector : public yaml::internal::ItemSink {
 public:
  bool Item(const yaml::Node& item, size_t node_count) override {
    if (!AllUtf8(item) || !QuickCheckSuiteItem(item, BudgetFor(node_count))) return false;
    Decoded<TestCase> decoded = DecodeCase(item, BudgetFor(node_count));
    if (decoded.error) return false;
    if (!names_.insert(decoded.value.Name).second) return false;
    cases_.push_back(std::move(decoded.value));
    return true;
  }

  std::vector<TestCase> Take() { return std::move(cases_); }

 private:
  std::vector<TestCase> cases_;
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

}  // namespace

std::optional<TestSuite> ReadCaseWise(std::string_view text) {
  CaseCollector collector;
  yaml::Document header;
  if (!yaml::internal::ReadBlockSubset(text, &header, &collector)) return std::nullopt;
  const yaml::Node* root = header.root();
  if (root == nullptr || root->kind != yaml::NodeKind::kMapping || root->has_merge) {
    return std::nullopt;
  }
  if (!NoItemsLeft(*root) || header.FirstInvalidUtf8Line() != 0) return std::nullopt;
  if (!QuickCheckSuiteTree(root, yaml::VisitBudget(header))) return std::nullopt;
  Decoded<TestSuite> decoded = DecodeSuite(header);
  if (decoded.error) return std::nullopt;
  decoded.value.Items = collector.Take();
  return std::move(decoded.value);
}

}  // namespace vtr::suite
