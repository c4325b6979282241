/*
 * Turns finished suite results into JUnit XML, JSON and a one-line summary. Both JUnit entry
 * points build on SuiteElement, which writes one suite with its cases, and the totals of all
 * formats go through SuiteErrors, so they agree on what an error is. Free text is masked first and
 * then cut to a line or escaped, because a mask looks for whole values and could miss one already
 * altered. Nothing is kept between calls.
 */
#include "runner/suite_run/reports.h"

#include <ctime>
#include <nlohmann/json.hpp>

#include "golang/utf8.h"
#include "util/format.h"

namespace vtr::runner::suite_run {
namespace {

double Seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

// JUnit times have three decimals, so 1.5 s is "1.500"; JsonReport writes the unrounded number
// from Seconds instead.
std::string SecondsText(Duration d) { return util::Sprintf("%.3f", Seconds(d)); }

// Local time without zone, as JUnit readers expect it.
std::string Timestamp(TimePoint t) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  // localtime_r fills the caller's struct, where localtime would share one static buffer between
  // threads.
  localtime_r(&seconds, &local);
  // A four-digit year gives 19 characters and the closing NUL, well inside 32 bytes.
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &local);
  return buffer;
}

// Valid UTF-8 holding only characters XML 1.0 allows.
std::string XmlSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    uint32_t rune;
    size_t width = golang::DecodeRune(text, &rune);
    bool allowed = rune == '\t' || rune == '\n' || rune == '\r' ||
                   (rune >= 0x20 && rune <= 0xD7FF) || (rune >= 0xE000 && rune <= 0xFFFD) ||
                   rune >= 0x10000;
    // A real U+FFFD in the text also decodes to kRuneError, but it is three bytes wide. Width 1
    // marks a byte that is not valid UTF-8.
    if (rune == golang::kRuneError && width == 1) allowed = false;
    if (allowed) {
      out.append(text.substr(0, width));
    } else {
      out += golang::EncodeRune(golang::kRuneError);
    }
    text.remove_prefix(width);
  }
  return out;
}

