// A clock for tests: answers one pinned instant and remembers whether it was
// read, so a table can insist that a case which reads "now" states the
// instant its expectation follows from.
//
//   PinnedClock clock;                          // nothing pinned yet
//   clock.Pin("2026-07-15T12:00:00Z");          // RFC 3339
//   ... render or evaluate with &clock ...
//   EXPECT_FALSE(clock.was_read());             // for a case without a "now"
#ifndef VTR_TESTS_SUPPORT_PINNED_CLOCK_H_
#define VTR_TESTS_SUPPORT_PINNED_CLOCK_H_

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "golang/clock.h"
#include "golang/time.h"

namespace vtr::testing_support {

class PinnedClock : public golang::Clock {
 public:
  // Unpinned, the clock answers 2001-02-03T04:05:06Z.
  PinnedClock() : now_(golang::Time::Unix(981173106)) {}
  explicit PinnedClock(std::string_view rfc3339) : PinnedClock() { Pin(rfc3339); }

  // Pins the clock to an RFC 3339 instant and forgets earlier reads. The
  // instant is answered in the local zone, as the system clock answers it.
  void Pin(std::string_view rfc3339) {
    auto t = golang::Parse("2006-01-02T15:04:05.999999999Z07:00", rfc3339);
    if (!t.ok()) {
      std::cerr << "PinnedClock: not an RFC 3339 instant: " << rfc3339 << "\n";
      std::abort();
    }
    now_ = t->In(golang::Location::Local());
    read_ = false;
  }

  golang::Time Now() const override {
    read_ = true;
    return now_;
  }

  bool was_read() const { return read_; }

 private:
  golang::Time now_;
  mutable std::atomic<bool> read_{false};
};

}  // namespace vtr::testing_support

#endif  // VTR_TESTS_SUPPORT_PINNED_CLOCK_H_
