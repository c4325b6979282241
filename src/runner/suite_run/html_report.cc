/*
 * Builds the whole report page as one string, from the run's results and the caller's mask.
 * HtmlReport first flattens the suites into rows and finds the time range of the cases that were
 * sent, then sorts the rows and writes the head, the counts, the suite errors and the table. The
 * script comes last, after the rows it looks up. Text from the results is masked first and escaped
 * second, because escaping could change a secret's characters so that the mask no longer finds it.
 */
#include "runner/suite_run/html_report.h"

#include <algorithm>

#include "golang/utf8.h"
#include "util/format.h"

namespace vtr::runner::suite_run {
namespace {

// Makes text fit for both element content and quoted attributes. Each byte that is not valid UTF-8
// becomes U+FFFD, so the page stays valid under its utf-8 charset.
std::string Html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    uint32_t rune;
    size_t width = golang::DecodeRune(text, &rune);
    // Width 1 tells a bad byte from a U+FFFD that was already in the text, which is three bytes
    // wide and is copied below.
    if (rune == golang::kRuneError && width == 1) {
      out += "\xEF\xBF\xBD";
    } else if (rune == '&') {
      out += "&amp;";
    } else if (rune == '<') {
      out += "&lt;";
    } else if (rune == '>') {
      out += "&gt;";
    } else if (rune == '"') {
      out += "&quot;";
    } else if (rune == '\'') {
      out += "&#39;";
    } else {
      out.append(text.substr(0, width));
    }
    text.remove_prefix(width);
  }
  return out;
}

