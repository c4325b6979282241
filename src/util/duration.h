// Go's duration syntax: an optional sign, then decimal numbers each with an
// optional fraction and a unit (ns, us, µs, μs, ms, s, m, h), as "1h30m" or
// "1.5s"; a lone "0" needs no unit. Errors read as Go's:
// `time: invalid duration "abc"`, `time: missing unit in duration "5"`,
// `time: unknown unit "x" in duration "5x"`.
#ifndef VTR_UTIL_DURATION_H_
#define VTR_UTIL_DURATION_H_

#include <chrono>
#include <string_view>

#include "util/error.h"

namespace vtr::util {

Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

}  // namespace vtr::util

#endif  // VTR_UTIL_DURATION_H_
