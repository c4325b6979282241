/*
 * Checks how code addresses are traced to files and function names, first on a fixed maps text and
 * then on the running test program. ListLoadedObjects supplies the build ids that ReadCodeMappings
 * attaches to its mappings. Symbolizer and SymbolTable are tried on addresses and files with known
 * answers, including ones they must refuse.
 */
#include "extension/process_maps.h"

#include <gtest/gtest.h>

#include "extension/symbolizer.h"
#include "support/process.h"

namespace vtr::extension {
namespace {

TEST(ProcessMaps, ParsesExecutableMappingsOnly) {
  const char kMaps[] =
      "55d0c0000000-55d0c0001000 r--p 00000000 08:01 1234    /opt/my app/bin\n"
      "55d0c0001000-55d0c0005000 r-xp 00001000 08:01 1234    /opt/my app/bin\n"
      "7f0000000000-7f0000002000 r-xp 0000a000 08:01 99      /usr/lib/libold.so (deleted)\n"
      "7f0000100000-7f0000101000 rwxp 00000000 00:00 0 \n"
      "7ffd00000000-7ffd00002000 r-xp 00000000 00:00 0       [vdso]\n"
      "garbage line\n"
      "7ffe00000000-7ffe00001000 rw-p 00000000 00:00 0       [stack]";
  std::vector<CodeMapping> mappings = ParseCodeMappings(kMaps);
  // Of the seven lines, the r--p and rw-p ones and the malformed one are dropped without spoiling
  // the rest. Spaces within a path survive, the " (deleted)" mark is cut off, and an anonymous
  // executable mapping stays with an empty path.
  ASSERT_EQ(mappings.size(), 4u);
  EXPECT_EQ(mappings[0].start, 0x55d0c0001000u);
  EXPECT_EQ(mappings[0].limit, 0x55d0c0005000u);
  EXPECT_EQ(mappings[0].file_offset, 0x1000u);
  EXPECT_EQ(mappings[0].path, "/opt/my app/bin");
  EXPECT_EQ(mappings[1].path, "/usr/lib/libold.so");
  EXPECT_EQ(mappings[1].file_offset, 0xa000u);
  EXPECT_EQ(mappings[2].path, "");
  EXPECT_EQ(mappings[3].path, "[vdso]");
}

TEST(ProcessMaps, ProgramComesFirstWithItsBuildId) {
  std::vector<LoadedObject> objects = ListLoadedObjects();
  ASSERT_FALSE(objects.empty());
  EXPECT_EQ(objects[0].path, "/proc/self/exe");
  EXPECT_FALSE(objects[0].build_id.empty());

  std::vector<CodeMapping> mappings = ReadCodeMappings(objects);
  ASSERT_FALSE(mappings.empty());
  // The address of a function linked into the test program, so the mapping around it must be the
  // program's own.
  auto here = reinterpret_cast<uintptr_t>(&ListLoadedObjects);
  EXPECT_LE(mappings[0].start, here);  // this code is the program's
  EXPECT_GT(mappings[0].limit, here);
  EXPECT_EQ(mappings[0].build_id, objects[0].build_id);
  // The object is listed as /proc/self/exe, but its mapping carries the real path. Without a
  // slash, npos + 1 wraps to 0 and the whole path is compared.
  EXPECT_EQ(mappings[0].path.substr(mappings[0].path.rfind('/') + 1), "extension_test");
}

namespace {
// Internal linkage: only the full symbol table names it.
__attribute__((noinline)) int LocalFunctionToName(int x) { return x * 3 + 1; }
}  // namespace

TEST(Symbolizer, NamesFunctionsTheProgramDoesNotExport) {
  Symbolizer symbolizer;
  FunctionName name;
  // An address inside the function, past its first byte.
  ASSERT_TRUE(symbolizer.Lookup(reinterpret_cast<uintptr_t>(&LocalFunctionToName) + 1, &name));
  // The function sits in an unnamed namespace nested in another, hence the repeated part.
  EXPECT_EQ(name.name,
            "vtr::extension::(anonymous namespace)::(anonymous namespace)::"
            "LocalFunctionToName(int)");
  // A search limited to position 0 is a prefix test: system_name keeps the mangled form, while
  // name is the readable one.
  EXPECT_EQ(name.system_name.rfind("_ZN", 0), 0u);
  EXPECT_EQ(LocalFunctionToName(1), 4);

  // A function of a shared library, through the loader's exported symbols.
  ASSERT_TRUE(symbolizer.Lookup(reinterpret_cast<uintptr_t>(&::getpid), &name));
  // Only part of the name is compared, as a C library may export the same address under an alias
  // such as __getpid.
  EXPECT_NE(name.name.find("getpid"), std::string::npos) << name.name;

  // An address this low lies in the first page, which is normally left unmapped, so no object
  // covers it.
  EXPECT_FALSE(symbolizer.Lookup(0x10, &name));
}

TEST(Symbolizer, RejectsFilesThatAreNotTheLoadedOnes) {
  testing_support::TempDir dir;
  testing_support::WriteFile(dir.path() + "/not-elf", "just text, not an object file");
  EXPECT_EQ(SymbolTable::Read(dir.path() + "/not-elf", ""), nullptr);
  EXPECT_EQ(SymbolTable::Read(dir.path() + "/missing", ""), nullptr);
  // The program's own table, but another build id than the one loaded.
  EXPECT_NE(SymbolTable::Read("/proc/self/exe", ""), nullptr);
  // The second argument is the build id the file must have. An empty one accepts the program's
  // table, and one that differs gives null, just as a missing or non-ELF file does.
  EXPECT_EQ(SymbolTable::Read("/proc/self/exe", "00112233"), nullptr);
}

// Text that is not a valid mangled name comes back unchanged. In the valid one, 3vtr and 1f are
// names with their lengths, E closes the nesting and v stands for no parameters.
TEST(Symbolizer, Demangles) {
  EXPECT_EQ(Demangle("_ZN3vtr1fEv"), "vtr::f()");
  EXPECT_EQ(Demangle("main"), "main");
  EXPECT_EQ(Demangle("_Zbroken"), "_Zbroken");
}

}  // namespace
}  // namespace vtr::extension
