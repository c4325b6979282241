#include <iostream>
#include <string>
#include <vector>

#include "cmd/root_command.h"
#include "extension/extension.h"
#include "extension/pprof.h"
#include "startup/startup.h"
#include "util/log.h"

int main(int argc, char** argv) {
  // May restart the program to turn on heap sampling: before anything else.
  vtr::extension::EnableHeapSampling(argv);
  // Before any thread starts, so that only the stop watcher sees the signals.
  vtr::extension::BlockStopSignals();
  if (vtr::Status started = vtr::startup::InitializeProcess(); !started.ok()) {
    vtr::util::Logf("%s", started.error().message());
    return 1;
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  return vtr::cmd::ExecuteRootCommand(args, std::cout, std::cerr);
}
