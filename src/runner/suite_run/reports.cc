#include "runner/suite_run/reports.h"

#include <ctime>

#include <nlohmann/json.hpp>

#include "util/format.h"
#include "util/utf8.h"

namespace vtr::runner {
namespace {

double Seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

std::string SecondsText(Duration d) { return util::Sprintf("%.3f", Seconds(d)); }

// Local time without zone, as JUnit readers expect it.
std::string Timestamp(TimePoint t) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&seconds, &local);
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
    size_t width = util::DecodeRune(text, &rune);
    bool allowed = rune == '\t' || rune == '\n' || rune == '\r' ||
                   (rune >= 0x20 && rune <= 0xD7FF) || (rune >= 0xE000 && rune <= 0xFFFD) ||
                   rune >= 0x10000;
    if (rune == util::kRuneError && width == 1) allowed = false;
    if (allowed) {
      out.append(text.substr(0, width));
    } else {
      out += util::EncodeRune(util::kRuneError);
    }
    text.remove_prefix(width);
  }
  return out;
}

std::string XmlText(std::string_view text) {
  std::string out;
  for (char c : XmlSafe(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string XmlAttribute(std::string_view text) {
  std::string out;
  for (char c : XmlSafe(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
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

std::string FirstLine(std::string_view text) { return std::string(text.substr(0, text.find('\n'))); }

}  // namespace

std::string JUnitReport(const std::vector<SuiteResult>& results, const TextMask& mask) {
  int tests = 0, failures = 0, errors = 0;
  Duration total{0};
  for (const SuiteResult& s : results) {
    tests += s.error ? 1 : static_cast<int>(s.cases.size());
    failures += s.failed();
    errors += s.error ? 1 : 0;
    total += s.duration;
  }
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += util::Sprintf("<testsuites tests=\"%d\" failures=\"%d\" errors=\"%d\" time=\"%s\">\n",
                       tests, failures, errors, SecondsText(total));
  for (const SuiteResult& s : results) {
    std::string name = XmlAttribute(mask(s.name.empty() ? s.file : s.name));
    out += util::Sprintf(
        "  <testsuite name=\"%s\" file=\"%s\" tests=\"%d\" failures=\"%d\" errors=\"%d\" "
        "skipped=\"0\" time=\"%s\" timestamp=\"%s\">\n",
        name, XmlAttribute(mask(s.file)), s.error ? 1 : static_cast<int>(s.cases.size()),
        s.failed(), s.error ? 1 : 0, SecondsText(s.duration), Timestamp(s.started));
    if (s.error) {
      std::string error = mask(*s.error);
      out += util::Sprintf("    <testcase name=\"%s\" classname=\"%s\" time=\"%s\">\n",
                           XmlAttribute(mask(s.file)), name, SecondsText(s.duration));
      out += util::Sprintf("      <error message=\"%s\" type=\"error\">%s</error>\n",
                           XmlAttribute(FirstLine(error)), XmlText(error));
      out += "    </testcase>\n";
    }
    for (const CaseResult& c : s.cases) {
      out += util::Sprintf("    <testcase name=\"%s\" classname=\"%s\" time=\"%s\"",
                           XmlAttribute(mask(c.name)), name, SecondsText(c.duration));
      if (!c.error) {
        out += "/>\n";
        continue;
      }
      std::string error = mask(*c.error);
      out += ">\n";
      out += util::Sprintf("      <failure message=\"%s\" type=\"failure\">%s</failure>\n",
                           XmlAttribute(FirstLine(error)), XmlText(error));
      if (!c.body.empty()) {
        out += util::Sprintf("      <system-out>%s</system-out>\n", XmlText(mask(c.body)));
      }
      out += "    </testcase>\n";
    }
    out += "  </testsuite>\n";
  }
  out += "</testsuites>\n";
  return out;
}

std::string JsonReport(const std::vector<SuiteResult>& results, const TextMask& mask) {
  using nlohmann::json;
  int passed = 0, failed = 0;
  json suites = json::array();
  for (const SuiteResult& s : results) {
    passed += s.passed();
    failed += s.failed();
    json cases = json::array();
    for (const CaseResult& c : s.cases) {
      json one = {{"name", mask(c.name)},
                  {"method", mask(c.method)},
                  {"api", mask(c.api)},
                  {"time", Seconds(c.duration)},
                  {"ok", !c.error}};
      if (c.error) {
        one["error"] = mask(*c.error);
        one["body"] = mask(c.body);
      }
      cases.push_back(std::move(one));
    }
    json suite = {{"file", mask(s.file)},     {"name", mask(s.name)},
                  {"kind", s.kind},           {"timestamp", Timestamp(s.started)},
                  {"time", Seconds(s.duration)}, {"passed", s.passed()},
                  {"failed", s.failed()},     {"cases", std::move(cases)}};
    if (s.error) suite["error"] = mask(*s.error);
    suites.push_back(std::move(suite));
  }
  json report = {{"passed", passed}, {"failed", failed}, {"suites", std::move(suites)}};
  return report.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace vtr::runner
