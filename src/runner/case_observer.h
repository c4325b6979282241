// What a caller may watch of a case while a runner runs it: the request as
// it goes out, the answer before any check, the moment the checks begin,
// and the checks that did not run. Tools use it to explain a failure
// (what was sent, what came back) and to tell a case that could not run
// from one that failed a check. Runners behave the same with or without an
// observer: the verdict and the order of the checks are the runner's.
//
//   class Watch : public CaseObserver { ... };
//   Watch watch;
//   runner->WithCaseObserver(&watch);
//   runner->RunTestCase(test_case, data, context, &output);
//
// The calls for one case come in this order, each at most once: Sending,
// SentOnWire (once per request of a redirect chain), Received, Checking; Skipped and BodyUnchecked
// any time after Received. A case that fails before its request goes out sees none of them. Every
// call comes from the thread running the case.
#ifndef VTR_RUNNER_CASE_OBSERVER_H_
#define VTR_RUNNER_CASE_OBSERVER_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vtr::runner {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct SentRequest {
  std::string method;     // "GET", ...; "gRPC" for a gRPC call
  std::string url;        // as sent (query included), a password hidden
  HeaderList header;      // fields (or gRPC metadata) in sending order
  std::string_view body;  // valid during the call only
};

struct ReceivedResponse {
  int status_code = 0;  // HTTP; 0 for gRPC
  std::string status;   // "200", or the gRPC status name ("OK", "NotFound")
  HeaderList header;    // fields (or the server's initial metadata)
  // The body as read, or the first bytes of one the runner did not read
  // (see CaseObserver::BodyExcerpt); valid during the call only. gRPC: the
  // response messages as JSON, one a line.
  std::string_view body;
  bool body_complete = true;  // false: `body` is only the start
  // The transfer broke after the fields arrived (lost connection, time
  // limit): the case could not finish.
  std::optional<Error> failure;
};

class CaseObserver {
 public:
  virtual ~CaseObserver() = default;

  // How many bytes of a body the runner would not read (its content type
  // is not checked) to keep for Received anyway; 0: none.
  virtual size_t BodyExcerpt() const { return 0; }

  // The request, rendered and complete, just before it goes out. An error
  // answered here becomes the case's error and nothing is sent.
  virtual Status Sending(const SentRequest&) { return Ok(); }

  // The head of the request as it went on the wire (request line, every
  // field, those the transport added included; "\r\n" line ends), when
  // the runner can tell; the last one of a redirect chain counts. May come
  // between Sending and Received, also for a case whose answer never
  // arrives.
  virtual void SentOnWire(std::string_view head) { (void)head; }

  // The answer, before any check looked at it.
  virtual void Received(const ReceivedResponse&) {}

  // The checks of the answer begin (the expectation is rendered): a
  // failure from here on is a check that failed, not a case that could not
  // run.
  virtual void Checking() {}

  // The check that failed, as the path of its field below the case in the
  // suite file: {"expect", "statusCode"}, {"expect", "header", NAME},
  // {"expect", "verify", "0"}, ... (keys of expected body fields as
  // rendered).
  virtual void FailedCheck(const std::vector<std::string>& field) { (void)field; }

  // A check that did not run, in words.
  virtual void Skipped(std::string_view) {}

  // The case expects things of the body (fields, verify expressions, a
  // schema) that cannot be checked against a body of `content_type` (empty
  // when the answer has none): it is not read, or read as text only. The
  // runner's verdict is unchanged; the caller decides what it is worth.
  virtual void BodyUnchecked(std::string_view content_type) { (void)content_type; }
};

}  // namespace vtr::runner

#endif  // VTR_RUNNER_CASE_OBSERVER_H_
