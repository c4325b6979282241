// What runners report for every case they run.
#ifndef VTR_RUNNER_REPORTER_H_
#define VTR_RUNNER_REPORTER_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace vtr::runner {

using TimePoint = std::chrono::system_clock::time_point;
using Duration = std::chrono::nanoseconds;

// One executed case.
struct ReportRecord {
  std::string Group;   // the case's group (HTTP runner)
  std::string Name;    // the case's name (HTTP runner)
  std::string Method;  // after rendering; "gRPC" for the gRPC runner
  std::string API;     // after rendering
  std::string Body;    // the response body, when one was read
  TimePoint BeginTime;
  TimePoint EndTime;
  std::optional<vtr::Error> Error;

  Duration GetDuration() const { return EndTime - BeginTime; }
  int ErrorCount() const { return Error ? 1 : 0; }
  // "" without error, else "Case: NAME. error: ERROR. body: BODY".
  std::string GetErrorMessage() const;
};

// A summary per API.
struct ReportResult {
  std::string Name;
  std::string API;
  int64_t Count = 0;
  Duration Average{0};
  Duration Max{0};
  Duration Min{0};
  int64_t QPS = 0;
  int64_t Error = 0;
  std::string LastErrorMessage;
};

// Sorts with the slowest average first.
using ReportResultSlice = std::vector<ReportResult>;
void SortReportResults(ReportResultSlice& results);

struct ResourceUsage {
  uint64_t Memory = 0;
  uint64_t CPU = 0;
  TimePoint Time;
};

// The last response a runner received.
struct SimpleResponse {
  std::map<std::string, std::string> Header;  // each name's first value
  std::string Body;
  int StatusCode = 0;
};

class TestReporter {
 public:
  virtual ~TestReporter() = default;
  virtual Result<ReportResultSlice> ExportAllReportResults() = 0;
  virtual std::vector<ReportRecord> GetAllRecords() = 0;
  virtual std::vector<ResourceUsage> GetResourceUsage() = 0;
  virtual void PutRecord(const ReportRecord& record) = 0;
};

// Keeps nothing.
class DiscardTestReporter : public TestReporter {
 public:
  Result<ReportResultSlice> ExportAllReportResults() override { return ReportResultSlice(); }
  std::vector<ReportRecord> GetAllRecords() override { return {}; }
  std::vector<ResourceUsage> GetResourceUsage() override { return {}; }
  void PutRecord(const ReportRecord&) override {}
};

// Keeps every record, in order (thread-safe). Results aggregate records by
// API: count, average, max, min, errors and the last error message.
class MemoryTestReporter : public TestReporter {
 public:
  Result<ReportResultSlice> ExportAllReportResults() override;
  std::vector<ReportRecord> GetAllRecords() override;
  std::vector<ResourceUsage> GetResourceUsage() override { return {}; }
  void PutRecord(const ReportRecord& record) override;

 private:
  std::mutex mutex_;
  std::vector<ReportRecord> records_;
};

}  // namespace vtr::runner

#endif  // VTR_RUNNER_REPORTER_H_
