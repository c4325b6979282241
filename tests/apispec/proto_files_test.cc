/*
 * Checks the proto files built into the program in three ways: by name and size, byte for byte
 * against the source tree, and by the path prefix of the raw entries. GetProtoFiles answers names
 * relative to data/proto/, while EmbeddedProtoEntries keeps that prefix. Adding, removing or
 * editing an embedded file means updating the size table, and a change in number also the count at
 * the end.
 */
#include "apispec/proto_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "apispec/embedded_proto.h"
#include "support/process.h"

namespace vtr::apispec {
namespace {

TEST(GetProtoFiles, ElevenFilesWithTheirSizes) {
  Result<std::map<std::string, std::string>> files = GetProtoFiles();
  ASSERT_TRUE(files.ok());
  std::map<std::string, size_t> sizes;
  // Reducing the contents to sizes keeps a failure readable, and comparing whole maps catches
  // missing and extra names as well as wrong sizes.
  for (const auto& [name, content] : *files) sizes[name] = content.size();
  std::map<std::string, size_t> expected = {
      {"google/api/annotations.proto", 1044},
      {"google/api/http.proto", 15158},
      {"google/protobuf/annotations.proto", 0},
      {"google/protobuf/any.proto", 6153},
      {"google/protobuf/descriptor.proto", 49984},
      {"google/protobuf/duration.proto", 4891},
      {"google/protobuf/struct.proto", 3777},
      {"google/protobuf/timestamp.proto", 6448},
      {"protoc-gen-openapiv2/options/annotations.proto", 1759},
      {"protoc-gen-openapiv2/options/openapiv2.proto", 28721},
      {"validate/validate.proto", 31249},
  };
  EXPECT_EQ(sizes, expected);
}

TEST(GetProtoFiles, BytesEqualTheSourceTree) {
  // The files are read from the program; the tree is only the reference.
  Result<std::map<std::string, std::string>> files = GetProtoFiles();
  ASSERT_TRUE(files.ok());
  for (const auto& [name, content] : *files) {
    std::string path = std::string(VTR_SOURCE_DIR) + "/data/proto/" + name;
    EXPECT_EQ(content, testing_support::ReadFile(path)) << name;
  }
  // A fixed piece of text, so the test does not rest on the comparison with the tree alone.
  EXPECT_NE(files->at("google/api/annotations.proto").find("package google.api;"),
            std::string::npos);
}

TEST(EmbeddedProtoEntries, KeepTheLibraryPrefix) {
  for (const EmbeddedFileEntry& entry : EmbeddedProtoEntries()) {
    // 11 is the length of "data/proto/": four letters, a slash, five letters, a slash.
    EXPECT_EQ(std::string_view(entry.path).substr(0, 11), "data/proto/");
  }
  EXPECT_EQ(EmbeddedProtoEntries().size(), 11u);
}

}  // namespace
}  // namespace vtr::apispec
