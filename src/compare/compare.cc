#include "compare/compare.h"

#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "golang/strconv.h"
#include "util/format.h"

namespace vtr::compare {
namespace {

using nlohmann::json;

// The differences form a tree. A Diff is one difference at a path; when it
// stands for the differences found inside a nested object or array, it
// refers to the Chain holding them. A Chain records the differences of one
// object or array in the order they were joined: joining makes each new
// difference one level shallower than all the ones before it, and that
// nesting decides the order of the lines (see DiffText).
//
// Chains live in one vector and refer to each other by index, so that the
// tree can be built, printed and destroyed without recursion.
struct Diff {
  std::vector<std::string> path;  // the name, then possibly one more element
  std::string message;
  int nested = -1;  // index of the Chain below this path, or -1
};

struct Chain {
  std::vector<Diff> items;
};

struct Tree {
  std::vector<Chain> chains;
};

std::string JoinPath(const std::vector<std::string>& path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += '.';
    out += path[i];
  }
  return out;
}

std::string Line(const std::string& path, const std::string& message) {
  return "compare: field " + path + ": " + message;
}

// The paths of the walk below, kept in one vector: each node adds its
// elements to its parent's. A path is materialised only for the lines
// printed, so the walk stays linear in the size of the tree.
struct PathNode {
  int parent;  // -1 at the root
  const std::vector<std::string>* elements;
};

std::string Materialise(const std::vector<PathNode>& nodes, int node,
                        const std::vector<std::string>& last) {
  std::vector<const std::vector<std::string>*> parts{&last};
  for (; node >= 0; node = nodes[node].parent) parts.push_back(nodes[node].elements);
  std::string out;
  bool first = true;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    for (const std::string& element : **it) {
      if (!first) out += '.';
      first = false;
      out += element;
    }
  }
  return out;
}

// The text of a difference that has nested differences: a first-in,
// first-out walk over tasks, each a path prefix and the first `length`
// entries of a chain. The entries of chain prefix k are chain prefix k-1
// (itself a list of differences, walked later as a task of its own) and
// item k; so within one level the differences found last print first, and
// every level prints before the levels nested in it.
std::string NestedText(const Tree& tree, const Diff& diff) {
  struct Task {
    int prefix;
    int chain;
    size_t length;
  };
  std::vector<PathNode> paths{{-1, &diff.path}};
  std::deque<Task> queue{{0, diff.nested, tree.chains[diff.nested].items.size()}};
  std::string out;
  while (!queue.empty()) {
    Task task = queue.front();
    queue.pop_front();
    if (task.length > 1) queue.push_back({task.prefix, task.chain, task.length - 1});
    const Diff& entry = tree.chains[task.chain].items[task.length - 1];
    if (entry.nested >= 0) {
      paths.push_back({task.prefix, &entry.path});
      queue.push_back({static_cast<int>(paths.size()) - 1, entry.nested,
                       tree.chains[entry.nested].items.size()});
    } else {
      if (!out.empty()) out += '\n';
      out += Line(Materialise(paths, task.prefix, entry.path), entry.message);
    }
  }
  return out;
}

std::string DiffText(const Tree& tree, const Diff& diff) {
  if (diff.nested < 0) return Line(JoinPath(diff.path), diff.message);
  return NestedText(tree, diff);
}

// The text of a list of differences: the texts of its entries, one per line,
// in the order they were found.
std::string ChainText(const Tree& tree, const Chain& chain) {
  std::string out;
  for (const Diff& diff : chain.items) {
    if (!out.empty()) out += '\n';
    out += DiffText(tree, diff);
  }
  return out;
}

// The elements an array comparison sees of a value: an array's elements, a
// null's none, any other value alone.
class Elements {
 public:
  explicit Elements(const json& value) : value_(&value) {}
  size_t size() const {
    if (value_->is_array()) return value_->size();
    return value_->is_null() ? 0 : 1;
  }
  const json& at(size_t i) const { return value_->is_array() ? (*value_)[i] : *value_; }

 private:
  const json* value_;
};

std::string ScalarText(const json& value) {
  if (value.is_string()) return value.get_ref<const std::string&>();
  if (value.is_number()) return golang::FormatFloat(value.get<double>(), 'g', -1, 64);
  return util::ToText(value);
}

bool ScalarsEqual(const json& x, const json& y) {
  if (x.is_number()) return x.get<double>() == y.get<double>();
  if (x.is_string()) return x.get_ref<const std::string&>() == y.get_ref<const std::string&>();
  return true;  // null, true and false: the kind is the value
}

// One object or array being compared.
struct Frame {
  std::string name;
  const json* expected;
  const json* actual;
  bool object;
  json::const_iterator member;   // next expected member (objects)
  json::const_iterator partner;  // first actual member not before it
  size_t index = 0;              // next element (arrays)
  Chain found;
};

Frame ObjectFrame(std::string name, const json& expected, const json& actual) {
  Frame f{std::move(name), &expected, &actual, true, {}, {}, 0, {}};
  if (expected.is_object()) f.member = expected.cbegin();
  if (actual.is_object()) f.partner = actual.cbegin();
  return f;
}

Frame ArrayFrame(std::string name, const json& expected, const json& actual) {
  return Frame{std::move(name), &expected, &actual, false, {}, {}, 0, {}};
}

