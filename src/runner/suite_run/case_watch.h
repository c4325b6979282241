// What a run keeps of each case as its runner runs it (a CaseObserver):
// the request as it went on the wire (method, address, every field, the
// first bytes of the body), the answer's status, fields and the first bytes
// of its body, the check that failed, the body checks that could not run,
// and whether the checks began. With a verbose writer it also prints every
// request and answer as they pass, control bytes escaped (console_text.h).
// Before a request goes out it fails the case when the secret store
// recorded a secret that was not found.
//
// The credentials of Authorization and Proxy-Authorization fields are kept
// as "***" behind their scheme (ShownFieldValue), whatever the secrets.
#ifndef VTR_RUNNER_SUITE_RUN_CASE_WATCH_H_
#define VTR_RUNNER_SUITE_RUN_CASE_WATCH_H_

#include <optional>
#include <string>
#include <vector>

#include "runner/case_observer.h"
#include "runner/suite_run/secret_store.h"
#include "util/writer.h"

namespace vtr::runner::suite_run {

// How much of a body a failure shows, and verbose output; request bodies
// are shown up to kRequestBodyBytes in both.
inline constexpr size_t kFailureBodyBytes = 2048;
inline constexpr size_t kVerboseBodyBytes = 64 * 1024;
inline constexpr size_t kRequestBodyBytes = 2048;

// What a report shows of one exchange.
struct ExchangeDetail {
  bool sent = false;
  std::string method;
  std::string url;
  HeaderList sent_header;  // as on the wire when known, else as built
  bool on_wire = false;    // sent_header is what went out
  std::string sent_body;   // at most kRequestBodyBytes
  bool sent_body_cut = false;
  bool received = false;
  std::string status;
  HeaderList header;
  std::string body;  // at most kFailureBodyBytes
  bool body_cut = false;
  std::vector<std::string> failed_check;  // the field below the case, if known
};

class CaseWatch : public CaseObserver {
 public:
  // `verbose`: where requests and answers are printed, or null. `secrets`
  // may be null.
  CaseWatch(util::Writer* verbose, SecretStore* secrets) : verbose_(verbose), secrets_(secrets) {}

  // Forgets the previous case.
  void Reset();
  // The case is over: a request that went out but was never printed (its
  // head did not reach the wire, no answer came) is printed now.
  void Finish();

  size_t BodyExcerpt() const override { return verbose_ ? kVerboseBodyBytes : kFailureBodyBytes; }
  Status Sending(const SentRequest& request) override;
  void SentOnWire(std::string_view head) override;
  void Received(const ReceivedResponse& response) override;
  void Checking() override { checking_ = true; }
  void FailedCheck(const std::vector<std::string>& field) override { detail_.failed_check = field; }
  void Skipped(std::string_view note) override { notes_.emplace_back(note); }
  void BodyUnchecked(std::string_view content_type) override {
    unchecked_content_type_ = std::string(content_type);
  }

  const ExchangeDetail& detail() const { return detail_; }
  const std::vector<std::string>& notes() const { return notes_; }
  // Whether a failure of the case is a check that failed (the checks began
  // and the transfer did not break), as opposed to a case that could not
  // run.
  bool failure_is_check() const { return checking_ && !broken_; }
  // The content type of an answer whose body checks could not run, if any.
  const std::optional<std::string>& unchecked_content_type() const {
    return unchecked_content_type_;
  }

 private:
  void PrintRequest();

  util::Writer* verbose_;
  SecretStore* secrets_;
  ExchangeDetail detail_;
  std::vector<std::string> notes_;
  bool checking_ = false;
  bool broken_ = false;
  bool printed_request_ = false;
  std::optional<std::string> unchecked_content_type_;
};

// The body as shown: the first `limit` bytes, then "..." when there is
// more (or `cut`).
std::string ShownBody(std::string_view body, size_t limit, bool cut);

// A field value as dumps and reports show it: the credentials of an
// Authorization or Proxy-Authorization field as "***" after the scheme
// ("Basic ***"), every other value as it is.
std::string ShownFieldValue(std::string_view name, std::string_view value);

}  // namespace vtr::runner::suite_run

#endif  // VTR_RUNNER_SUITE_RUN_CASE_WATCH_H_
