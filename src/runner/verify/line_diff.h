// A line-by-line difference of two texts, for messages that show how a
// received body differs from the expected one.
#ifndef VTR_RUNNER_VERIFY_LINE_DIFF_H_
#define VTR_RUNNER_VERIFY_LINE_DIFF_H_

#include <string>
#include <string_view>

namespace vtr::runner::verify {

// One output line per line of `a` and `b`, in order: prefixed with " " when
// both texts have it, "-" when only `a` has it and "+" when only `b` has
// it; the lines joined by "\n". A line is compared with its line break, so
// a last line without one differs from the same line with one. Where both
// texts have changed lines, the removed lines come before the added ones.
//
// The difference is a shortest one unless the texts differ in more than a
// few thousand lines; past that the remaining middle part is shown as
// removed and added as a whole, which keeps time and memory bounded.
std::string LineDiff(std::string_view a, std::string_view b);

}  // namespace vtr::runner::verify

#endif  // VTR_RUNNER_VERIFY_LINE_DIFF_H_