std::string LengthMessage(size_t expected, size_t actual) {
  return util::Sprintf("length is not equal, expect %v fields but got %v", expected, actual);
}

// What comparing two values shallowly answers: they match, they differ
// (with the message), or they are objects or arrays to descend into.
struct Step {
  enum { kMatch, kDiffer, kObject, kArray } outcome = kMatch;
  std::string message;
};

Step CompareShallow(const json& x, const json& y) {
  Kind kx = KindOf(x), ky = KindOf(y);
  if (kx != ky) {
    return {Step::kDiffer, util::Sprintf("expect type %s but got %v", KindName(kx), KindName(ky))};
  }
  if (kx == Kind::kJSON) {
    if (x.is_object()) return {Step::kObject, {}};
    size_t ex = Elements(x).size(), ey = Elements(y).size();
    if (ex != ey) return {Step::kDiffer, LengthMessage(ex, ey)};
    return {Step::kArray, {}};
  }
  if (ScalarsEqual(x, y)) return {};
  return {Step::kDiffer, util::Sprintf("expect %v but got %v", ScalarText(x), ScalarText(y))};
}

Frame Descend(const Step& step, std::string name, const json& x, const json& y) {
  return step.outcome == Step::kObject ? ObjectFrame(std::move(name), x, y)
                                       : ArrayFrame(std::move(name), x, y);
}

// Runs the comparison that starts with `root`; answers the index of the
// chain of differences it found, or -1. Names of members and positions are
// only made into texts where a difference or a nested value needs them.
int Run(Tree& tree, Frame root) {
  std::vector<Frame> stack;
  stack.reserve(32);
  stack.push_back(std::move(root));
  while (true) {
    Frame& top = stack.back();
    const json* x = nullptr;
    const json* y = nullptr;
    const std::string* key = nullptr;  // objects
    size_t index = 0;                  // arrays
    bool more = false;
    if (top.object) {
      if (top.expected->is_object() && top.member != top.expected->cend()) {
        more = true;
        key = &top.member.key();
        x = &top.member.value();
        // Both objects keep their members in key order: one merge pass
        // finds the partners.
        if (top.actual->is_object()) {
          auto end = top.actual->cend();
          while (top.partner != end && top.partner.key() < *key) ++top.partner;
          if (top.partner != end && top.partner.key() == *key) y = &top.partner.value();
        }
        ++top.member;
      }
    } else if (top.index < Elements(*top.expected).size()) {
      more = true;
      index = top.index++;
      x = &Elements(*top.expected).at(index);
      y = &Elements(*top.actual).at(index);
    }

    if (more) {
      if (y == nullptr) {
        top.found.items.push_back(
            Diff{{top.name}, util::Sprintf("field %s is not exist", *key), -1});
        continue;
      }
      Step step = CompareShallow(*x, *y);
      if (step.outcome == Step::kMatch) continue;
      std::string name = key ? *key : std::to_string(index);
      if (step.outcome == Step::kDiffer) {
        top.found.items.push_back(Diff{{top.name, std::move(name)}, std::move(step.message), -1});
      } else {
        stack.push_back(Descend(step, std::move(name), *x, *y));  // invalidates `top`
      }
      continue;
    }

    // The frame is done: hand its differences to the enclosing frame.
    int chain = -1;
    if (!top.found.items.empty()) {
      tree.chains.push_back(std::move(top.found));
      chain = static_cast<int>(tree.chains.size()) - 1;
    }
    stack.pop_back();
    if (stack.empty()) return chain;
    if (chain >= 0) stack.back().found.items.push_back(Diff{{stack.back().name}, "", chain});
  }
}

Status ChainResult(const Tree& tree, int chain) {
  if (chain < 0) return Ok();
  return Error(ChainText(tree, tree.chains[chain]));
}

}  // namespace

Kind KindOf(const json& value) {
  switch (value.type()) {
    case json::value_t::boolean: return value.get<bool>() ? Kind::kTrue : Kind::kFalse;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return Kind::kNumber;
    case json::value_t::string: return Kind::kString;
    case json::value_t::object:
    case json::value_t::array: return Kind::kJSON;
    default: return Kind::kNull;
  }
}

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::kNull: return "Null";
    case Kind::kFalse: return "False";
    case Kind::kNumber: return "Number";
    case Kind::kString: return "String";
    case Kind::kTrue: return "True";
    case Kind::kJSON: return "JSON";
  }
  return "";
}

Status Object(std::string_view name, const json& expected, const json& actual) {
  Tree tree;
  return ChainResult(tree, Run(tree, ObjectFrame(std::string(name), expected, actual)));
}

Status Array(std::string_view name, const json& expected, const json& actual) {
  size_t ex = Elements(expected).size(), ey = Elements(actual).size();
  if (ex != ey) return Error(Line(std::string(name), LengthMessage(ex, ey)));
  Tree tree;
  return ChainResult(tree, Run(tree, ArrayFrame(std::string(name), expected, actual)));
}

Status Element(std::string_view name, const json& expected, const json& actual) {
  Step step = CompareShallow(expected, actual);
  if (step.outcome == Step::kMatch) return Ok();
  if (step.outcome == Step::kDiffer) return Error(Line(std::string(name), step.message));
  Tree tree;
  return ChainResult(tree, Run(tree, Descend(step, std::string(name), expected, actual)));
}

}  // namespace vtr::compare
