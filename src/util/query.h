// Query strings as Go's net/url reads and writes them (golang/query.h),
// under the names callers use.
#ifndef VTR_UTIL_QUERY_H_
#define VTR_UTIL_QUERY_H_

#include "golang/url.h"

namespace vtr::util {

using golang::EncodeQuery;
using golang::FirstQueryValue;
using golang::ParseQuery;
using golang::QueryEscape;
using golang::QueryUnescape;
using golang::QueryValues;

}  // namespace vtr::util

#endif  // VTR_UTIL_QUERY_H_
