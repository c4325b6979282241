// Go's durations as text.
//
// ParseDuration reads Go's duration syntax: an optional sign, then decimal
// numbers each with an optional fraction and a unit (ns, us, µs, μs, ms, s,
// m, h), as "1h30m" or "1.5s"; a lone "0" needs no unit. Errors read as
// Go's: `time: invalid duration "abc"`, `time: missing unit in duration
// "5"`, `time: unknown unit "x" in duration "5x"`. FormatDuration writes
// Go's Duration.String ("1h30m0s", "1.5s", "250µs", "0s").
#ifndef VTR_GOLANG_DURATION_H_
#define VTR_GOLANG_DURATION_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vtr::golang {

Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);
// The same, in nanoseconds.
Result<int64_t> ParseDurationNanos(std::string_view text);

std::string FormatDuration(int64_t nanoseconds);

// The quoting of Go's time package in its errors: printable ASCII as is
// ('"' and '\' escaped), every other byte as \xNN.
std::string TimeQuote(std::string_view text);

}  // namespace vtr::golang

#endif  // VTR_GOLANG_DURATION_H_
