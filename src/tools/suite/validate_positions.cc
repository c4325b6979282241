#include "tools/suite/validate_positions.h"

#include <yaml.h>

#include <algorithm>

#include "yaml/node.h"

namespace vtr::suite_tool {
namespace {

// Suite fields lie at most seven levels deep; deeper places are found by
// their ancestors, which bounds the memory a deeply nested text takes.
constexpr size_t kMaxRecordedDepth = 10;

Position At(const yaml_mark_t& mark) {
  return {static_cast<int>(mark.line) + 1, static_cast<int>(mark.column) + 1};
}

// One open collection while walking the events.
struct Frame {
  bool mapping = false;
  bool is_key = false;   // a collection used as a mapping key
  bool want_key = true;  // mappings: the next node is a key
  size_t index = 0;      // sequences: the next item's index
};

}  // namespace

std::string FieldPositions::Key(const Path& path, size_t length) {
  std::string key;
  for (size_t i = 0; i < length; ++i) {
    key += path[i];
    key.push_back('\x1f');
  }
  return key;
}

FieldPositions FieldPositions::Read(std::string_view text) {
  FieldPositions out;
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) return out;
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  std::vector<Frame> stack;
  Path path;  // the path of the node the next event starts
  bool done = false;
  while (!done) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) {
      YamlProblem problem;
      problem.problem = At(parser.problem_mark);
      if (parser.context != nullptr) problem.context = At(parser.context_mark);
      out.problem_ = problem;
      break;
    }
    const Position start = At(event.start_mark);
    // A node in a collection: a key, a mapping's value or a sequence item.
    // Answers whether the node is a value, whose end closes its path (a
    // key's component stays for the value that follows).
    auto begin_node = [&](const std::string& scalar_key, bool is_scalar) -> bool {
      if (stack.empty()) return true;
      Frame& top = stack.back();
      if (top.mapping) {
        if (top.want_key) {
          // Keys that are not scalars name nothing a suite reads.
          path.push_back(is_scalar ? scalar_key : std::string("\x1e"));
          if (path.size() <= kMaxRecordedDepth)
            out.positions_.emplace(Key(path, path.size()), start);
          top.want_key = false;
          return false;  // a key is not a value
        }
        top.want_key = true;
        return true;
      }
      path.push_back(std::to_string(top.index++));
      if (path.size() <= kMaxRecordedDepth) out.positions_.emplace(Key(path, path.size()), start);
      return true;
    };
    // The end of a value: its own path component goes.
    auto end_value = [&] {
      if (!stack.empty()) path.pop_back();
    };
    switch (event.type) {
      case YAML_SCALAR_EVENT: {
        std::string value(reinterpret_cast<const char*>(event.data.scalar.value),
                          event.data.scalar.length);
        if (begin_node(value, true)) end_value();
        break;
      }
      case YAML_ALIAS_EVENT:
        if (begin_node("", false)) end_value();
        break;
      case YAML_MAPPING_START_EVENT:
      case YAML_SEQUENCE_START_EVENT: {
        const bool is_key = !begin_node("", false);
        stack.push_back({event.type == YAML_MAPPING_START_EVENT, is_key});
        // The suite reader refuses deeper texts, and libyaml slows down
        // with every level: the rest is not read.
        if (stack.size() > static_cast<size_t>(yaml::kMaxDepth)) done = true;
        break;
      }
      case YAML_MAPPING_END_EVENT:
      case YAML_SEQUENCE_END_EVENT: {
        const bool is_key = stack.back().is_key;
        stack.pop_back();
        if (!is_key) end_value();
        break;
      }
      case YAML_DOCUMENT_END_EVENT:
      case YAML_STREAM_END_EVENT:
        done = true;  // only the first document is read
        break;
      default: break;
    }
    yaml_event_delete(&event);
  }
  yaml_parser_delete(&parser);
  return out;
}

Position FieldPositions::Find(const Path& path) const {
  for (size_t length = std::min(path.size(), kMaxRecordedDepth); length > 0; --length) {
    auto it = positions_.find(Key(path, length));
    if (it != positions_.end()) return it->second;
  }
  return {};
}

}  // namespace vtr::suite_tool
