#include "runner/suite_run/case_watch.h"

namespace vtr::runner {
namespace {

// Each line of `text` after `prefix`.
std::string Prefixed(std::string_view prefix, std::string_view text) {
  std::string out;
  while (!text.empty()) {
    size_t end = text.find('\n');
    out.append(prefix);
    out.append(text.substr(0, end));
    out.push_back('\n');
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

std::string Fields(std::string_view prefix, const HeaderList& header) {
  std::string out;
  for (const auto& [name, value] : header) {
    out.append(prefix).append(name).append(": ").append(value).push_back('\n');
  }
  return out;
}

}  // namespace

std::string ShownBody(std::string_view body, size_t limit, bool cut) {
  if (body.size() <= limit && !cut) return std::string(body);
  return std::string(body.substr(0, limit)) + "...";
}

void CaseWatch::Reset() {
  detail_ = ExchangeDetail();
  notes_.clear();
  checking_ = false;
  broken_ = false;
  unchecked_content_type_.reset();
}

Status CaseWatch::Sending(const SentRequest& request) {
  if (secrets_) {
    Status missing = secrets_->TakeMisses();
    if (!missing.ok()) return missing;
  }
  detail_.sent = true;
  detail_.method = request.method;
  detail_.url = request.url;
  if (verbose_) {
    std::string text =
        "> " + request.method + " " + request.url + "\n" + Fields("> ", request.header);
    if (!request.body.empty()) {
      text += ">\n" + Prefixed("> ", ShownBody(request.body, kVerboseBodyBytes, false));
    }
    (void)verbose_->Write(text);
  }
  return Ok();
}

void CaseWatch::Received(const ReceivedResponse& response) {
  detail_.received = true;
  detail_.status = response.status;
  detail_.header = response.header;
  detail_.body = std::string(response.body.substr(0, kFailureBodyBytes));
  detail_.body_cut = response.body.size() > kFailureBodyBytes || !response.body_complete;
  broken_ = response.failure.has_value();
  if (verbose_) {
    std::string text = "< " + response.status + "\n" + Fields("< ", response.header);
    if (!response.body.empty()) {
      text += "<\n" +
              Prefixed("< ", ShownBody(response.body, kVerboseBodyBytes, !response.body_complete));
    }
    (void)verbose_->Write(text);
  }
}

}  // namespace vtr::runner
