// The library's emptiness test, shared by its defaults and list functions.
#ifndef VTR_GOTMPL_FUNCS_VALUES_H_
#define VTR_GOTMPL_FUNCS_VALUES_H_

#include "gotmpl/value.h"

namespace vtr::gotmpl::funcs {

// empty: nil, false, zero numbers, and empty texts, lists and maps; a
// struct is never empty.
inline bool IsEmpty(const Value& v) { return !IsTrue(v); }

}  // namespace vtr::gotmpl::funcs

#endif  // VTR_GOTMPL_FUNCS_VALUES_H_
