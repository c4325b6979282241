// What a run keeps of each case as its runner runs it (a CaseObserver):
// the method and address sent, the answer's status, fields and the first
// bytes of its body, the notes of skipped checks, and whether the checks
// began. With a verbose writer it also prints every request and answer in
// full as they pass. Before a request goes out it fails the case when the
// secret store recorded a secret that was not found.
#ifndef VTR_RUNNER_SUITE_RUN_CASE_WATCH_H_
#define VTR_RUNNER_SUITE_RUN_CASE_WATCH_H_

#include <optional>
#include <string>
#include <vector>

#include "runner/case_observer.h"
#include "runner/suite_run/secret_store.h"
#include "util/writer.h"

namespace vtr::runner {

// How much of a body a failure shows, and verbose output.
inline constexpr size_t kFailureBodyBytes = 2048;
inline constexpr size_t kVerboseBodyBytes = 64 * 1024;

// What a report shows of one exchange.
struct ExchangeDetail {
  bool sent = false;
  std::string method;
  std::string url;
  bool received = false;
  std::string status;
  HeaderList header;
  std::string body;  // at most kFailureBodyBytes
  bool body_cut = false;
};

class CaseWatch : public CaseObserver {
 public:
  // `verbose`: where requests and answers are printed, or null. `secrets`
  // may be null.
  CaseWatch(util::Writer* verbose, SecretStore* secrets) : verbose_(verbose), secrets_(secrets) {}

  // Forgets the previous case.
  void Reset();

  size_t BodyExcerpt() const override { return verbose_ ? kVerboseBodyBytes : kFailureBodyBytes; }
  Status Sending(const SentRequest& request) override;
  void Received(const ReceivedResponse& response) override;
  void Checking() override { checking_ = true; }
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
  util::Writer* verbose_;
  SecretStore* secrets_;
  ExchangeDetail detail_;
  std::vector<std::string> notes_;
  bool checking_ = false;
  bool broken_ = false;
  std::optional<std::string> unchecked_content_type_;
};

// The body as shown: the first `limit` bytes, then "..." when there is
// more (or `cut`).
std::string ShownBody(std::string_view body, size_t limit, bool cut);

}  // namespace vtr::runner

#endif  // VTR_RUNNER_SUITE_RUN_CASE_WATCH_H_