// XML character data, or (`attribute`) an attribute value, which also
// keeps quotes and line breaks from ending or folding it.
std::string XmlEscaped(std::string_view text, bool attribute) {
  std::string out;
  // Working byte by byte is enough after XmlSafe: the characters escaped here are ASCII, and no
  // byte of a longer UTF-8 sequence equals one of them. In the first switch `continue` moves on to
  // the next character, while `break` falls through to the attribute rules.
  for (char c : XmlSafe(text)) {
    switch (c) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      default: break;
    }
    if (!attribute) {
      out.push_back(c);
      continue;
    }
    switch (c) {
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      case '\t': out += "&#9;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string XmlText(std::string_view text) { return XmlEscaped(text, false); }

std::string XmlAttribute(std::string_view text) { return XmlEscaped(text, true); }

std::string FirstLine(std::string_view text) {
  // Without a line break find gives npos, and substr then takes the whole text.
  return std::string(text.substr(0, text.find('\n')));
}

// The notes and earlier attempts of a case as report text.
std::string CaseOutput(const CaseResult& c) {
  const CaseDetails& d = c.details();
  std::string out = FailureBlock(c);
  for (const std::string& note : d.notes) out += note + "\n";
  // A case that passed on a retry lists its earlier errors here. With attempts at 3 and two
  // earlier errors the text is "passed on attempt 3", then one line each for "attempt 1" and
  // "attempt 2".
  if (c.outcome == CaseOutcome::kPassed && c.attempts > 1) {
    out += util::Sprintf("passed on attempt %d\n", c.attempts);
    for (size_t i = 0; i < d.earlier_errors.size(); ++i) {
      out += util::Sprintf("attempt %d: %s\n", static_cast<int>(i + 1), d.earlier_errors[i]);
    }
  }
  return out;
}

// A suite with an error of its own counts as one test and one error, in line with the testcase
// SuiteElement adds to carry that error. Otherwise a test is a case.
int SuiteTests(const SuiteResult& s) { return s.error ? 1 : static_cast<int>(s.cases.size()); }
int SuiteErrors(const SuiteResult& s) { return s.error ? 1 : s.Count(CaseOutcome::kError); }

// Writes one <testsuite>, with `indent` before each line that holds a tag of its own: two spaces
// inside <testsuites>, none when the suite is the root.
std::string SuiteElement(const SuiteResult& s, const TextMask& mask, std::string_view indent) {
  // An unnamed suite goes by its file. The result is already masked and escaped and serves as
  // classname below as it is; escaping it twice would turn "&amp;" into "&amp;amp;".
  std::string name = XmlAttribute(mask(s.name.empty() ? s.file : s.name));
  std::string in(indent);
  // The skipped count joins cases not run and cases skipped, since both become a <skipped> element
  // below.
  std::string out = util::Sprintf(
      "%s<testsuite name=\"%s\" file=\"%s\" tests=\"%d\" failures=\"%d\" errors=\"%d\" "
      "skipped=\"%d\" time=\"%s\" timestamp=\"%s\">\n",
      in, name, XmlAttribute(mask(s.file)), SuiteTests(s), s.failed(), SuiteErrors(s),
      s.Count(CaseOutcome::kNotRun) + s.Count(CaseOutcome::kSkipped), SecondsText(s.duration),
      Timestamp(s.started));
  if (s.error) {
    std::string error = mask(*s.error);
    out += util::Sprintf("%s  <testcase name=\"%s\" classname=\"%s\" time=\"%s\">\n", in,
                         XmlAttribute(mask(s.file)), name, SecondsText(s.duration));
    out += util::Sprintf("%s    <error message=\"%s\" type=\"error\">%s</error>\n", in,
                         XmlAttribute(FirstLine(error)), XmlText(error));
    out += in + "  </testcase>\n";
  }
  for (const CaseResult& c : s.cases) {
    // The tag stays open at first, so that a passed case with no output can close it with "/>". A
    // passed case with notes takes the long way and gets a <system-out>.
    out += util::Sprintf("%s  <testcase name=\"%s\" classname=\"%s\" time=\"%s\"", in,
                         XmlAttribute(mask(c.name)), name, SecondsText(c.duration));
    std::string output = mask(CaseOutput(c));
    if (c.outcome == CaseOutcome::kPassed && output.empty()) {
      out += "/>\n";
      continue;
    }
    out += ">\n";
    // The whole text is masked before FirstLine cuts it. A value that spans two lines would
    // otherwise be split and no longer match.
    std::string error = mask(CaseErrorText(c));
    switch (c.outcome) {
      case CaseOutcome::kPassed: break;
      case CaseOutcome::kFailed:
      case CaseOutcome::kError: {
        // The one word is both the tag and the type attribute, so the closing tag cannot differ
        // from the opening one.
        const char* element = c.outcome == CaseOutcome::kFailed ? "failure" : "error";
        out += util::Sprintf("%s    <%s message=\"%s\" type=\"%s\">%s</%s>\n", in, element,
                             XmlAttribute(FirstLine(error)), element, XmlText(error), element);
        break;
      }
      case CaseOutcome::kNotRun:
      case CaseOutcome::kSkipped:
        out +=
            util::Sprintf("%s    <skipped message=\"%s\"/>\n", in, XmlAttribute(FirstLine(error)));
        break;
    }
    if (!output.empty()) {
      out += util::Sprintf("%s    <system-out>%s</system-out>\n", in, XmlText(output));
    }
    out += in + "  </testcase>\n";
  }
  out += in + "</testsuite>\n";
  return out;
}

constexpr const char* kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

}  // namespace

std::string CaseErrorText(const CaseResult& c) {
  std::string text = c.error.value_or("");
  // The line break comes before each value, which keeps the error alone on the first line. The
  // error "x is false" with the value "x = 3" gives the message "x is false" and both lines as the
  // element's text.
  for (const std::string& value : c.details().values) text += "\n" + value;
  return text;
}

RunCounts CountResults(const std::vector<SuiteResult>& results) {
  RunCounts counts;
  for (const SuiteResult& s : results) {
    counts.passed += s.passed();
    counts.failed += s.failed();
    counts.errors += SuiteErrors(s);
    counts.not_run += s.Count(CaseOutcome::kNotRun);
    counts.skipped += s.Count(CaseOutcome::kSkipped);
    // These suites are already in `errors` through SuiteErrors, so the two counts must not be
    // added together.
    if (s.error && s.load_error) ++counts.load_errors;
  }
  return counts;
}

// Zero counts of not run and skipped are left out, the other three stay. 3 passed, 1 failed, 1
// error and 2 not run read "3 passed, 1 failed, 1 error, 2 not run".
std::string SummaryLine(const RunCounts& counts) {
  std::string line = util::Sprintf("%d passed, %d failed, %d error%s", counts.passed, counts.failed,
                                   counts.errors, counts.errors == 1 ? "" : "s");
  if (counts.not_run > 0) line += util::Sprintf(", %d not run", counts.not_run);
  if (counts.skipped > 0) line += util::Sprintf(", %d skipped", counts.skipped);
  return line;
}

std::string JUnitReport(const std::vector<SuiteResult>& results, const TextMask& mask) {
  int tests = 0, failures = 0, errors = 0, skipped = 0;
  Duration total{0};
  // The root's counts come from the same functions as each suite's, so they equal the sums over
  // the child elements. The time is likewise a sum of suite durations, which can exceed the
  // elapsed time if suites overlap.
  for (const SuiteResult& s : results) {
    tests += SuiteTests(s);
    failures += s.failed();
    errors += SuiteErrors(s);
    skipped += s.Count(CaseOutcome::kNotRun) + s.Count(CaseOutcome::kSkipped);
    total += s.duration;
  }
  std::string out = kXmlDeclaration;
  out += util::Sprintf(
      "<testsuites tests=\"%d\" failures=\"%d\" errors=\"%d\" skipped=\"%d\" time=\"%s\">\n", tests,
      failures, errors, skipped, SecondsText(total));
  for (const SuiteResult& s : results) out += SuiteElement(s, mask, "  ");
  out += "</testsuites>\n";
  return out;
}

std::string JUnitSuiteReport(const SuiteResult& result, const TextMask& mask) {
  return kXmlDeclaration + SuiteElement(result, mask, "");
}

std::string JsonReport(const std::vector<SuiteResult>& results, const TextMask& mask) {
  using nlohmann::json;
  auto masked = [&mask](const std::vector<std::string>& texts) {
    // A default json value is null, so lists start as explicit arrays and an empty one is written
    // as [].
    json list = json::array();
    for (const std::string& text : texts) list.push_back(mask(text));
    return list;
  };
  json suites = json::array();
  for (const SuiteResult& s : results) {
    json cases = json::array();
    for (const CaseResult& c : s.cases) {
      json one = {{"name", mask(c.name)},
                  {"method", mask(c.method)},
                  {"api", mask(c.api)},
                  {"time", Seconds(c.duration)},
                  {"ok", c.outcome == CaseOutcome::kPassed},
                  {"outcome", OutcomeName(c.outcome)},
                  {"attempts", c.attempts}};
      if (c.error) one["error"] = mask(*c.error);
      const CaseDetails& d = c.details();
      if (!d.notes.empty()) one["notes"] = masked(d.notes);
      if (!d.values.empty()) one["values"] = masked(d.values);
      if (!d.earlier_errors.empty()) one["earlierErrors"] = masked(d.earlier_errors);
      // Cases skipped or not run have "ok" false as well, but they get none of the request, check,
      // response and body details below.
      bool failed = c.outcome == CaseOutcome::kFailed || c.outcome == CaseOutcome::kError;
      if (failed && d.exchange && d.exchange->sent) {
        json headers = json::array();
        for (const auto& [name, value] : d.exchange->sent_header) {
          // Each header becomes a two-element array. An object would hold one value per name and
          // lose repeated headers such as Set-Cookie.
          headers.push_back({mask(name), mask(value)});
        }
        one["request"] = {{"method", mask(d.exchange->method)},
                          {"url", mask(d.exchange->url)},
                          {"headers", std::move(headers)},
                          {"body", mask(d.exchange->sent_body)}};
      }
      if (failed && !d.check_at.empty()) one["check"] = mask(d.check_at);
      // Sent and received are tested apart: a request that got no answer still shows up, without a
      // "response".
      if (failed && d.exchange && d.exchange->received) {
        json headers = json::array();
        for (const auto& [name, value] : d.exchange->header) {
          headers.push_back({mask(name), mask(value)});
        }
        one["response"] = {{"status", d.exchange->status}, {"headers", std::move(headers)}};
      }
      if (failed) one["body"] = mask(d.body);
      cases.push_back(std::move(one));
    }
    json suite = {{"file", mask(s.file)},
                  {"name", mask(s.name)},
                  {"kind", s.kind},
                  {"timestamp", Timestamp(s.started)},
                  {"time", Seconds(s.duration)},
                  {"passed", s.passed()},
                  {"failed", s.failed()},
                  {"errors", SuiteErrors(s)},
                  {"notRun", s.Count(CaseOutcome::kNotRun)},
                  {"skipped", s.Count(CaseOutcome::kSkipped)},
                  {"cases", std::move(cases)}};
    if (s.error) suite["error"] = mask(*s.error);
    suites.push_back(std::move(suite));
  }
  RunCounts counts = CountResults(results);
  // This json type keeps object keys sorted, so the file lists them alphabetically and not in the
  // order written here.
  json report = {{"passed", counts.passed},   {"failed", counts.failed},
                 {"errors", counts.errors},   {"notRun", counts.not_run},
                 {"skipped", counts.skipped}, {"suites", std::move(suites)}};
  // The default handler throws on invalid UTF-8; `replace` writes U+FFFD, so one bad byte in a
  // body does not cost the whole report.
  return report.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace vtr::runner::suite_run
