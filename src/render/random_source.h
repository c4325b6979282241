// The process-wide random source behind String, for the custom functions.
#ifndef VTR_RENDER_RANDOM_SOURCE_H_
#define VTR_RENDER_RANDOM_SOURCE_H_

#include <cstdint>

namespace vtr::render {

// A uniformly chosen number in [0, n). REQUIRES: n > 0.
uint64_t RandomBelow(uint64_t n);

}  // namespace vtr::render

#endif  // VTR_RENDER_RANDOM_SOURCE_H_
