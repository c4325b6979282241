// Text from servers and stores on its way to a terminal. Control bytes can
// clear the screen, move the cursor or rewrite earlier lines of a CI log,
// so the console shows them as escapes instead:
//
//   Print(out, ConsoleSafe(answer_body));   // "\x1b[2J" arrives as text
//
// Tab and line feed pass; every other C0 control, DEL, the C1 controls
// (U+0080 to U+009F) and bytes that are not UTF-8 become "\xNN", one
// escape per byte. Reports have their own escaping (reports.h) and do not
// use this. Apply it to outside text only, before our own colour codes are
// added around it.
#ifndef VTR_RUNNER_SUITE_RUN_CONSOLE_TEXT_H_
#define VTR_RUNNER_SUITE_RUN_CONSOLE_TEXT_H_

#include <string>
#include <string_view>

#include "util/writer.h"

namespace vtr::runner::suite_run {

std::string ConsoleSafe(std::string_view text);

// Writes everything to `out` through ConsoleSafe: for writers whose text
// all comes from outside, such as runner log lines with answer bodies.
class ConsoleSafeWriter : public util::Writer {
 public:
  // REQUIRES: `out` outlives the writer.
  explicit ConsoleSafeWriter(util::Writer* out) : out_(out) {}
  Status Write(std::string_view data) override { return out_->Write(ConsoleSafe(data)); }

 private:
  util::Writer* out_;
};

}  // namespace vtr::runner::suite_run

#endif  // VTR_RUNNER_SUITE_RUN_CONSOLE_TEXT_H_
