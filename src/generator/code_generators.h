// The built-in code generators (see generator.h for the registry).
//
// Registered at start-up as "curl", "golang" and "gRPCPayload". All three
// are stateless and thread-safe; each changes the records it is given as
// documented below.
#ifndef VTR_GENERATOR_CODE_GENERATORS_H_
#define VTR_GENERATOR_CODE_GENERATORS_H_

#include <string>

#include "generator/generator.h"

namespace vtr::generator {

// A curl command line for the case's request; the suite is not used.
//
// The case is completed in place first: an empty method becomes "GET", and
// the query parameters are appended to the API without URL encoding ("?"
// unless the API already ends with one, then key=value pairs in ascending
// key order joined by "&"; a "?" with nothing after it is dropped again).
// The command is then one item per line, here without the " \" that ends
// every line but the last:
//
//   curl -X POST 'http://host/p?a=1&b=2'
//     -H 'X-A: 1'
//     --data-raw '{"k": "it'\''s"}'
//
// with one -H line per header in ascending name order and the --data-raw
// line only when the body text is not empty. Every value goes between
// single quotes, a single quote inside it written as '\'' , so the command
// passes each value to curl byte for byte; line breaks inside a value stay
// inside its quotes. The method is written bare when it consists of
// letters, digits, "-", "_" and "." only, and quoted like a value
// otherwise.
class CurlGenerator : public CodeGenerator {
 public:
  Result<std::string> Generate(suite::TestSuite* suite, suite::TestCase* testcase) const override;
};

// A complete Go program (package main, standard library only) that sends
// the case's request; the suite is not used. An empty method becomes "GET"
// in the case. The program's main:
//   1. makes the body: the form fields URL-encoded (in name order) when the
//      request has any, else the body text;
//   2. creates the request with the method, the API as URL and the body;
//   3. sets every header, in name order;
//   4. sends it with http.DefaultClient;
//   5. panics with "status code is not 200" unless the status is 200;
//   6. prints the whole reply body with println (to standard error).
// Failures in steps 2, 4 and 6 panic with the error. Every value of the
// case appears as a Go string literal, whatever bytes it holds, so the
// program compiles as it stands. The query map is not used.
class GolangGenerator : public CodeGenerator {
 public:
  Result<std::string> Generate(suite::TestSuite* suite, suite::TestCase* testcase) const override;
};

// An example JSON payload for the gRPC method the case names, compiled
// from the suite's RPC description (see runner/grpc/payload_generator.h,
// which also documents how the suite's import paths may change).
class GRPCPayloadGenerator : public CodeGenerator {
 public:
  Result<std::string> Generate(suite::TestSuite* suite, suite::TestCase* testcase) const override;
};

}  // namespace vtr::generator

#endif  // VTR_GENERATOR_CODE_GENERATORS_H_
