#include "golang/clock.h"

namespace vtr::golang {
namespace {

class SystemClockImpl : public Clock {
 public:
  Time Now() const override { return Time::Now(); }
};

}  // namespace

const Clock& SystemClock() {
  static const auto* clock = new SystemClockImpl;
  return *clock;
}

}  // namespace vtr::golang
