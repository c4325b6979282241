#ifndef VTR_TOOLS_SUITE_SUBCOMMANDS_H_
#define VTR_TOOLS_SUITE_SUBCOMMANDS_H_

namespace CLI {
class App;
}

namespace vtr::suite_tool {

// Adds every subcommand to `app`. A subcommand's callback stores the process
// exit status in *exit_code.
void RegisterSubcommands(CLI::App& app, int* exit_code);

// One registration function per subcommand, each in its own file (one line
// each, in name order, so that additions merge cleanly).
void RegisterConvert(CLI::App& app, int* exit_code);   // convert.cc
void RegisterExpr(CLI::App& app, int* exit_code);      // expr.cc
void RegisterGen(CLI::App& app, int* exit_code);       // gen.cc
void RegisterRender(CLI::App& app, int* exit_code);    // render.cc
void RegisterRun(CLI::App& app, int* exit_code);       // run.cc
void RegisterSchema(CLI::App& app, int* exit_code);    // schema.cc
void RegisterStore(CLI::App& app, int* exit_code);     // store.cc
void RegisterValidate(CLI::App& app, int* exit_code);  // validate.cc

}  // namespace vtr::suite_tool

#endif  // VTR_TOOLS_SUITE_SUBCOMMANDS_H_
