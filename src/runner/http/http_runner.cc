/*
 * Runs one HTTP case from rendering to verdict. RunTestCase wraps Run: it times the case, runs the
 * after job when Run succeeded, and hands a record to the reporter whatever the outcome. Run
 * builds the request, sends it through the runner's client and checks the answer in a fixed order,
 * where the first failure ends the checks. Cookies and the last answer read stay in the runner, so
 * a case sees what earlier cases on the same runner left behind. An observer, when set, is told of
 * the stages and can stop a case before it is sent.
 */
#include "runner/http/http_runner.h"

#include <cctype>
#include <chrono>
#include <nlohmann/json.hpp>

#include "apispec/headers.h"
#include "apispec/swagger.h"
#include "golang/url.h"
#include "net/header.h"
#include "render/render.h"
#include "runner/http/request_body.h"
#include "runner/verify/verify.h"
#include "util/byte_size.h"
#include "util/format.h"

namespace vtr::runner::http {
namespace {

// The content types whose bodies are read and checked: JSON and YAML
// (also as +json and +yaml suffixes, in any case) and plain text.
bool IsStructContent(std::string_view content_type) {
  return verify::BodyFormatOf(content_type) != verify::BodyFormat::kNone;
}

// Handed to the client as want_body, so it decides from the final answer's fields before the body
// is read. Run tests the same field again afterwards, and the two must agree, or a body that was
// never read would be checked.
bool WantBody(const apispec::HeaderMap& header) {
  return IsStructContent(apispec::GetFirstHeaderValue(header, "Content-Type"));
}

// Accepts a non-empty HTTP token: "PATCH" and "X-1" pass, "GET /" fails on the blank.
bool ValidMethod(std::string_view method) {
  if (method.empty()) return false;
  for (unsigned char c : method) {
    bool token =
        std::isalnum(c) ||
        std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!token) return false;
  }
  return true;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// What a report may show of an answer.
ReceivedResponse Shown(const http::IncomingResponse& response) {
  ReceivedResponse shown;
  shown.status_code = response.status_code;
  shown.status = std::to_string(response.status_code);
  // A field with several values gives one entry per value, so two Set-Cookie values are shown as
  // two fields.
  for (const auto& [name, values] : response.header) {
    for (const std::string& value : values) shown.header.emplace_back(name, value);
  }
  shown.body =
      response.body_read ? std::string_view(response.body) : std::string_view(response.excerpt);
  // An excerpt that was not cut is the entire body, so it counts as complete as well.
  shown.body_complete = response.body_read || !response.excerpt_cut;
  shown.failure = response.body_error;
  return shown;
}

// Whether the expectation holds checks of the parsed body, which a body
// read as text only skips.
bool ChecksParsedBody(const suite::Response& expect) {
  return !expect.BodyFieldsExpect.empty() || !expect.Verify.empty() ||
         !expect.ConditionalVerify.empty();
}

// Whether it holds checks of the body, which a content type that is not
// read skips.
bool ChecksBody(const suite::Response& expect) {
  // Schema is counted here and not in ChecksParsedBody, because Run validates it against the
  // body's text and so does that for plain text too.
  return !expect.Body.empty() || ChecksParsedBody(expect) || !expect.Schema.empty();
}

// The address as log lines show it: as rendered, with a password hidden.
std::string Shown(const std::string& api, const golang::WrittenURL& url) {
  // "bob:pw@host" is redacted; "bob@host" carries no password and stays as rendered.
  if (url.has_user_info && url.user_info.find(':') != std::string::npos) return url.Redacted();
  return api;
}

}  // namespace

SimpleTestCaseRunner::SimpleTestCaseRunner() = default;

std::unique_ptr<SimpleTestCaseRunner> NewSimpleTestCaseRunner() {
  return std::make_unique<SimpleTestCaseRunner>();
}

Status RegisterHTTPRunner() {
  // Each call of the creator makes a separate runner, with its own cookies and connections.
  return RegisterRunner("http", [](suite::TestSuite&) -> std::unique_ptr<TestCaseRunner> {
    return NewSimpleTestCaseRunner();
  });
}

Result<std::vector<suite::TestCase>> SimpleTestCaseRunner::GetSuggestedAPIs(
    const suite::TestSuite& suite, const std::string& /*api*/) {
  std::vector<suite::TestCase> cases;
  if (suite.Spec.URL.empty() || suite.Spec.Kind != "swagger") return cases;
  std::optional<apispec::Swagger> doc;
  Status loaded = apispec::ParseURLToSwagger(suite.Spec.URL, &doc);
  if (!loaded.ok()) return loaded.error();
  if (!doc) return cases;
  for (const auto& [path, methods] : doc->Paths) {
    // A path with get and post gives two cases. Parameters outside the query are passed over, so a
    // placeholder in the path stays in API as written.
    for (const auto& [method, api] : methods) {
      suite::TestCase test_case;
      test_case.Name = api.OperationId;
      test_case.Request.API = path;
      test_case.Request.Method = Upper(method);
      for (const apispec::Parameter& parameter : api.Parameters) {
        if (parameter.In == "query") test_case.Request.Query[parameter.Name] = "todo";
      }
      cases.push_back(std::move(test_case));
    }
  }
  return cases;
}

Status SimpleTestCaseRunner::RunTestCase(suite::TestCase& test_case, const nlohmann::json& data,
                                         const util::ContextPtr& context, nlohmann::json* output) {
  log_->Infof("start to run: '%s'\n", test_case.Name);
  ReportRecord record;
  record.BeginTime = std::chrono::system_clock::now();
  nlohmann::json out;
  Status status = Run(test_case, data, context, &out, &record);
  // A failing after job fails a case that had passed until then.
  if (status.ok()) status = verify::RunJob(test_case.After, data, out, render_);
  record.Group = test_case.Group;
  record.Name = test_case.Name;
  record.EndTime = std::chrono::system_clock::now();
  if (!status.ok()) record.Error = status.error();
  // Read after Run because rendering changes the case in place; read earlier, the record would
  // show the unrendered templates.
  record.API = test_case.Request.API;
  record.Method = test_case.Request.Method;
  test_reporter_->PutRecord(record);
  // Filled on failure too. It is a null JSON value when Run left before a body was parsed.
  if (output) *output = std::move(out);
  return status;
}

Status SimpleTestCaseRunner::Run(suite::TestCase& test_case, const nlohmann::json& data,
                                 const util::ContextPtr& context, nlohmann::json* output,
                                 ReportRecord* record) {
  suite::Request& request = test_case.Request;
  Status rendered =
      render::Render(&request, data, GetContextValueOrEmpty(context, ParentDir()), render_);
  if (!rendered.ok()) return rendered;
  // GetBody may rewrite Content-Type in request.Header, so it has to run before the fields are
  // copied into outgoing; otherwise a multipart request would go out without its boundary.
  Result<std::optional<BodyStream>> body = GetBody(&request);
  if (!body.ok()) return body.error();

  Result<golang::WrittenURL> url = golang::ParseWrittenURL(request.API);
  if (!url.ok()) return url.error();
  // The client checks the method as well, but only once Send is called. Checking here fails the
  // case before its before job has run.
  if (!ValidMethod(request.Method)) {
    return Error(util::Sprintf("net/http: invalid method %q", request.Method));
  }
  // Taken while *url is still whole: its query is replaced below and the object is then moved into
  // outgoing.
  const std::string shown = Shown(request.API, *url);
  golang::QueryValues query = golang::ParseQuery(url->raw_query);
  for (const std::string& key : request.Query.Keys()) {
    // Appends and does not replace: "/a?x=1" with Query x=2 is sent as "/a?x=1&x=2".
    query[key].push_back(request.Query.GetValue(key));
  }
  url->raw_query = golang::EncodeQuery(query);

  http::OutgoingRequest outgoing;
  outgoing.method = request.Method;
  outgoing.url = std::move(*url);
  if (*body) outgoing.body = std::move((*body)->data);
  for (const auto& [name, value] : request.Header) {
    outgoing.header.emplace_back(net::CanonicalHeaderKey(name), value);
  }

  // Address, fields and body are settled by now, so the job cannot change them through `data`. The
  // null stands where the after job gets the output.
  Status before = verify::RunJob(test_case.Before, data, nullptr, render_);
  if (!before.ok()) return before;

  // A copy, so the case's own cookies go out with this request but are not kept for later cases.
  std::vector<http::Cookie> cookies = cookies_;
  for (const auto& [name, value] : request.Cookie) cookies.push_back({name, value});
  if (!cookies.empty()) {
    // Like adding each cookie to the first Cookie field of the request.
    std::string existing;
    bool found = false;
    // The names are canonical by now, so comparing with "Cookie" finds the field however the case
    // spelled it. With "a=1" written there and a collected b=2, the one field sent is "a=1; b=2".
    std::erase_if(outgoing.header, [&](const std::pair<std::string, std::string>& field) {
      if (field.first != "Cookie") return false;
      if (!found) existing = field.second;
      found = true;
      return true;
    });
    outgoing.header.emplace_back("Cookie", http::CookieHeader(existing, cookies));
  }

  // Comes after the cookies are joined, so the observer sees the final fields. An error from it
  // ends the case before anything is sent.
  if (observer_) {
    SentRequest sent{outgoing.method, outgoing.url.Redacted(), outgoing.header,
                     outgoing.body ? std::string_view(*outgoing.body) : std::string_view()};
    Status go = observer_->Sending(sent);
    if (!go.ok()) return go;
  }
  log_->Infof("start to send request to %s\n", shown);
  http::SendOptions options;
  options.proxy_from_environment = request.API.starts_with("http://");
  options.insecure = secure_.has_value() && secure_->Insecure;
  options.want_body = WantBody;
  if (observer_) options.body_excerpt = observer_->BodyExcerpt();
  options.max_body = max_body_;
  if (observer_) {
    options.request_head = [observer = observer_](std::string_view head) {
      observer->SentOnWire(head);
    };
  }
  Result<http::IncomingResponse> answer = client_.Send(outgoing, options, context);
  if (!answer.ok()) return answer.error();
  http::IncomingResponse& response = *answer;
  // Has to come before the body is moved into simple_response_ below. Coming before the checks, it
  // also shows the answer of a case that then fails.
  if (observer_) observer_->Received(Shown(response));
  log_->Debugf("status code: %d\n", response.status_code);

  suite::Response& expect = test_case.Expect;
  // Rendered only now, so an error in the expectation's templates shows up after the request has
  // been sent.
  Status expectation = render::Render(&expect, data, render_);
  if (!expectation.ok()) return expectation;
  if (observer_) observer_->Checking();
  auto failed_at = [this](std::vector<std::string> field) {
    if (observer_) observer_->FailedCheck(field);
  };
  if (expect.StatusCode != response.status_code) {
    failed_at({"expect", "statusCode"});
    Error inner(util::Sprintf("case: %s, expect %d, actual %d", test_case.Name, expect.StatusCode,
                              response.status_code));
    return Error(util::Sprintf("error is: %v", inner));
  }
  for (const auto& [name, want] : expect.Header) {
    auto it = response.header.find(net::CanonicalHeaderKey(name));
    // Only the first value is compared. A missing field reads as "", so expecting "" holds for an
    // absent field.
    std::string got = it == response.header.end() || it->second.empty() ? "" : it->second.front();
    if (got != want) {
      failed_at({"expect", "header", name});
      return Error(util::Sprintf("case: %s, expect %s, actual %s", test_case.Name, want, got));
    }
  }

  Status status = Ok();
  const std::string content_type = apispec::GetFirstHeaderValue(response.header, "Content-Type");
  if (IsStructContent(content_type)) {
    if (response.body_error) return *response.body_error;
    if (response.body_too_large) {
      return Error("answer body larger than " + util::FormatByteSize(max_body_));
    }
    simple_response_.StatusCode = response.status_code;
    // response.body must not be used after this move; the checks read simple_response_.Body.
    simple_response_.Body = std::move(response.body);
    simple_response_.Header.clear();
    for (const auto& [name, values] : response.header) {
      if (!values.empty()) simple_response_.Header[name] = values.front();
    }
    const std::string& body = simple_response_.Body;
    // Set before the checks, so the record of a failing case carries the body too.
    record->Body = body;
    log_->Tracef("response body: %s\n", body);
    if (observer_ && verify::BodyFormatOf(content_type) == verify::BodyFormat::kText &&
        ChecksParsedBody(expect)) {
      observer_->BodyUnchecked(content_type);
    }
    verify::ParsedBody parsed =
        verify::VerifyResponseBodyData(test_case.Name, content_type, body, expect);
    *output = std::move(parsed.value);
    // The output is already filled at this point. Returning here also skips the cookie step below,
    // whereas a schema failure only sets `status` and still reaches it.
    if (!parsed.status.ok()) {
      failed_at(parsed.failed_check.empty() ? std::vector<std::string>{"expect"}
                                            : std::move(parsed.failed_check));
      return parsed.status;
    }
    status = verify::JsonSchemaValidation(expect.Schema, body);
    if (!status.ok()) failed_at({"expect", "schema"});
  } else {
    log_->Tracef("skip to read the body due to it is not struct content: %q\n", content_type);
    if (observer_ && ChecksBody(expect)) observer_->BodyUnchecked(content_type);
  }

  // Reached for answers whose body was not read as well. Fields that ParseSetCookie turns down are
  // passed over without failing the case.
  auto set_cookie = response.header.find("Set-Cookie");
  if (set_cookie != response.header.end()) {
    for (const std::string& field : set_cookie->second) {
      if (std::optional<http::Cookie> cookie = http::ParseSetCookie(field)) {
        cookies_.push_back(std::move(*cookie));
      }
    }
  }
  return status;
}

}  // namespace vtr::runner::http
