/*
 * Builds small trees of contexts and checks how an end and a value travel through them. Cancelling
 * and deadlines pass down from a context to those derived from it, while a lookup of a value
 * climbs from a context towards the root. The trees start at Background, which ignores Cancel and
 * so cannot end them. Callbacks may run on another thread, so the tests wait for their effect or
 * join that thread before reading it.
 */
#include "util/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "support/wait.h"

namespace vtr::util {
namespace {

using namespace std::chrono_literals;

std::string ErrText(const ContextPtr& c) { return c->Err().ok() ? "" : c->Err().error().message(); }

TEST(Context, BackgroundIsNeverDone) {
  ContextPtr bg = Context::Background();
  bg->Cancel();
  EXPECT_FALSE(bg->Done());
  EXPECT_TRUE(bg->Err().ok());
  EXPECT_FALSE(bg->Deadline().has_value());
  EXPECT_FALSE(bg->WaitFor(10ms));
}

TEST(Context, CancelSpreadsToDescendantsOnly) {
  ContextPtr parent = Context::WithCancel(Context::Background());
  ContextPtr child = Context::WithValue(parent, "k", 1);
  ContextPtr grandchild = Context::WithCancel(child);
  ContextPtr sibling = Context::WithCancel(Context::Background());

  grandchild->Cancel();
  EXPECT_TRUE(grandchild->Done());
  EXPECT_FALSE(child->Done());

  parent->Cancel();
  EXPECT_TRUE(child->Done());
  EXPECT_EQ(ErrText(child), "context canceled");
  EXPECT_EQ(child->Err().error().kind(), ErrorKind::kCancelled);
  EXPECT_FALSE(sibling->Done());

  // Derived from a done context: done at once.
  EXPECT_TRUE(Context::WithCancel(parent)->Done());
}

TEST(Context, DeadlineEndsTheContextAndItsChildren) {
  ContextPtr timed = Context::WithTimeout(Context::Background(), 50ms);
  ContextPtr child = Context::WithCancel(timed);
  // Asks for one hour under a parent that has 50 ms left: the earlier deadline wins, so the child
  // reports exactly its parent's.
  ContextPtr later = Context::WithTimeout(timed, 1h);
  EXPECT_EQ(later->Deadline(), timed->Deadline());

  std::atomic<bool> called{false};
  child->OnDone([&] { called = true; });
  EXPECT_TRUE(child->WaitFor(testing_support::kEventTimeout));
  EXPECT_GE(Context::Clock::now(), *timed->Deadline());  // not before its time
  EXPECT_EQ(ErrText(timed), "context deadline exceeded");
  EXPECT_EQ(ErrText(child), "context deadline exceeded");
  EXPECT_EQ(ErrText(later), "context deadline exceeded");
  // A child that ended with its parent's deadline says so by its kind too.
  EXPECT_EQ(child->Err().error().kind(), ErrorKind::kDeadline);
  // The timer thread runs the callbacks, just after Done.
  EXPECT_TRUE(testing_support::WaitUntil("the callback", [&] { return called.load(); }));

  // A deadline already in the past ends the context before it is returned, with no wait for a
  // timer.
  EXPECT_TRUE(Context::WithTimeout(Context::Background(), -1s)->Done());
}

TEST(Context, ValuesAreFoundTowardsTheRoot) {
  ContextPtr a = Context::WithValue(Context::Background(), "name", std::string("outer"));
  ContextPtr b = Context::WithValue(a, "id", 7);
  ContextPtr c = Context::WithValue(b, "name", std::string("inner"));
  // ASSERT, since the next line dereferences the pointer, and a lookup that finds nothing gives
  // null.
  ASSERT_NE(c->ValueAs<std::string>("name"), nullptr);
  EXPECT_EQ(*c->ValueAs<std::string>("name"), "inner");
  EXPECT_EQ(*b->ValueAs<std::string>("name"), "outer");
  EXPECT_EQ(*c->ValueAs<int>("id"), 7);
  EXPECT_EQ(c->ValueAs<std::string>("id"), nullptr);  // another type
  EXPECT_EQ(c->Value("missing"), nullptr);
}

TEST(Context, CallbacksRunOnceAndCanBeRemoved) {
  ContextPtr c = Context::WithCancel(Context::Background());
  int runs = 0, removed = 0;
  c->OnDone([&] { ++runs; });
  uint64_t id = c->OnDone([&] { ++removed; });
  c->RemoveOnDone(id);
  std::thread canceller([&] { c->Cancel(); });
  // Wait shows that the context is done, not that its callbacks have finished. The join after it
  // orders the callback's write before the reads below, so a plain int is enough for the counter.
  c->Wait();
  canceller.join();
  c->Cancel();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(removed, 0);
  c->OnDone([&] { ++runs; });  // already done: runs at once
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace vtr::util
