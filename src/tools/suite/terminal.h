// What the tool's own output may assume of the terminal it goes to.
#ifndef VTR_TOOLS_SUITE_TERMINAL_H_
#define VTR_TOOLS_SUITE_TERMINAL_H_

namespace vtr::suite_tool {

// Whether output to `fd` may be coloured (runner/suite_run/paint.h): it is
// a terminal and NO_COLOR is not set to a non-empty value.
bool ColourWanted(int fd);

}  // namespace vtr::suite_tool

#endif  // VTR_TOOLS_SUITE_TERMINAL_H_
