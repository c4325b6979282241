// The functions every expression of the process can call, registered once
// at start-up (RegisterExprFunctions). Each takes its arguments as dynamic
// values and answers a dynamic value or an error; an error ends the
// expression's run with that message.
//
//   sleep(DURATION)
//     A text is a duration such as "300ms" or "1h30m" (a text that is none
//     fails with the parser's error); an integer counts seconds; any other
//     value does nothing. Negative durations return at once. No argument:
//     "the duration param is required". Answers nil.
//
//   httpReady(API, RETRY[, CHECK])
//     GETs API up to RETRY times, one second apart, until it answers 200
//     (and, with CHECK, until the expression CHECK holds over the answered
//     JSON object: its members, and the whole object as "data"). Answers
//     nil when ready; otherwise "failed to wait for the API ready in N
//     times". Argument errors: "usage: api retry", "the API param should be
//     a string", "the retry param should be a integer", "the check param
//     should be a string" (when it is needed). An answer whose body
//     is no JSON object, or a CHECK that fails to compile, fails to run or is
//     not boolean ("the result of CHECK should be a bool"), ends the wait at
//     once with that error. Logs "waiting for API" before each pause.
//     Requests follow up to 10 redirects over http and https only, verify
//     TLS certificates, use the proxy settings of the environment and give
//     up connecting after 30 seconds.
//
//   command(TEXT)
//     Runs `sh -c TEXT` and answers its standard output and standard error
//     together (nil when it printed nothing); a failure such as a non-zero
//     exit status ("exit status 3") is the error. Argument errors: "the
//     command param is required", "the command param should be a string".
//
//   writeFile(PATH, CONTENT)
//     Writes CONTENT to the file PATH, created with mode 0644 (before the
//     umask) or truncated. Answers nil; the error is the write's ("open
//     PATH: no such file or directory"). Argument errors: "usage: path
//     content", "the path param should be a string", "the content param
//     should be a string".
//
// Thread-safe. "sleep" and "httpReady" block the calling thread.
#ifndef VTR_RUNNER_VERIFY_EXPR_FUNCTIONS_H_
#define VTR_RUNNER_VERIFY_EXPR_FUNCTIONS_H_

#include <nlohmann/json.hpp>
#include <vector>

#include "base/error.h"

namespace vtr::runner::verify {

Result<nlohmann::json> ExprFuncSleep(const std::vector<nlohmann::json>& args);
Result<nlohmann::json> ExprFuncHTTPReady(const std::vector<nlohmann::json>& args);
Result<nlohmann::json> ExprFuncCommand(const std::vector<nlohmann::json>& args);
Result<nlohmann::json> ExprFuncWriteFile(const std::vector<nlohmann::json>& args);

// Adds "sleep", "httpReady", "command" and "writeFile" to the process-wide
// expression functions (replacing functions of those names); fails once
// they are frozen. REQUIRES: called during start-up.
Status RegisterExprFunctions();

}  // namespace vtr::runner::verify

#endif  // VTR_RUNNER_VERIFY_EXPR_FUNCTIONS_H_
