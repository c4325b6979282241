/*
 * Turns flat string maps into a Store and compares the result field by field. Known keys fill
 * their fields, keys starting with "pro." become properties, and transport headers such as
 * "user-agent" are dropped. The filled store is also sent back through ToMap, which must lose
 * nothing that equality can see.
 */
#include "testing/store.h"

#include <gtest/gtest.h>

namespace vtr::suite {
namespace {

TEST(MapToStore, ReadsEveryKey) {
  Store store = MapToStore({{"name", "demo"},
                            {"owner", "team"},
                            {"description", "d"},
                            {"url", "https://host/repo.git"},
                            {"username", "u"},
                            {"password", "p"},
                            {"readonly", "true"},
                            {"disabled", "True"},
                            {"kind", "git"},
                            {"kind.url", "unix:///x"},
                            {"pro.kind.url", "prop"},
                            {"pro.", "empty-name"},
                            {"pro.timeout", "90s"},
                            {":authority", "localhost"},
                            {"user-agent", "grpc"}});
  EXPECT_EQ(store.Name, "demo");
  EXPECT_EQ(store.Owner, "team");
  EXPECT_EQ(store.Description, "d");
  EXPECT_EQ(store.URL, "https://host/repo.git");
  EXPECT_EQ(store.Username, "u");
  EXPECT_EQ(store.Password, "p");
  EXPECT_TRUE(store.ReadOnly);
  EXPECT_FALSE(store.Disabled);  // exactly "true" only
  EXPECT_EQ(store.Kind.Name, "git");
  EXPECT_EQ(store.Kind.URL, "unix:///x");
  EXPECT_FALSE(store.Kind.Enabled);
  // The prefix is cut once and the rest is kept whole: "pro.kind.url" becomes the property
  // "kind.url" without touching Kind.URL, and "pro." alone gives a property with an empty name.
  std::map<std::string, std::string> properties = {
      {"kind.url", "prop"}, {"", "empty-name"}, {"timeout", "90s"}};
  EXPECT_EQ(store.Properties, properties);
  EXPECT_EQ(MapToStore(store.ToMap()), store);
}

TEST(MapToStore, TransportHeadersOnlyGiveAnEmptyStore) {
  Store store = MapToStore({{"content-type", "application/grpc"}});
  EXPECT_EQ(store, Store());
  EXPECT_TRUE(store.Properties.empty());
}

}  // namespace
}  // namespace vtr::suite
