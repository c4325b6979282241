// Colour for terminal output: green for a pass, red for a failure, yellow
// for what was skipped or not run.
#ifndef VTR_RUNNER_SUITE_RUN_PAINT_H_
#define VTR_RUNNER_SUITE_RUN_PAINT_H_

#include <string>
#include <string_view>

namespace vtr::runner::suite_run {

enum class Colour { kGreen, kRed, kYellow };

// `text` in `colour` when `on`, else as it is.
inline std::string Paint(std::string_view text, Colour colour, bool on) {
  if (!on) return std::string(text);
  const char* code = colour == Colour::kGreen ? "\033[32m"
                     : colour == Colour::kRed ? "\033[31m"
                                              : "\033[33m";
  return code + std::string(text) + "\033[0m";
}

}  // namespace vtr::runner::suite_run

#endif  // VTR_RUNNER_SUITE_RUN_PAINT_H_
