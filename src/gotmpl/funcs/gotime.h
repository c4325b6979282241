// time.Time values of templates: the template Value that holds a Go time
// (golang/time.h) with its methods (Year, Format, UTC...).
#ifndef VTR_GOTMPL_FUNCS_GOTIME_H_
#define VTR_GOTMPL_FUNCS_GOTIME_H_

#include "golang/time.h"
#include "gotmpl/value.h"

namespace vtr::gotmpl::funcs {

// A template Value holding a time.Time, and the Time of such a value
// (nullptr for any other value).
Value TimeValue(const golang::Time& t);
const golang::Time* TimeOf(const Value& v);

}  // namespace vtr::gotmpl::funcs

#endif  // VTR_GOTMPL_FUNCS_GOTIME_H_
