/*
 * Stores case records and condenses them into one summary per method and API. PutRecord appends
 * under the mutex; the export walks the records under the same mutex, gathers totals and time
 * spans beside the summaries, then derives averages and rates and sorts.
 */
#include "runner/reporter.h"

#include <algorithm>

#include "util/format.h"

namespace vtr::runner {

std::string ReportRecord::GetErrorMessage() const {
  if (!Error) return "";
  return util::Sprintf("Case: %s. error: %v. body: %s", Name, *Error, Body);
}

void SortReportResults(ReportResultSlice& results) {
  // Stable, so equal averages keep their incoming order, which for an export is the key order of
  // the map.
  std::stable_sort(
      results.begin(), results.end(),
      [](const ReportResult& a, const ReportResult& b) { return a.Average > b.Average; });
}

void MemoryTestReporter::PutRecord(const ReportRecord& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.push_back(record);
}

// Answers a copy, so the caller can read it without the lock while other threads add records.
std::vector<ReportRecord> MemoryTestReporter::GetAllRecords() {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

Result<ReportResultSlice> MemoryTestReporter::ExportAllReportResults() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::map<std::string, ReportResult> by_api;
  std::map<std::string, Duration> totals;
  std::map<std::string, std::pair<TimePoint, TimePoint>> spans;
  for (const auto& record : records_) {
    std::string key = record.Method + " " + record.API;
    ReportResult& result = by_api[key];
    Duration took = record.GetDuration();
    // A zero count marks a new entry. Min and the span need real first values, since a default of
    // zero would win every std::min against positive durations.
    if (result.Count == 0) {
      result.Name = record.Name;
      result.API = key;
      result.Max = result.Min = took;
      spans[key] = {record.BeginTime, record.EndTime};
    }
    ++result.Count;
    totals[key] += took;
    result.Max = std::max(result.Max, took);
    result.Min = std::min(result.Min, took);
    spans[key].first = std::min(spans[key].first, record.BeginTime);
    spans[key].second = std::max(spans[key].second, record.EndTime);
    if (record.Error) {
      ++result.Error;
      // Overwritten by each failing record, so the latest stored failure remains.
      result.LastErrorMessage = record.GetErrorMessage();
    }
  }
  ReportResultSlice out;
  for (auto& [key, result] : by_api) {
    // An entry exists only once a record was counted, so Count is at least 1 here.
    result.Average = totals[key] / result.Count;
    auto span = std::chrono::duration<double>(spans[key].second - spans[key].first).count();
    // The rate runs from earliest begin to latest end and drops the fraction: 3 records over 2
    // seconds give 1. A zero span gives 0 instead of a division by zero.
    result.QPS = span > 0 ? static_cast<int64_t>(static_cast<double>(result.Count) / span) : 0;
    out.push_back(result);
  }
  SortReportResults(out);
  return out;
}

}  // namespace vtr::runner
