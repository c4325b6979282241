// Limits that keep bad templates and data from exhausting the stack or
// memory. Go's engine grows its stacks instead; these bounds are far above
// what real templates reach.
#ifndef VTR_GOTMPL_LIMITS_H_
#define VTR_GOTMPL_LIMITS_H_

#include <cstddef>

namespace vtr::gotmpl {

// Nesting of lists and maps that printing, JSON encoding, comparison and
// copying walk into; deeper values print "..." or fail to encode.
inline constexpr int kMaxValueNesting = 1000;

}  // namespace vtr::gotmpl

#endif  // VTR_GOTMPL_LIMITS_H_
