/*
 * Decodes the bytes that LoadPProf returns for a profile name and compares them with a process
 * state the test has set up beforehand. HeldBlocks keeps allocations alive under a known function
 * name, and ParkedThreads keeps named threads waiting inside another, so samples can be matched by
 * function or by thread label. That state must exist before the profile is taken and last until it
 * is decoded. Thread counts come from ListThreads once the threads are parked. The last test
 * passes the same bytes to Go's pprof tool.
 */
#include "extension/pprof.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "extension/extension.h"
#include "extension/heap_samples.h"
#include "extension/thread_stacks.h"
#include "support/pprof_reader.h"

namespace vtr::extension {
namespace {

namespace pb = perftools::profiles;
using testing_support::DecodeProfile;
using testing_support::ProfileString;
using testing_support::SampleFunctions;
using testing_support::SampleLabel;

// A decoding failure is recorded but does not stop the caller, which then goes on with whatever
// was decoded, possibly an empty profile.
pb::Profile Load(const std::string& name) {
  pb::Profile profile;
  EXPECT_TRUE(DecodeProfile(LoadPProf(name), &profile)) << name;
  return profile;
}

// Keeps the profile's order, because a sample's values are matched to the types by position: with
// "alloc_objects/count" first, value(0) is a number of objects.
std::vector<std::string> SampleTypes(const pb::Profile& profile) {
  std::vector<std::string> types;
  for (const pb::ValueType& type : profile.sample_type()) {
    types.push_back(ProfileString(profile, type.type()) + "/" +
                    ProfileString(profile, type.unit()));
  }
  return types;
}

// Matches a substring because symbolized names can carry namespaces and parameter lists around the
// bare function name.
bool Mentions(const std::vector<std::string>& functions, const std::string& part) {
  for (const std::string& function : functions) {
    if (function.find(part) != std::string::npos) return true;
  }
  return false;
}

// Zero when sampling is unavailable. Otherwise the environment variable wins over the default, so
// "4096" gives 4096, and text that is no number gives 0 through atoll.
int64_t ExpectedHeapPeriod() {
  if (!HeapSamplingAvailable()) return 0;
  const char* set = std::getenv(kHeapSamplingVariable);
  return set ? std::atoll(set) : kDefaultHeapSamplingPeriod;
}

// The kernel's thread id, which the profile's "tid" label holds; pthread_self() would give an
// unrelated value.
pid_t Tid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

using Blocks = std::vector<std::unique_ptr<char[]>>;

// Allocations the heap profile must find, made here so that it names this
// function; nothing else is allocated here.
__attribute__((noinline)) void HoldMemoryForHeapProfile(size_t size, Blocks* held) {
  for (auto& block : *held) block.reset(new char[size]);
}

// The vector gets its storage here, before the call, so the pointer array is not charged to
// HoldMemoryForHeapProfile. The caller must keep the result alive while it takes the profile,
// since destroying it frees the blocks.
Blocks HeldBlocks(size_t count, size_t size) {
  Blocks held(count);
  HoldMemoryForHeapProfile(size, &held);
  return held;
}

// Threads parked where the goroutine profile must find them.
class ParkedThreads {
 public:
  // Returns only once count threads are waiting in ParkForGoroutineProfile. A thread raises
  // parked_ under the mutex and gives the mutex up only by waiting, so the full count seen here
  // means the last one waits too.
  ParkedThreads(int count, const char* name, bool deaf) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this, name, deaf] {
        // Linux allows 15 characters plus the terminator and refuses longer names, so names passed
        // here must stay within that. It is set before parking, hence visible when the constructor
        // returns.
        pthread_setname_np(pthread_self(), name);
        if (deaf) {
          // The mask belongs to this thread alone. A blocked signal stays pending, so its handler
          // never runs here and the thread cannot report a stack.
          sigset_t all;
          sigfillset(&all);
          pthread_sigmask(SIG_BLOCK, &all, nullptr);
        }
        ParkForGoroutineProfile();
      });
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return parked_ == count; });
  }
  ~ParkedThreads() {
    {
      // Setting the flag under the mutex keeps a thread from missing the wake-up between testing
      // released_ and going to sleep. The scope must end before the joins, because a woken thread
      // needs the mutex to leave its wait.
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  __attribute__((noinline)) void ParkForGoroutineProfile() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++parked_;
    // The constructor and the parked threads share one condition variable, so notify_all is
    // needed: notify_one could wake a parked thread, which would sleep again and leave the
    // constructor waiting.
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int parked_ = 0;
  bool released_ = false;
  std::vector<std::thread> threads_;
};

// Names must match exactly: a capital letter, a trailing space or a line break is enough to get
// empty data.
TEST(PProf, NamesWithoutAProfileGiveEmptyData) {
  for (const char* name :
       {"", "nope", "block", "mutex", "profile", "Heap", "heap ", "goroutine\n"}) {
    EXPECT_EQ(LoadPProf(name), "") << name;
  }
}

TEST(PProf, HeapProfileFindsSampledLiveAllocations) {
  // 16384 blocks of 4096 bytes are 67108864 bytes, enough for a sampled estimate to come near the
  // true size.
  constexpr size_t kBlocks = 16384, kBlockSize = 4096;  // 64 MiB
  Blocks held = HeldBlocks(kBlocks, kBlockSize);

  for (const char* name : {"heap", "allocs"}) {
    SCOPED_TRACE(name);
    pb::Profile profile = Load(name);
    EXPECT_EQ(SampleTypes(profile),
              (std::vector<std::string>{"alloc_objects/count", "alloc_space/bytes",
                                        "inuse_objects/count", "inuse_space/bytes"}));
    EXPECT_EQ(ProfileString(profile, profile.period_type().type()), "space");
    EXPECT_EQ(ProfileString(profile, profile.period_type().unit()), "bytes");
    EXPECT_EQ(profile.period(), ExpectedHeapPeriod());
    // The two names differ only in this default. With none set, pprof picks the last type,
    // inuse_space, as the Go tool test expects for "heap".
    EXPECT_EQ(ProfileString(profile, profile.default_sample_type()),
              std::string(name) == "allocs" ? "alloc_space" : "");
    EXPECT_GT(profile.time_nanos(), 0);
    if (!HeapSamplingAvailable()) {
      EXPECT_EQ(profile.sample_size(), 0);
      continue;
    }

    // The estimate from the samples of our blocks is near what they hold.
    int64_t objects = 0, space = 0;
    for (const pb::Sample& sample : profile.sample()) {
      ASSERT_EQ(sample.value_size(), 4);
      // The allocated and in-use columns agree because the profile covers live allocations; blocks
      // already freed do not add to the allocated side.
      EXPECT_EQ(sample.value(0), sample.value(2));
      EXPECT_EQ(sample.value(1), sample.value(3));
      std::vector<std::string> functions = SampleFunctions(profile, sample);
      EXPECT_FALSE(Mentions(functions, "tcmalloc")) << "allocator frames are dropped";
      // Other live allocations of the process are sampled as well and must not enter the sums.
      if (!Mentions(functions, "HoldMemoryForHeapProfile")) continue;
      ASSERT_EQ(sample.label_size(), 1);
      EXPECT_EQ(ProfileString(profile, sample.label(0).key()), "bytes");
      EXPECT_EQ(sample.label(0).num(), static_cast<int64_t>(kBlockSize));
      objects += sample.value(2);
      space += sample.value(3);
    }
    // The bounds are half and twice the 64 MiB held, wide because sampling is random.
    EXPECT_GT(space, int64_t{32} << 20);
    EXPECT_LT(space, int64_t{128} << 20);
    // Stops the test before the division below could divide by zero.
    ASSERT_GT(objects, 0);
    // Objects and bytes are scaled up alike, so their ratio must give back the block size even
    // when the totals are off; the margin of 1 allows for rounding.
    EXPECT_NEAR(static_cast<double>(space) / static_cast<double>(objects), kBlockSize, 1);

    // Every location lies in the mapping it names; the program's comes first.
    ASSERT_GT(profile.mapping_size(), 0);
    EXPECT_FALSE(ProfileString(profile, profile.mapping(0).build_id()).empty());
    for (const pb::Location& location : profile.location()) {
      // Id 0 means that the location has no mapping. Other ids count from 1, so id 1 is
      // mapping(0), and the check on mapping.id() confirms that numbering.
      if (location.mapping_id() == 0) continue;
      const pb::Mapping& mapping = profile.mapping(static_cast<int>(location.mapping_id() - 1));
      EXPECT_EQ(mapping.id(), location.mapping_id());
      EXPECT_GE(location.address(), mapping.memory_start());
      EXPECT_LT(location.address(), mapping.memory_limit());
    }
  }
}

TEST(PProf, GoroutineProfileHasEveryThreadWithItsNameAndStack) {
  ParkedThreads parked(2, "pprof-parked", /*deaf=*/false);
  ParkedThreads deaf(1, "pprof-deaf", /*deaf=*/true);
  // Counted after both groups are parked, so it covers at least the main thread and the three
  // parked ones. The second count after the profile shows that taking it left no extra thread
  // behind.
  size_t threads = ListThreads().size();

  pb::Profile profile = Load("goroutine");
  EXPECT_EQ(SampleTypes(profile), (std::vector<std::string>{"goroutine/count"}));
  EXPECT_EQ(profile.period(), 1);
  EXPECT_EQ(static_cast<size_t>(profile.sample_size()), threads);
  EXPECT_EQ(ListThreads().size(), threads);

  int parked_seen = 0, deaf_seen = 0, self_seen = 0;
  for (const pb::Sample& sample : profile.sample()) {
    ASSERT_EQ(sample.value_size(), 1);
    EXPECT_EQ(sample.value(0), 1);
    std::string name = SampleLabel(profile, sample, "thread");
    std::vector<std::string> functions = SampleFunctions(profile, sample);
    if (name == "pprof-parked") {
      ++parked_seen;
      EXPECT_TRUE(Mentions(functions, "ParkForGoroutineProfile"))
          << ::testing::PrintToString(functions);
      EXPECT_FALSE(Mentions(functions, "OnStackSignal")) << "the handler's own frames are dropped";
    } else if (name == "pprof-deaf") {
      ++deaf_seen;  // blocks the signal: counted, without a stack
      EXPECT_EQ(sample.location_id_size(), 0);
    }
    for (const pb::Label& label : sample.label()) {
      // The calling thread is found by its id; its own stack must show the profiling function that
      // is collecting it.
      if (ProfileString(profile, label.key()) == "tid" && label.num() == Tid()) {
        ++self_seen;
        EXPECT_TRUE(Mentions(functions, "GoroutineProfile")) << ::testing::PrintToString(functions);
        // The start-up restart keeps the program's name.
        EXPECT_EQ(name, "extension_test");
      }
    }
  }
  EXPECT_EQ(parked_seen, 2);
  EXPECT_EQ(deaf_seen, 1);
  EXPECT_EQ(self_seen, 1);
}

TEST(PProf, ThreadCreateProfileCountsThreads) {
  ParkedThreads parked(3, "pprof-parked", /*deaf=*/false);
  size_t threads = ListThreads().size();
  pb::Profile profile = Load("threadcreate");
  EXPECT_EQ(SampleTypes(profile), (std::vector<std::string>{"threadcreate/count"}));
  // Sums the values instead of counting samples, so the total holds even if one sample stands for
  // several threads.
  int64_t total = 0, parked_seen = 0;
  for (const pb::Sample& sample : profile.sample()) {
    total += sample.value(0);
    if (SampleLabel(profile, sample, "thread") == "pprof-parked") ++parked_seen;
  }
  EXPECT_EQ(total, static_cast<int64_t>(threads));
  EXPECT_EQ(parked_seen, 3);
}

// Profiles taken from several threads at once, while threads start and end
// and another one waits in a system call, which the signals must not break.
TEST(PProf, ConcurrentProfilesWhileThreadsComeAndGo) {
  std::atomic<bool> stop{false};
  std::atomic<int> churned{0};
  std::vector<std::thread> churners;
  for (int i = 0; i < 2; ++i) {
    // Every round starts a thread that lives for about 200 microseconds, so a thread can end
    // between being listed and being signalled.
    churners.emplace_back([&] {
      while (!stop) {
        std::thread([] { std::this_thread::sleep_for(std::chrono::microseconds(200)); }).join();
        ++churned;
      }
    });
  }
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // A value that read() does not return: -1 is an error, 0 the end of the pipe and 1 the byte, so
  // -2 would mean that no result was stored.
  ssize_t got = -2;
  std::thread reader([&] {
    char byte;
    got = ::read(pipe_fds[0], &byte, 1);
  });

  std::vector<std::thread> profilers;
  std::atomic<int> failures{0};
  for (const char* name : {"goroutine", "goroutine", "heap", "threadcreate", "allocs"}) {
    profilers.emplace_back([&, name] {
      for (int i = 0; i < 8; ++i) {
        pb::Profile profile;
        if (!DecodeProfile(LoadPProf(name), &profile) || profile.sample_type_size() == 0)
          ++failures;
        // The main thread, both churners, the reader and the calling profiler live throughout, so
        // the floor of 3 does not depend on short-lived threads.
        if (std::string(name) == "goroutine" && profile.sample_size() < 3) ++failures;
      }
    });
  }
  // The order matters: churning and the blocked read must last until the final profile is done.
  // Only then is the byte written that lets the reader finish, and joining it makes got readable
  // here.
  for (std::thread& profiler : profilers) profiler.join();
  stop = true;
  for (std::thread& churner : churners) churner.join();
  ASSERT_EQ(::write(pipe_fds[1], "x", 1), 1);
  reader.join();
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);

  EXPECT_EQ(failures, 0);
  EXPECT_GT(churned, 0);
  EXPECT_EQ(got, 1) << "the blocked read restarts after each interruption";
}

