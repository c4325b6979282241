// Dates and durations of the expression language (now(), date(),
// duration() and their methods), with Go's layouts, duration syntax and
// text forms. Internal to the expression module.
#ifndef VTR_EXPR_TIME_VALUES_H_
#define VTR_EXPR_TIME_VALUES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "expr/value.h"
#include "util/duration.h"
#include "util/error.h"

namespace vtr::expr::internal {

// An instant with the zone it is shown in.
struct Instant {
  int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
  int32_t nanos = 0;    // 0..999999999
  bool local = false;   // shown in the process's local zone, else at `offset`
  int32_t offset = 0;   // seconds east of UTC, when not local
  std::string zone = "UTC";
};

const ObjectType& TimeType();      // "time.Time"
const ObjectType& DurationType();  // "time.Duration"

Value MakeTime(Instant t);
Value MakeDuration(int64_t nanos);
bool IsTime(const Value& v);
bool IsDuration(const Value& v);
const Instant& TimeOf(const Value& v);   // REQUIRES: IsTime(v)
int64_t DurationOf(const Value& v);      // REQUIRES: IsDuration(v)

Instant Now();
// Go's Time.Format with a layout such as "2006-01-02 15:04:05".
std::string FormatTime(const Instant& t, std::string_view layout);
// Go's time.Parse / ParseInLocation; `local` parses zone-less text as local
// time instead of UTC.
Result<Instant> ParseTime(std::string_view layout, std::string_view text, bool local);

// date(text[, layout[, zone]]) as the builtin does it.
Value DateBuiltin(std::span<const Value> args);

// Text forms: %v of a time ("2006-01-02 15:04:05.999999999 -0700 MST") or a
// duration.
std::string TimeText(const Instant& t);

}  // namespace vtr::expr::internal

#endif  // VTR_EXPR_TIME_VALUES_H_
