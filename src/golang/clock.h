// Where "now" comes from. Template functions and expression builtins that
// read the current time read it from a Clock they are given, so a caller
// (a test above all) can pin it:
//
//   golang::FixedClock clock(golang::Time::Unix(1900000000));
//   render::Options env;
//   env.clock = &clock;   // {{now}} renders 2030-03-17 17:46:40 ...
//
// Thread safety: Now may be called from several threads at once.
#ifndef VTR_GOLANG_CLOCK_H_
#define VTR_GOLANG_CLOCK_H_

#include "golang/time.h"

namespace vtr::golang {

class Clock {
 public:
  virtual ~Clock() = default;
  // The current instant, in the local zone.
  virtual Time Now() const = 0;
};

// The system's clock (Time::Now: with a monotonic reading). Lives for the
// process.
const Clock& SystemClock();

// A clock that answers the same instant on every call.
class FixedClock : public Clock {
 public:
  explicit FixedClock(Time now) : now_(now) {}
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;

  Time Now() const override { return now_; }

 private:
  const Time now_;
};

}  // namespace vtr::golang

#endif  // VTR_GOLANG_CLOCK_H_