TEST(PProf, GoToolReadsEveryProfile) {
  if (!testing_support::HaveGoTool()) GTEST_SKIP() << "go is not installed";
  Blocks held = HeldBlocks(4096, 4096);
  ParkedThreads parked(1, "pprof-parked", /*deaf=*/false);
  // Built after the parked thread exists, so the tool's total must include it.
  std::string thread_total = "of " + std::to_string(ListThreads().size()) + " total";

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> expected;
  };
  // Without samples (sanitizer builds) the heap profiles still read.
  std::string held_here = HeapSamplingAvailable() ? "HoldMemoryForHeapProfile" : "Showing nodes";
  const Case kCases[] = {
      {"heap", {"-top"}, {"File: extension_test", "Type: inuse_space", held_here}},
      {"allocs", {"-top"}, {"Type: alloc_space", held_here}},
      {"goroutine", {"-top"}, {"Type: goroutine", "ParkForGoroutineProfile"}},
      {"goroutine", {"-tags"}, {"thread:", "pprof-parked"}},
      {"threadcreate", {"-top"}, {"Type: threadcreate", thread_total}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    // Without its own symbolization the tool can only show names stored in the profile, and the
    // high node count keeps small entries from being cut out of the listing.
    args.insert(args.end(), {"-symbolize=none", "-nodecount=100000"});
    std::string out;
    EXPECT_EQ(testing_support::RunGoPProf(args, LoadPProf(c.name), &out), 0) << out;
    for (const std::string& text : c.expected)
      EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
  }
}

}  // namespace
}  // namespace vtr::extension
