// A YAML document read into one tree of nodes, from which the suite model
// and the JSON document used for schema validation are both derived.
//
// Texts in the plain block style that suite files are written in are read by
// a fast reader of that style (yaml/block_reader.h); everything else by
// libyaml's event parser, driven without recursion. Both build the same
// tree. Only the first document of a stream is read. Aliases point at the node their anchor
// names (so a tree may share nodes); an alias inside its own anchor is an
// error. Nesting is limited to kMaxDepth levels, counting the levels that
// aliases bring in, so every consumer may recurse over a tree safely.
//
// Scalars are resolved as YAML 1.2's core schema with the usual extensions
// that suite files rely on: "0777" and "0o777" octals, "0b" binaries,
// underscores in numbers, "~" and the empty text as null.
#ifndef VTR_YAML_NODE_H_
#define VTR_YAML_NODE_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vtr::yaml {

inline constexpr int kMaxDepth = 1000;

// Aliases may repeat what their anchors hold; a document may expand to at
// most kMaxExpansion times its text (but always to 1 MiB), and never past
// kMaxExpandedBytes, counted in scalar bytes. Beyond, reading it fails
// before anything is built from it.
inline constexpr size_t kMaxExpansion = 100;
inline constexpr size_t kMaxExpandedBytes = 64u << 20;

enum class NodeKind : uint8_t { kScalar, kMapping, kSequence };

// How a scalar's text reads without a schema: plain scalars are resolved,
// quoted and block scalars are text; explicit tags decide for themselves.
enum class ScalarTag : uint8_t { kResolve, kStr, kBinary, kNull, kBool, kInt, kFloat };

struct Node;

// The children of a collection: a view into the document's storage.
namespace internal {
class BlockReader;
}

class NodeList {
 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const Node* operator[](size_t i) const { return data_[i]; }
  const Node* const* begin() const { return data_; }
  const Node* const* end() const { return data_ + size_; }

 private:
  friend Result<class Document> ParseDocumentWithLibyaml(std::string_view text);
  friend class internal::BlockReader;
  const Node* const* data_ = nullptr;
  size_t size_ = 0;
};

struct Node {
  NodeKind kind = NodeKind::kScalar;
  ScalarTag tag = ScalarTag::kResolve;
  bool has_merge = false;  // a mapping holding a "<<" key
  int height = 1;          // levels of nesting below and including this node
  int line = 0;            // 1-based line of the node's start
  std::string_view value;  // scalar text, owned by the document
  NodeList children;       // mappings: key, value, key, value, ...
  size_t first_child = 0;  // where the children start in the document's list

  bool IsNull() const;  // a scalar that resolves to null
  bool IsMergeKey() const;
  std::string ShortTag() const;  // "!!str", "!!int", "!!map", ... as for messages
};

class Document {
 public:
  Document() = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  Document(Document&&) = default;
  Document& operator=(Document&&) = default;

  // The document's root; nullptr for a stream without a document (empty
  // text, or comments only).
  const Node* root() const { return root_; }
  size_t node_count() const { return nodes_.size(); }

  // The line of the first text (a key or a value, !!binary ones decoded)
  // that is not valid UTF-8, or 0 when all are.
  int FirstInvalidUtf8Line() const;

 private:
  friend Result<Document> ParseDocumentWithLibyaml(std::string_view text);
  friend class internal::BlockReader;
  // Scalar texts live in blocks that never move once written.
  std::string_view Store(const char* data, size_t size);

  std::deque<Node> nodes_;
  std::vector<const Node*> children_;
  std::vector<std::unique_ptr<char[]>> text_blocks_;
  char* block_free_ = nullptr;
  size_t block_left_ = 0;
  const Node* root_ = nullptr;
  bool has_aliases_ = false;
};

// Reads the first document of `text`. Syntax errors answer libyaml's
// problem as "yaml: line N: problem". Texts in the plain block style are
// read by a fast reader of that style (yaml/block_reader.h), all others by
// libyaml; both give the same tree.
Result<Document> ParseDocument(std::string_view text);

// The same, always with libyaml.
Result<Document> ParseDocumentWithLibyaml(std::string_view text);

// The number of scalar bytes `root` holds with every alias expanded, or
// some number above `cap` once it exceeds `cap`.
uint64_t ExpandedSize(const Node& root, uint64_t cap);

// Refuses a document read from `text_size` bytes whose aliases expand it
// past the bounds above (kMaxExpansion, kMaxExpandedBytes).
Status CheckExpansion(const Node& root, size_t text_size);

// The key/value pairs of a mapping with merge keys ("<<") applied: the
// mapping's own pairs first, then merged pairs whose keys it lacks.
using Pair = std::pair<const Node*, const Node*>;
void MappingPairs(const Node& mapping, std::vector<Pair>* pairs);

// Calls f(key, value) for every pair of a mapping, merge keys applied;
// stops when f answers false, and answers false then.
template <typename F>
bool ForEachPair(const Node& mapping, F&& f) {
  if (!mapping.has_merge) {
    const NodeList& c = mapping.children;
    for (size_t i = 0; i + 1 < c.size(); i += 2) {
      if (!f(*c[i], *c[i + 1])) return false;
    }
    return true;
  }
  std::vector<Pair> pairs;
  MappingPairs(mapping, &pairs);
  for (const auto& [k, v] : pairs) {
    if (!f(*k, *v)) return false;
  }
  return true;
}

// A resolved scalar.
struct Scalar {
  enum class Kind : uint8_t { kNull, kBool, kInt, kUint, kFloat, kString };
  Kind kind = Kind::kNull;
  bool boolean = false;
  int64_t integer = 0;
  uint64_t unsigned_integer = 0;
  double floating = 0;
};

// Resolves a scalar node; an explicit tag whose text does not fit answers
// an error ("yaml: cannot decode !!str `x` as a !!int").
Result<Scalar> Resolve(const Node& node);

// Resolution of plain text as a plain scalar would be read.
Scalar ResolvePlain(std::string_view text);

// Converts a node to a dynamic value: mappings become objects (keys are the
// keys' texts), sequences arrays, scalars resolved values. `budget` counts
// the nodes visited; when it runs out (aliases expanding without bound) the
// conversion fails.
Result<nlohmann::json> ToJson(const Node& node, size_t* budget);

// A visit budget for a document: generous for plain documents, bounded for
// documents whose aliases multiply their size.
size_t VisitBudget(const Document& doc);

}  // namespace vtr::yaml

#endif  // VTR_YAML_NODE_H_
