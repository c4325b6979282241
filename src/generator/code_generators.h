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

// A curl command line for the case's request; the suite is not used. The
// command runs as written for any case and sends what the HTTP runner
// would send.
//
// The case is completed in place first: an empty method becomes "GET", and
// the API becomes its address with the query appended (ApiWithQuery in
// plain_template.h: keys in ascending order, keys and values URL-encoded,
// "&" after an address that has a query already). The command is then one
// item per line, here without the " \" that ends every line but the last:
//
//   curl -X POST 'http://host/p?a=1&b=two+words'
//     -H 'X-A: 1'
//     -b 'session=abc; theme=dark'
//     --data-raw '{"k": "it'\''s"}'
//
// with one -H line per header in ascending name order, a -b line with the
// cookies (after a Cookie header of the case's own, which it replaces),
// and then the form fields, one per line, when the case has any:
// --form-string 'name=value' for a multipart form (Content-Type exactly
// multipart/form-data; that header is left to curl, which adds the
// boundary), else --data-urlencode 'name=value' (the name URL-encoded here,
// the value by curl); without form fields a --data-raw line when the body
// text is not empty. HEAD is written as --head. Every value goes between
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
//   1. makes the body: with form fields, a multipart form when the
//      Content-Type is exactly multipart/form-data, else the fields
//      URL-encoded (in name order); without, the body text;
//   2. creates the request with the method, the API with the query
//      appended (as the curl command has it) and the body;
//   3. sets Content-Type to application/x-www-form-urlencoded for such a
//      form, then every header in name order, then the multipart type with
//      its boundary, then the Cookie field with the case's cookies (after
//      its own Cookie header);
//   4. sends it with http.DefaultClient;
//   5. panics with "status code is not N" unless the status is N, the
//      case's expected status (200 when it sets none);
//   6. prints the whole reply body with println (to standard error).
// Failures in steps 1, 2, 4 and 6 panic with the error. Every value of the
// case appears as a Go string literal, whatever bytes it holds, so the
// program compiles as it stands.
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
