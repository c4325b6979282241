/*
 * Turns two texts into a difference with one prefixed line per text line. The texts are cut into
 * views of their lines, the common head and tail are set aside, and the middle goes through an
 * edit search as integers, so that comparing two lines costs one integer comparison. The edits
 * come back as indexes into that middle, which is why the output code adds the head's length to
 * them. The views point into the caller's texts and are dropped before the call returns.
 */
#include "runner/verify/line_diff.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace vtr::runner::verify {
namespace {

// Past this many changed lines the shortest difference is not searched
// further (the search keeps (D+1)^2 positions).
constexpr int kMaxEdits = 2000;

// The break stays in its line, so "a\nb" gives "a\n" and "b". A text that ends in a break gets no
// empty last line, and an empty text has no lines.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

enum class Op : uint8_t { kEqual, kDelete, kInsert };

struct Edit {
  Op op;
  int index;  // into a for kEqual and kDelete, into b for kInsert
};

// Myers' greedy search over interned lines; answers the edits in order, or
// false when more than kMaxEdits are needed.
bool Myers(const std::vector<int>& a, const std::vector<int>& b, std::vector<Edit>* edits) {
  const int n = static_cast<int>(a.size());
  const int m = static_cast<int>(b.size());
  const int max_d = std::min(n + m, kMaxEdits);
  // Diagonal k = x - y is kept at v[offset + k]. Step 0 reads diagonal 1, so that slot must exist
  // and hold 0 even when both inputs are empty.
  const int offset = max_d + 1;
  std::vector<int> v(2 * max_d + 3, 0);
  std::vector<std::vector<int>> trace;  // v after step d, for k in [-d, d]
  int found = -1;
  for (int d = 0; d <= max_d && found < 0; ++d) {
    for (int k = -d; k <= d; k += 2) {
      int x;
      // Moves down from diagonal k + 1 (an insert, x unchanged) or right from k - 1 (a delete, x +
      // 1), whichever gets farther in a. For a = {0} and b = {1}, step 1 reaches x = 0 on diagonal
      // -1 and x = 1 on diagonal 1; step 2 goes down from the latter to x = 1, y = 1, so found is
      // 2.
      if (k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1])) {
        x = v[offset + k + 1];
      } else {
        x = v[offset + k - 1] + 1;
      }
      int y = x - k;
      while (x < n && y < m && a[x] == b[y]) ++x, ++y;
      v[offset + k] = x;
      if (x >= n && y >= m) {
        found = d;
        break;
      }
    }
    trace.emplace_back(v.begin() + offset - d, v.begin() + offset + d + 1);
  }
  if (found < 0) return false;

  std::vector<Edit> reversed;
  int x = n, y = m;
  for (int d = found; d > 0; --d) {
    const std::vector<int>& prev = trace[d - 1];  // k in [-(d-1), d-1]
    auto at = [&](int k) { return prev[k + d - 1]; };
    int k = x - y;
    // Must stay the same choice as in the forward search, ties included, or the walk back leaves
    // the path that was found.
    int prev_k = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? k + 1 : k - 1;
    int prev_x = at(prev_k);
    int prev_y = prev_x - prev_k;
    while (x > prev_x && y > prev_y) reversed.push_back({Op::kEqual, --x}), --y;
    if (x == prev_x) {
      reversed.push_back({Op::kInsert, prev_y});
    } else {
      reversed.push_back({Op::kDelete, prev_x});
    }
    x = prev_x;
    y = prev_y;
  }
  while (x > 0 && y > 0) reversed.push_back({Op::kEqual, --x}), --y;
  edits->assign(reversed.rbegin(), reversed.rend());
  return true;
}

void AppendLine(char prefix, std::string_view line, std::string* out) {
  if (!out->empty()) out->push_back('\n');
  out->push_back(prefix);
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  out->append(line);
}

}  // namespace

std::string LineDiff(std::string_view a, std::string_view b) {
  std::vector<std::string_view> la = SplitLines(a);
  std::vector<std::string_view> lb = SplitLines(b);
  size_t prefix = 0;
  while (prefix < la.size() && prefix < lb.size() && la[prefix] == lb[prefix]) ++prefix;
  size_t suffix = 0;
  // The bounds keep the tail from reusing lines of the head: for "x\nx\n" against "x\n" the prefix
  // is 1 and the suffix stays 0, which leaves one removed line.
  while (suffix < la.size() - prefix && suffix < lb.size() - prefix &&
         la[la.size() - 1 - suffix] == lb[lb.size() - 1 - suffix]) {
    ++suffix;
  }

  std::string out;
  for (size_t i = 0; i < prefix; ++i) AppendLine(' ', la[i], &out);

  // The changed middle, as numbers that stand for equal lines.
  std::unordered_map<std::string_view, int> ids;
  auto intern = [&](const std::vector<std::string_view>& lines, std::vector<int>* into) {
    for (size_t i = prefix; i < lines.size() - suffix; ++i) {
      // A line seen before keeps its first number, as emplace does not overwrite. Both texts share
      // the map, so equal numbers mean equal lines across them.
      into->push_back(ids.emplace(lines[i], static_cast<int>(ids.size())).first->second);
    }
  };
  std::vector<int> ma, mb;
  intern(la, &ma);
  intern(lb, &mb);
  std::vector<Edit> edits;
  if (Myers(ma, mb, &edits)) {
    // Within a run of changes, removed lines first.
    size_t i = 0;
    while (i < edits.size()) {
      if (edits[i].op == Op::kEqual) {
        AppendLine(' ', la[prefix + edits[i].index], &out);
        ++i;
        continue;
      }
      size_t j = i;
      while (j < edits.size() && edits[j].op != Op::kEqual) ++j;
      for (size_t k = i; k < j; ++k) {
        if (edits[k].op == Op::kDelete) AppendLine('-', la[prefix + edits[k].index], &out);
      }
      for (size_t k = i; k < j; ++k) {
        if (edits[k].op == Op::kInsert) AppendLine('+', lb[prefix + edits[k].index], &out);
      }
      i = j;
    }
  } else {
    for (size_t i = prefix; i < la.size() - suffix; ++i) AppendLine('-', la[i], &out);
    for (size_t i = prefix; i < lb.size() - suffix; ++i) AppendLine('+', lb[i], &out);
  }

  for (size_t i = la.size() - suffix; i < la.size(); ++i) AppendLine(' ', la[i], &out);
  return out;
}

}  // namespace vtr::runner::verify
