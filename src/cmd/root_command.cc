/*
 * Parses the command line into an extension record, then runs the git store service with it. The
 * defaults go into the record first, because the parser overwrites some of them and the usage text
 * reads others. Parsing finishes before help or version is acted on, so a bad flag wins over
 * --help beside it. The memory budget is split evenly between transport and service.
 */
#include "cmd/root_command.h"

#include <iostream>
#include <optional>

#include "extension/extension.h"
#include "gitstore/git_client.h"
#include "util/format.h"
#include "version/version.h"

namespace vtr::cmd {
namespace {

// One row of the usage table. Parsing does not read these rows, so a new flag must be added to
// ParseFlags too.
struct Flag {
  std::string shorthand;  // empty when none
  std::string name;
  std::string type;  // "int", "string"; empty for the help flag
  std::string usage;
  std::string default_text;  // shown as "(default X)" when not empty
};

// The port default shown comes from ext.port, which parsing leaves alone, not from ext.Port; a
// usage text printed after an accepted --port still shows the original default.
std::vector<Flag> Flags(const extension::Extension& ext) {
  return {
      {"h", "help", "", "help for " + ext.GetFullName(), ""},
      {"", "host", "string",
       "The address to listen on, for instance 127.0.0.1 to serve this machine only (default "
       "every interface)",
       ""},
      {"p", "port", "int", "The port to listen on", std::to_string(ext.port)},
      {"", "socket", "string",
       util::Sprintf("The socket to listen on, for instance: /var/run/%s.sock", ext.GetFullName()),
       ""},
  };
}

// Works in two passes, since the widest left column must be known before any row can be padded.
std::string Usage(const extension::Extension& ext) {
  std::vector<Flag> flags = Flags(ext);
  std::vector<std::string> lefts;
  size_t widest = 0;
  for (const Flag& flag : flags) {
    // The six blanks take the room of "  -p, ", so the long names line up.
    std::string left = flag.shorthand.empty() ? "      " : "  -" + flag.shorthand + ", ";
    left += "--" + flag.name;
    if (!flag.type.empty()) left += " " + flag.type;
    widest = std::max(widest, left.size());
    lefts.push_back(left);
  }
  std::string text = "Usage:\n  " + ext.GetFullName() + " [flags]\n\nFlags:\n";
  for (size_t i = 0; i < flags.size(); ++i) {
    // The widest left part, "      --socket string", has 21 characters; "  -p, --port int" has 16
    // and so gets 21 - 16 + 3 = 8 blanks.
    text += lefts[i] + std::string(widest - lefts[i].size() + 3, ' ') + flags[i].usage;
    if (!flags[i].default_text.empty()) text += " (default " + flags[i].default_text + ")";
    text += "\n";
  }
  return text;
}

// Takes an optional sign and decimal digits: "+80" gives 80, while empty text, a lone sign or
// "80a" gives no value.
std::optional<int> ParsePort(const std::string& text) {
  if (text.empty()) return std::nullopt;
  size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  long long value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
    // Tested after every digit, so `value` cannot overflow however long the text is.
    if (value > 0x7fffffffLL) return std::nullopt;
  }
  return static_cast<int>(text[0] == '-' ? -value : value);
}

// Reads the flags into `ext`. Answers false with `error` set on a bad flag.
// --version is answered but not listed, so that the usage stays as it is.
bool ParseFlags(const std::vector<std::string>& args, extension::Extension* ext, bool* help,
                bool* version, std::string* error) {
  auto set_port = [&](const std::string& flag_text, const std::string& value) {
    std::optional<int> port = ParsePort(value);
    if (!port) {
      *error = util::Sprintf(
          "invalid argument %q for %q flag: strconv.ParseInt: parsing %q: invalid syntax", value,
          flag_text, value);
      return false;
    }
    ext->Port = *port;
    return true;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") break;                         // the rest is positional
    if (arg.size() < 2 || arg[0] != '-') continue;  // positional arguments are ignored
    if (arg[1] == '-') {
      std::string name = arg.substr(2);
      std::optional<std::string> value;
      if (size_t eq = name.find('='); eq != std::string::npos) {
        // Splits at the first "=" only, so --socket=a=b yields "a=b". An empty value after "="
        // still counts as given, which is why `value` is optional.
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      if (name == "help") {
        *help = true;
        continue;
      }
      if (name == "version") {
        *version = true;
        continue;
      }
      if (name != "port" && name != "socket" && name != "host") {
        *error = "unknown flag: --" + name;
        return false;
      }
      if (!value) {
        if (i + 1 >= args.size()) {
          *error = "flag needs an argument: --" + name;
          return false;
        }
        // The next argument is consumed whatever it looks like: in "--host --help" the host
        // becomes "--help" and no help is shown.
        value = args[++i];
      }
      if (name == "port") {
        if (!set_port("-p, --port", *value)) return false;
      } else if (name == "host") {
        ext->Host = *value;
      } else {
        ext->Socket = *value;
      }
      continue;
    }
    // One or more shorthand flags: -h, -p 9000, -p9000, -p=9000.
    for (size_t j = 1; j < arg.size(); ++j) {
      char c = arg[j];
      if (c == 'h') {
        *help = true;
        continue;
      }
      if (c != 'p') {
        *error = util::Sprintf("unknown shorthand flag: '%c' in %s", static_cast<int>(c), arg);
        return false;
      }
      // Everything after "p" belongs to its value, so other shorthands can only come before it:
      // -hp9000 asks for help and sets port 9000.
      std::string value = arg.substr(j + 1);
      if (!value.empty() && value[0] == '=') value = value.substr(1);
      // Asks whether "p" ended the argument, not whether the value is empty: "-p=" fails in
      // set_port instead of taking the next argument.
      if (j + 1 >= arg.size()) {
        if (i + 1 >= args.size()) {
          *error = "flag needs an argument: 'p' in -p";
          return false;
        }
        value = args[++i];
      }
      if (!set_port("-p, --port", value)) return false;
      break;
    }
  }
  return true;
}

}  // namespace

int ExecuteRootCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  extension::Extension ext;
  ext.name = "git";
  ext.kind = "store";
  ext.port = 7074;
  ext.Port = ext.port;

  bool help = false, version = false;
  std::string error;
  if (!ParseFlags(args, &ext, &help, &version, &error)) {
    err << "Error: " << error << "\n" << Usage(ext) << "\n" << std::flush;
    return 1;
  }
  if (help) {
    out << "A store extension for git\n\n" << Usage(ext) << std::flush;
    return 0;
  }
  if (version) {
    out << ext.GetFullName() << " version " << version::BuildVersion() << "\n" << std::flush;
    return 0;
  }

  const size_t memory = extension::MemoryBudgetFromEnvironment();
  ext.transport_memory = memory / 2;
  // The service gets std::cout, not `out`, so a caller's own stream receives only the help and
  // version text.
  gitstore::GitClient service(std::cout, memory / 2);
  Status status = extension::CreateRunner(ext, &service, err);
  if (!status.ok()) {
    err << "Error: " << status.error().message() << "\n" << Usage(ext) << "\n" << std::flush;
    return 1;
  }
  return 0;
}

}  // namespace vtr::cmd