// Holds bare percent signs, so it is joined to the page and not used as a Sprintf format. The "r-"
// row classes and the plain outcome classes must match what RowClass returns.
constexpr const char* kStyle = R"(
body{font:14px/1.4 system-ui,sans-serif;margin:1.5em;color:#222}
h1{font-size:1.3em;margin:0 0 .5em}
.counts span{display:inline-block;margin-right:1.2em;font-weight:600}
.passed{color:#1a7f37}.failed{color:#cf222e}.error{color:#bc4c00}.notrun{color:#6e7781}
#filter{width:100%;max-width:30em;padding:.3em;margin:.8em 0;font:inherit}
table{border-collapse:collapse;width:100%}
td,th{text-align:left;padding:.25em .5em;border-bottom:1px solid #eee;vertical-align:top}
td.when{width:30%}
.track{position:relative;height:.8em;background:#f3f4f6;border-radius:2px}
.bar{position:absolute;top:0;bottom:0;min-width:2px;border-radius:2px;background:#1a7f37}
tr.r-failed .bar{background:#cf222e}tr.r-error .bar{background:#bc4c00}tr.r-notrun .bar{background:#afb8c1}
tr.r-failed td:first-child,tr.r-error td:first-child{border-left:3px solid #cf222e}
pre{white-space:pre-wrap;margin:.3em 0;font-size:12px;background:#f6f8fa;padding:.5em}
.note{color:#9a6700}
)";

// A row stays visible when its text holds every typed word, in any order and case; an empty box
// shows all rows. Typing also rewrites the address fragment, so a reload keeps the filter. The ids
// "filter" and "shown" must exist in the markup before this runs.
constexpr const char* kScript = R"(
(function () {
  var box = document.getElementById('filter');
  var rows = Array.prototype.slice.call(document.querySelectorAll('tbody tr'));
  var shown = document.getElementById('shown');
  function apply() {
    var words = box.value.toLowerCase().split(/\s+/).filter(Boolean);
    var count = 0;
    rows.forEach(function (row) {
      var text = row.textContent.toLowerCase();
      var match = words.every(function (w) { return text.indexOf(w) >= 0; });
      row.hidden = !match;
      if (match) count++;
    });
    shown.textContent = count + ' of ' + rows.length + ' shown';
  }
  box.addEventListener('input', function () {
    try { history.replaceState(null, '', '#' + encodeURIComponent(box.value)); } catch (e) {}
    apply();
  });
  // A filter in the address (report.html#login) is applied at once.
  if (location.hash.length > 1) box.value = decodeURIComponent(location.hash.slice(1));
  apply();
  document.body.setAttribute('data-ready', 'true');
})();
)";

// Used bare for the outcome cell and behind "r-" for the row, so a new name needs rules for both
// in kStyle. Skipped cases share the look of those not run.
const char* RowClass(CaseOutcome outcome) {
  switch (outcome) {
    case CaseOutcome::kPassed: return "passed";
    case CaseOutcome::kFailed: return "failed";
    case CaseOutcome::kError: return "error";
    case CaseOutcome::kNotRun: return "notrun";
    case CaseOutcome::kSkipped: return "notrun";
  }
  return "";
}

// Sort key of the table: failures and errors 0, not run and skipped 1, passed 2.
int Rank(CaseOutcome outcome) {
  switch (outcome) {
    case CaseOutcome::kFailed:
    case CaseOutcome::kError: return 0;
    case CaseOutcome::kNotRun:
    case CaseOutcome::kSkipped: return 1;
    case CaseOutcome::kPassed: return 2;
  }
  return 2;
}

// Points into the caller's results, which must stay unchanged while rows are in use.
struct Row {
  const SuiteResult* suite;
  const CaseResult* result;
};

}  // namespace

std::string HtmlReport(const std::vector<SuiteResult>& results, const TextMask& mask) {
  RunCounts counts = CountResults(results);
  std::vector<Row> rows;
  // Starting from the extremes, the first sent case sets both ends. If none was sent, begin stays
  // above end, and the later begin < end tests read that as an empty timeline.
  TimePoint begin = TimePoint::max(), end = TimePoint::min();
  for (const SuiteResult& s : results) {
    for (const CaseResult& c : s.cases) {
      rows.push_back({&s, &c});
      // A case that was never sent has its row but no say in the time range.
      if (NeverSent(c.outcome)) continue;
      begin = std::min(begin, c.started);
      end = std::max(end, c.started + c.duration);
    }
  }
  // Stable, so rows of equal rank keep the order of the run.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return Rank(a.result->outcome) < Rank(b.result->outcome);
  });
  double span = begin < end ? std::chrono::duration<double>(end - begin).count() : 0;
  auto percent = [&](Duration d) {
    // With a span of 4 s, a case that starts 1 s in and takes 2 s gets left 25.00 and width 50.00.
    // A zero span gives 0 and avoids the division.
    return span > 0 ? std::clamp(100 * std::chrono::duration<double>(d).count() / span, 0.0, 100.0)
                    : 0.0;
  };

  std::string out = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n";
  // The policy blocks every load and allows inline style and script, which the page relies on; an
  // external image, font or script added later would not load.
  out +=
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'; script-src 'unsafe-inline'\">\n";
  out += "<title>vtr-suite run: " + Html(SummaryLine(counts)) + "</title>\n";
  out += std::string("<style>") + kStyle + "</style></head>\n<body>\n";
  out += "<h1>vtr-suite run</h1>\n<p class=\"counts\">";
  out += util::Sprintf("<span class=\"passed\" id=\"passed\">%d passed</span>", counts.passed);
  out += util::Sprintf("<span class=\"failed\" id=\"failed\">%d failed</span>", counts.failed);
  out += util::Sprintf("<span class=\"error\" id=\"errors\">%d errors</span>", counts.errors);
  out += util::Sprintf("<span class=\"notrun\" id=\"notrun\">%d not run</span>", counts.not_run);
  if (counts.skipped > 0) {
    out += util::Sprintf("<span class=\"notrun\" id=\"skipped\">%d skipped</span>", counts.skipped);
  }
  Duration total = begin < end ? std::chrono::duration_cast<Duration>(end - begin) : Duration(0);
  out += "<span>" + Html(FormatDuration(total)) + " in total</span></p>\n";
  for (const SuiteResult& s : results) {
    if (!s.error) continue;
    out += "<p class=\"error\">" + Html(mask(s.file)) + ": " + Html(mask(*s.error)) + "</p>\n";
  }
  out +=
      "<input id=\"filter\" type=\"search\" placeholder=\"Filter by name, file, error...\" "
      "aria-label=\"Filter cases\"> <span id=\"shown\"></span>\n";
  out +=
      "<table><thead><tr><th>case</th><th>suite</th><th>outcome</th><th>time</th>"
      "<th>timeline</th></tr></thead>\n<tbody>\n";
  for (const Row& row : rows) {
    const CaseResult& c = *row.result;
    // The test also keeps `begin` out of the subtraction when no case was sent and it still holds
    // TimePoint::max().
    double left = NeverSent(c.outcome) ? 0 : percent(c.started - begin);
    double width = NeverSent(c.outcome) ? 0 : percent(c.duration);
    out += util::Sprintf("<tr class=\"r-%s\"><td>%s", RowClass(c.outcome), Html(mask(c.name)));
    std::string details = FailureBlock(c);
    // A case that was never sent has no exchange to show, so its reason stands in for the failure
    // block, folded shut rather than open.
    if (NeverSent(c.outcome)) details = c.error.value_or("");
    if (!details.empty()) {
      // Masked before the cut at 200 bytes, since half a secret would slip past the mask. A
      // character split by the cut is replaced in Html.
      out += "<details" + std::string(NeverSent(c.outcome) ? "" : " open") + "><summary>" +
             Html(mask(c.error.value_or("")).substr(0, 200)) + "</summary><pre>" +
             Html(mask(details)) + "</pre></details>";
    } else if (c.error) {
      // Reached when the failure block is empty, so the error still shows.
      out += "<pre>" + Html(mask(CaseErrorText(c))) + "</pre>";
    }
    for (const std::string& note : c.details().notes) {
      out += "<div class=\"note\">" + Html(mask(note)) + "</div>";
    }
    if (c.attempts > 1) out += util::Sprintf("<div>attempts: %d</div>", c.attempts);
    // Doubled percent signs print one, giving "left:25.00%". A suite without a name goes by its
    // file.
    out += util::Sprintf(
        "</td><td>%s</td><td class=\"%s\">%s</td><td>%s</td><td class=\"when\"><div "
        "class=\"track\"><div class=\"bar\" style=\"left:%.2f%%;width:%.2f%%\"></div></div></td>"
        "</tr>\n",
        Html(mask(row.suite->name.empty() ? row.suite->file : row.suite->name)),
        RowClass(c.outcome), OutcomeName(c.outcome), Html(FormatDuration(c.duration)), left, width);
  }
  out += "</tbody></table>\n";
  out += std::string("<script>") + kScript + "</script>\n</body></html>\n";
  return out;
}

}  // namespace vtr::runner::suite_run
