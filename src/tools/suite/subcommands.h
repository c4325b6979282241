#ifndef VTR_TOOLS_SUITE_SUBCOMMANDS_H_
#define VTR_TOOLS_SUITE_SUBCOMMANDS_H_

namespace CLI {
class App;
}

namespace vtr::suite_tool {

// Adds every subcommand to `app`. A subcommand's callback stores the process
// exit status in *exit_code.
void RegisterSubcommands(CLI::App& app, int* exit_code);

// The subcommands, one per file.
void RegisterRender(CLI::App& app, int* exit_code);

}  // namespace vtr::suite_tool

#endif  // VTR_TOOLS_SUITE_SUBCOMMANDS_H_
