// Dates, durations and time zones of the expression language: now(),
// date(), duration(), timezone() and their methods and operators, on Go's
// time semantics (golang/time.h: layouts, zoneinfo zones, text forms).
// Internal to the expression module.
#ifndef VTR_EXPR_TIME_VALUES_H_
#define VTR_EXPR_TIME_VALUES_H_

#include <cstdint>
#include <span>

#include "expr/value.h"
#include "golang/clock.h"
#include "golang/time.h"

namespace vtr::expr::internal {

const ObjectType& TimeType();      // "time.Time"
const ObjectType& DurationType();  // "time.Duration"
const ObjectType& LocationType();  // "*time.Location"

Value MakeTime(const golang::Time& t);
Value MakeDuration(int64_t nanos);
bool IsTime(const Value& v);
bool IsDuration(const Value& v);
bool IsLocation(const Value& v);
const golang::Time& TimeOf(const Value& v);  // REQUIRES: IsTime(v)
int64_t DurationOf(const Value& v);          // REQUIRES: IsDuration(v)

// The builtins; arguments as the checker let them through. Throw Panic on
// failure.
Value NowBuiltin(const golang::Clock& clock, std::span<const Value> args);  // now([zone])
Value DateBuiltin(std::span<const Value> args);      // date([zone,] text[, layout[, zone name]])
Value TimezoneBuiltin(std::span<const Value> args);  // timezone(name)

}  // namespace vtr::expr::internal

#endif  // VTR_EXPR_TIME_VALUES_H_
