/*
 * Decides on colour from the environment first, so a non-empty NO_COLOR wins even on a terminal.
 */
#include "tools/suite/terminal.h"

#include <unistd.h>

#include <cstdlib>

namespace vtr::suite_tool {

bool ColourWanted(int fd) {
  const char* no_colour = std::getenv("NO_COLOR");
  if (no_colour != nullptr && no_colour[0] != '\0') return false;
  return ::isatty(fd) == 1;
}

}  // namespace vtr::suite_tool
