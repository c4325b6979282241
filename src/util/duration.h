// Go's durations as text (golang/duration.h) under the names callers use.
#ifndef VTR_UTIL_DURATION_H_
#define VTR_UTIL_DURATION_H_

#include "golang/duration.h"

namespace vtr::util {

using golang::FormatDuration;
using golang::ParseDuration;
using golang::ParseDurationNanos;
using golang::TimeQuote;

}  // namespace vtr::util

#endif  // VTR_UTIL_DURATION_H_
