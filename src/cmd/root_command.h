// The command line of vtr-store-git: --port/-p, --socket, --help.
#ifndef VTR_CMD_ROOT_COMMAND_H_
#define VTR_CMD_ROOT_COMMAND_H_

#include <iosfwd>
#include <string>
#include <vector>

namespace vtr::cmd {

// Parses `args` (without the program name) and runs the server until a stop
// signal. Help goes to `out`; errors ("Error: ..." and the usage) and the
// banner go to `err`. Answers the process exit status: 0 after help or a
// clean stop, 1 when parsing or starting fails.
int ExecuteRootCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace vtr::cmd

#endif  // VTR_CMD_ROOT_COMMAND_H_
