// Where the fields of a suite file are written: one pass of libyaml's event
// parser over the text, independent of the suite reader, that records the
// line and column of every mapping key and sequence item by its path.
//
//   FieldPositions where = FieldPositions::Read(text);
//   Position p = where.Find({"items", "0", "request", "body"});  // the "body" key
//
// Paths are the keys and the sequence indexes (as decimal text) from the
// top of the document. Find answers the nearest recorded ancestor for a
// path that is not recorded itself (a key brought in by a merge key or an
// alias), and {0, 0} when nothing is.
#ifndef VTR_TOOLS_SUITE_VALIDATE_POSITIONS_H_
#define VTR_TOOLS_SUITE_VALIDATE_POSITIONS_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vtr::suite_tool {

// 1-based; 0 when unknown.
struct Position {
  int line = 0;
  int column = 0;
};

// Where libyaml gave up on a text that is not YAML.
struct YamlProblem {
  Position problem;  // where the problem was found
  Position context;  // the start of the construct it was found in, if any
};

class FieldPositions {
 public:
  using Path = std::vector<std::string>;

  static FieldPositions Read(std::string_view text);

  Position Find(const Path& path) const;

  // Set when the text is not YAML; the positions read before it are kept.
  const std::optional<YamlProblem>& problem() const { return problem_; }

 private:
  static std::string Key(const Path& path, size_t length);
  std::map<std::string, Position> positions_;
  std::optional<YamlProblem> problem_;
};

}  // namespace vtr::suite_tool

#endif  // VTR_TOOLS_SUITE_VALIDATE_POSITIONS_H_
