/*
 * Runs the root command in process with given arguments and two string streams, then checks the
 * exit code and which stream got the text. Help and version go to the first stream with code 0,
 * while a bad flag gives code 1 and writes the error and usage to the second. None of these cases
 * starts a server, because each ends while the command line is handled.
 */
#include "cmd/root_command.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vtr::cmd {
namespace {

TEST(RootCommand, HelpNamesTheProgramAndItsFlags) {
  std::ostringstream out, err;
  EXPECT_EQ(ExecuteRootCommand({"--help"}, out, err), 0);
  // The whole text is compared, so a change to a flag, its default or its column spacing needs a
  // change here.
  EXPECT_EQ(out.str(),
            "A store extension for git\n"
            "\n"
            "Usage:\n"
            "  vtr-store-git [flags]\n"
            "\n"
            "Flags:\n"
            "  -h, --help            help for vtr-store-git\n"
            "      --host string     The address to listen on, for instance 127.0.0.1 to serve "
            "this machine only (default every interface)\n"
            "  -p, --port int        The port to listen on (default 7074)\n"
            "      --socket string   The socket to listen on, for instance: "
            "/var/run/vtr-store-git.sock\n");
  EXPECT_EQ(err.str(), "");
  std::ostringstream out2, err2;
  // A positional argument before the flag does not prevent help, and -h gives the same text as
  // --help.
  EXPECT_EQ(ExecuteRootCommand({"extra", "-h"}, out2, err2), 0);
  EXPECT_EQ(out2.str(), out.str());
}

TEST(RootCommand, VersionNamesTheBuild) {
  std::ostringstream out, err;
  EXPECT_EQ(ExecuteRootCommand({"--version"}, out, err), 0);
  // rfind with position 0 can match only at the start, so this is a prefix test; the
  // build-dependent version after it stays open.
  EXPECT_EQ(out.str().rfind("vtr-store-git version ", 0), 0u) << out.str();
  EXPECT_EQ(out.str().find("version \n"), std::string::npos);  // never empty
}

// Long and short flags word their errors differently: a missing value is reported as "--port" in
// one case and as "'p' in -p" in the other. A bad value names both forms whichever was used.
TEST(RootCommand, BadFlagsFailWithErrorAndUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--bogus"}, "Error: unknown flag: --bogus\n"},
      {{"-x"}, "Error: unknown shorthand flag: 'x' in -x\n"},
      {{"-p", "abc"},
       "Error: invalid argument \"abc\" for \"-p, --port\" flag: strconv.ParseInt: parsing "
       "\"abc\": invalid syntax\n"},
      {{"--port=9x"},
       "Error: invalid argument \"9x\" for \"-p, --port\" flag: strconv.ParseInt: parsing "
       "\"9x\": invalid syntax\n"},
      {{"--port"}, "Error: flag needs an argument: --port\n"},
      {{"-p"}, "Error: flag needs an argument: 'p' in -p\n"},
      {{"--host"}, "Error: flag needs an argument: --host\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(ExecuteRootCommand(c.args, out, err), 1) << c.args[0];
    // The error must come first in the stream; the usage text follows it.
    EXPECT_EQ(err.str().rfind(c.error, 0), 0u) << err.str();
    EXPECT_NE(err.str().find("Usage:\n  vtr-store-git [flags]"), std::string::npos);
    EXPECT_EQ(out.str(), "");
  }
}

}  // namespace
}  // namespace vtr::cmd
