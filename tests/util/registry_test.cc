/*
 * Covers a named-entry registry through its life: filled under a duplicate policy, frozen, then
 * only read. Lookups are valid in both phases, including from another thread while entries are
 * still being added.
 */
#include "util/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace vtr::util {
namespace {

TEST(Registry, DuplicatePolicies) {
  Registry<int> first(DuplicatePolicy::kKeepFirst, "duplicated kind %q");
  ASSERT_TRUE(first.Add("a", 1).ok());
  Status again = first.Add("a", 2);
  ASSERT_FALSE(again.ok());
  // The constructor's pattern supplies the error text, with %q replaced by the quoted name.
  EXPECT_EQ(again.error().message(), "duplicated kind \"a\"");
  EXPECT_EQ(*first.Find("a"), 1);

  Registry<int> later(DuplicatePolicy::kReplace, "unused %q");
  const int* entry = nullptr;
  ASSERT_TRUE(later.Add("a", 1).ok());
  entry = later.Find("a");
  ASSERT_TRUE(later.Add("a", 2).ok());
  EXPECT_EQ(*later.Find("a"), 2);
  EXPECT_EQ(entry, later.Find("a"));  // replaced in place
}

TEST(Registry, FreezeRefusesAdditionsAndKeepsEntries) {
  Registry<std::string> registry(DuplicatePolicy::kReplace, "duplicated %q");
  ASSERT_TRUE(registry.Add("b", "two").ok());
  ASSERT_TRUE(registry.Add("a", "one").ok());
  EXPECT_FALSE(registry.frozen());
  registry.Freeze();
  registry.Freeze();  // idempotent
  EXPECT_TRUE(registry.frozen());
  // One name is present and one is new; both are refused, so freezing overrides even kReplace.
  for (const char* name : {"a", "c"}) {
    Status added = registry.Add(name, "late");
    ASSERT_FALSE(added.ok()) << name;
    EXPECT_EQ(added.error().message(), std::string("\"") + name + "\": the registry is frozen");
  }
  EXPECT_EQ(registry.Get("a"), "one");
  EXPECT_EQ(registry.Get("c"), "");  // absent: a default value
  EXPECT_EQ(registry.Find("c"), nullptr);
  // Names come back sorted, although "b" was added first.
  EXPECT_THAT(registry.Names(), ::testing::ElementsAre("a", "b"));
}

TEST(Registry, LookupsWhileFillingAndAfterFreeze) {
  Registry<int> registry(DuplicatePolicy::kKeepFirst, "duplicated %q");
  std::thread reader([&] {
    // The result is ignored because it depends on timing: a key not yet added gives the default 0.
    for (int i = 0; i < 1000; ++i) registry.Get(std::to_string(i % 10));  // races with Add
  });
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(registry.Add(std::to_string(i), i).ok());
  // The reader captures registry by reference and must finish before the test moves on to the
  // frozen phase.
  reader.join();
  registry.Freeze();
  std::thread after([&] { EXPECT_EQ(registry.Get("7"), 7); });
  after.join();
  EXPECT_EQ(registry.Names().size(), 10u);
}

}  // namespace
}  // namespace vtr::util
