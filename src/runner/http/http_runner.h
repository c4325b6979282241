// The runner of kind "http": sends the request of a test case to an HTTP
// API and checks the answer against the case's expectation.
//
//   std::unique_ptr<SimpleTestCaseRunner> runner = NewSimpleTestCaseRunner();
//   runner->WithOutputWriter(&util::StdoutWriter());
//   runner->WithWriteLevel("debug");
//   nlohmann::json output;
//   Status st = runner->RunTestCase(test_case, data, context, &output);
//
// RunTestCase, in order; the first failure skips the rest up to the
// closing steps:
//   1. log "start to run: 'NAME'"; the record's begin time;
//   2. render the request with `data` (BodyFromFile below the call
//      context's "parentDir"); the request body (a form, multipart or
//      URL-encoded, sets its Content-Type);
//   3. the address: the rendered API, its query merged with the case's
//      Query (values added after those present) and re-encoded with keys in
//      order; header names in canonical form ("x-id" is sent as "X-Id");
//   4. the before job; the runner's cookies, then the case's Cookie map;
//   5. log "start to send request to API"; send: an http:// address through
//      the environment's proxy, any other without proxy, its certificate
//      verified unless WithSecure gave Insecure; redirects followed (at most
//      ten requests); the call context cancels the transfer;
//   6. log at debug "status code: N"; render the expectation (status 0
//      becomes 200); the status ("error is: case: NAME, expect E, actual
//      A"), the expected headers ("case: NAME, expect E, actual A");
//   7. for a Content-Type that BodyFormatOf reads (body_verifier.h: JSON
//      and YAML, also as +json and +yaml suffixes, and text/plain; in any
//      case, parameters dropped): the body is read and becomes
//      GetResponseRecord() and the record's body, then
//      VerifyResponseBodyData (its parsed body is the output) and the
//      schema; other types are not read (log at trace "skip to read the
//      body due to it is not struct content: \"TYPE\""). Body checks that
//      could not run are told to the case observer (BodyUnchecked);
//   8. the answer's Set-Cookie cookies are kept for later cases (not after
//      a failure of step 7 before the schema check).
// Closing: the after job when the case passed so far, with the output as
// "current"; the record (group, name, method and API as rendered, error)
// to the reporter. `*output` is the parsed body also when the body fields,
// verify expressions or the schema failed.
//
// Connections are kept open from one case to the next. The runner changes
// the case in place (rendering) and keeps cookies and the last answer
// between cases; it serves one thread at a time.
#ifndef VTR_RUNNER_HTTP_HTTP_RUNNER_H_
#define VTR_RUNNER_HTTP_HTTP_RUNNER_H_

#include <memory>
#include <string>
#include <vector>

#include "runner/http/client.h"
#include "runner/http/cookies.h"
#include "runner/runner.h"

namespace vtr::runner::http {

class SimpleTestCaseRunner : public UnimplementedRunner {
 public:
  SimpleTestCaseRunner();

  // For a suite whose Spec has Kind "swagger" and a URL: one case per
  // operation of the document at that URL (Name the operationId, API the
  // path as written, Method the method in upper case, Query "todo" for each
  // query parameter). Otherwise, or when the document is not found (status
  // other than 200), no cases. Transport and decoding failures are errors.
  Result<std::vector<suite::TestCase>> GetSuggestedAPIs(const suite::TestSuite& suite,
                                                        const std::string& api) override;

  Status RunTestCase(suite::TestCase& test_case, const nlohmann::json& data,
                     const util::ContextPtr& context, nlohmann::json* output) override;

  void WithSuite(const suite::TestSuite&) override {}

  // The last answer whose body was read.
  const SimpleResponse& GetResponseRecord() const { return simple_response_; }

  // The cookies collected so far, in arrival order.
  const std::vector<http::Cookie>& cookies() const { return cookies_; }

 private:
  Status Run(suite::TestCase& test_case, const nlohmann::json& data,
             const util::ContextPtr& context, nlohmann::json* output, ReportRecord* record);

  SimpleResponse simple_response_;
  std::vector<http::Cookie> cookies_;
  http::HttpClient client_;
};

std::unique_ptr<SimpleTestCaseRunner> NewSimpleTestCaseRunner();

// Registers kind "http" (its creator ignores the suite). Answers
// RegisterRunner's outcome.
Status RegisterHTTPRunner();

}  // namespace vtr::runner::http

#endif  // VTR_RUNNER_HTTP_HTTP_RUNNER_H_
