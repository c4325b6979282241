/*
 * Walks paths such as spec, containers[0], image through JSON objects and checks the three parts
 * of each answer: whether the field was found, its value and an error. A missing field is not an
 * error; an index past the end of a list, or a step into something that is not an object, is. One
 * table covers most paths, and the checks after it cover the whole object, a name with two
 * brackets and a null root.
 */
#include "runner/kubernetes/nested_field.h"

#include <gtest/gtest.h>

namespace vtr::runner::kubernetes {
namespace {

using nlohmann::json;

TEST(NestedField, Table) {
  json object = json::parse(R"({
    "spec": {"replicas": 2, "containers": [{"image": "nginx"}, {"image": "redis"}],
             "tags": ["a", "b"], "weird[10]": "named", "nothing": null},
    "name": "web"})");
  struct Case {
    std::vector<std::string> path;
    bool found;
    // Null means that only the found flag and the error are compared, as for the empty path.
    const char* value;  // JSON text when found
    const char* error;
  } cases[] = {
      {{"name"}, true, R"("web")", ""},
      {{"spec", "replicas"}, true, "2", ""},
      {{"spec", "containers[0]", "image"}, true, R"("nginx")", ""},
      {{"spec", "containers[1]", "image"}, true, R"("redis")", ""},
      {{"spec", "tags[1]"}, true, R"("b")", ""},
      {{"spec", "replicas[0]"}, true, "2", ""},  // an index on a non-list is ignored
      {{"spec", "containers[10]", "image"}, false, "", ""},
      {{"spec", "weird[10]"}, true, R"("named")", ""},
      {{"spec", "missing", "deeper"}, false, "", ""},
      {{"spec", "nothing", "deeper"}, false, "", ""},
      {{}, true, nullptr, ""},
      {{"spec", "containers[2]"}, false, "", "invalid index: 2, field: [spec]"},
      {{"spec", "containers[0][1]"}, false, "", ""},  // two "[": a name, not found
      {{"spec", "replicas", "x"},
       false,
       "",
       "expect [spec replicas] type is map[string]interface{}"},
      {{"name", "x"}, false, "", "expect [name] type is map[string]interface{}"},
  };
  // Only a single-digit index shows up as an index here: containers[2] fails as out of range,
  // while containers[10] is looked up as a plain name and is just not found, the same way
  // weird[10] is found.
  for (const auto& c : cases) {
    NestedFieldResult r = NestedField(object, c.path);
    // The path is printed as JSON so that a failure tells which row it came from.
    std::string where = json(c.path).dump();
    EXPECT_EQ(r.found, c.found) << where;
    EXPECT_EQ(r.error.ok() ? "" : r.error.error().message(), c.error) << where;
    if (c.found && c.value) {
      EXPECT_EQ(r.value, json::parse(c.value)) << where;
    }
  }
  EXPECT_EQ(NestedField(object, {}).value, object);
  // With two "[" the whole text is the name, and its index is -1.
  json lists = json::parse(R"({"a[0][0]": [1]})");
  // This time the name exists and holds a list, so the lookup goes on to apply the index and
  // fails. The field in the message lists the steps before this one, which is why it is empty at
  // the root.
  NestedFieldResult twice = NestedField(lists, {"a[0][0]"});
  ASSERT_FALSE(twice.error.ok());
  EXPECT_EQ(twice.error.error().message(), "invalid index: -1, field: []");
  EXPECT_EQ(NestedField(json(), {"a"}).found, false);
}

}  // namespace
}  // namespace vtr::runner::kubernetes
