// A cheap look at how deeply a JSON text nests, so deep input is never
// handed to code that walks values recursively.
#ifndef VTR_RUNNER_GRPC_JSON_DEPTH_H_
#define VTR_RUNNER_GRPC_JSON_DEPTH_H_

#include <string_view>

namespace vtr::runner::grpc {

// Deeper than any message the Protocol Buffers JSON parser accepts.
inline constexpr int kMaxJsonNesting = 256;

// True when the arrays and objects of `text` (strings skipped) nest at most
// `limit` levels. Malformed text is measured as far as it goes.
bool NestsAtMost(std::string_view text, int limit = kMaxJsonNesting);

}  // namespace vtr::runner::grpc

#endif  // VTR_RUNNER_GRPC_JSON_DEPTH_H_
