// time.Time values of templates: Go's time types (golang/time.h) under the
// names the date functions use, and the template Value that holds a time
// with its methods (Year, Format, UTC...).
#ifndef VTR_GOTMPL_FUNCS_GOTIME_H_
#define VTR_GOTMPL_FUNCS_GOTIME_H_

#include "golang/time.h"
#include "gotmpl/value.h"

namespace vtr::gotmpl::funcs {

using golang::Date;
using golang::Location;
using golang::ParseTime;
using golang::RoundDuration;
using golang::Time;

// A template Value holding a time.Time, and the Time of such a value
// (nullptr for any other value).
Value TimeValue(const Time& t);
const Time* TimeOf(const Value& v);

}  // namespace vtr::gotmpl::funcs

#endif  // VTR_GOTMPL_FUNCS_GOTIME_H_
