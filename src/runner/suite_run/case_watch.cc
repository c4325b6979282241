/*
 * Records one case's exchange in detail_ as the observer calls arrive and, with a verbose writer,
 * prints it along the way. Reset comes before each case; Sending then stores the request,
 * SentOnWire swaps in the fields that really went out, and Received adds the answer. The flag
 * printed_request_ keeps PrintRequest from repeating itself, so Received and Finish can call it as
 * a fallback. Header values pass through ShownFieldValue before they are stored, so the printed
 * text and the kept detail show the same masked credentials.
 */
#include "runner/suite_run/case_watch.h"

#include "net/header.h"
#include "runner/suite_run/console_text.h"

namespace vtr::runner::suite_run {
namespace {

// Each line of `text` after `prefix`.
std::string Prefixed(std::string_view prefix, std::string_view text) {
  // A final line feed adds no empty line: "a\nb" and "a\nb\n" both give "> a" and "> b".
  std::string out;
  while (!text.empty()) {
    size_t end = text.find('\n');
    out.append(prefix);
    out.append(text.substr(0, end));
    out.push_back('\n');
    // npos + 1 wraps to 0, so going on here would remove nothing and loop forever.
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

HeaderList Shown(const HeaderList& header) {
  HeaderList out;
  out.reserve(header.size());
  for (const auto& [name, value] : header) out.emplace_back(name, ShownFieldValue(name, value));
  return out;
}

// The fields of a request head; the request line is left out.
HeaderList HeadFields(std::string_view head) {
  HeaderList fields;
  bool first = true;
  while (!head.empty()) {
    size_t end = head.find("\r\n");
    std::string_view line = head.substr(0, end);
    // The last line may lack its CRLF; the head is then used up whole.
    head.remove_prefix(end == std::string_view::npos ? head.size() : end + 2);
    if (first) {
      first = false;
      continue;
    }
    size_t colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    fields.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return fields;
}

}  // namespace

std::string ShownBody(std::string_view body, size_t limit, bool cut) {
  // `cut` tells of a body shortened by the caller: a 3000-byte request is stored as 2048 bytes,
  // which fits the limit, yet still needs the "...".
  if (body.size() <= limit && !cut) return std::string(body);
  return std::string(body.substr(0, limit)) + "...";
}

std::string ShownFieldValue(std::string_view name, std::string_view value) {
  std::string canonical = net::CanonicalHeaderKey(name);
  if (canonical != "Authorization" && canonical != "Proxy-Authorization") {
    return std::string(value);
  }
  size_t space = value.find(' ');
  // With no scheme in front, the whole value may be the credential.
  if (space == std::string_view::npos) return "***";
  return std::string(value.substr(0, space)) + " ***";
}

void CaseWatch::Reset() {
  detail_ = ExchangeDetail();
  notes_.clear();
  checking_ = false;
  broken_ = false;
  printed_request_ = false;
  unchecked_content_type_.reset();
}

void CaseWatch::PrintRequest() {
  if (!verbose_ || printed_request_) return;
  printed_request_ = true;
  std::string text =
      "> " + detail_.method + " " + detail_.url + "\n" + Fields("> ", detail_.sent_header);
  if (!detail_.sent_body.empty()) {
    text += ">\n" +
            Prefixed("> ", ShownBody(detail_.sent_body, kRequestBodyBytes, detail_.sent_body_cut));
  }
  (void)verbose_->Write(ConsoleSafe(text));  // -v output only: the verdict does not depend on it
}

Status CaseWatch::Sending(const SentRequest& request) {
  // Checked before anything is recorded, so a case stopped here leaves `sent` false and Finish
  // prints nothing for it.
  if (secrets_) {
    Status missing = secrets_->TakeMisses();
    if (!missing.ok()) return missing;
  }
  detail_.sent = true;
  detail_.method = request.method;
  detail_.url = request.url;
  detail_.sent_header = Shown(request.header);
  detail_.sent_body = std::string(request.body.substr(0, kRequestBodyBytes));
  detail_.sent_body_cut = request.body.size() > kRequestBodyBytes;
  return Ok();
}

void CaseWatch::SentOnWire(std::string_view head) {
  detail_.sent_header = Shown(HeadFields(head));
  detail_.on_wire = true;
  // A redirect chain sends a request per hop: print each as it went.
  if (printed_request_ && verbose_) {
    // The request line comes from this head, since only Sending sets detail_.url.
    std::string line(head.substr(0, head.find("\r\n")));
    // -v output only, as in PrintRequest.
    (void)verbose_->Write(ConsoleSafe("> " + line + "\n" + Fields("> ", detail_.sent_header)));
    return;
  }
  PrintRequest();
}

void CaseWatch::Finish() {
  if (detail_.sent) PrintRequest();
}

void CaseWatch::Received(const ReceivedResponse& response) {
  // Keeps the request above its answer when no head was reported.
  PrintRequest();
  detail_.received = true;
  detail_.status = response.status;
  detail_.header = Shown(response.header);
  detail_.body = std::string(response.body.substr(0, kFailureBodyBytes));
  detail_.body_cut = response.body.size() > kFailureBodyBytes || !response.body_complete;
  // A broken transfer makes failure_is_check() false even once the checks have begun.
  broken_ = response.failure.has_value();
  if (verbose_) {
    std::string text = "< " + response.status + "\n" + Fields("< ", detail_.header);
    if (!response.body.empty()) {
      // Taken from response.body, as detail_.body stops at the shorter kFailureBodyBytes.
      text += "<\n" +
              Prefixed("< ", ShownBody(response.body, kVerboseBodyBytes, !response.body_complete));
    }
    (void)verbose_->Write(ConsoleSafe(text));  // -v output only, as in PrintRequest
  }
}

}  // namespace vtr::runner::suite_run
