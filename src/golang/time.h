// Go's time package as templates and expressions need it: instants with a
// location, Go layout strings ("2006-01-02T15:04:05Z07:00") for formatting
// and parsing, durations, and time zones from the system's zoneinfo files.
#ifndef VTR_GOLANG_TIME_H_
#define VTR_GOLANG_TIME_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vtr::golang {

// A time zone: its name and the offsets in effect over time.
class Location {
 public:
  struct Zone {
    std::string name;  // abbreviation: "CET"
    int offset = 0;    // seconds east of UTC
    bool dst = false;
  };

  // UTC, and the process's local zone (TZ, else /etc/localtime), built once.
  static const Location* UTC();
  static const Location* Local();
  // time.LoadLocation: "" and "UTC" are UTC, "Local" the local zone, other
  // names zoneinfo files. Loaded zones are kept for the process.
  static Result<const Location*> Load(std::string_view name);
  // A zone of one fixed offset (time.FixedZone).
  static const Location* Fixed(std::string name, int offset);

  const std::string& name() const { return name_; }
  // The zone in effect at Unix time `sec`.
  Zone Lookup(int64_t sec) const;

  struct Rule;  // the POSIX TZ rule for times after the last transition

 private:
  struct Transition {
    int64_t at;
    size_t zone;
  };

  friend std::unique_ptr<Location> ParseTzif(std::string name, std::string_view data);
  friend std::unique_ptr<Location> MakeFixed(std::string name, int offset);

  std::string name_;
  std::vector<Zone> zones_;
  std::vector<Transition> transitions_;
  std::shared_ptr<Rule> rule_;
};

// An instant with a location, as Go's time.Time. `mono` is the monotonic
// clock reading of time.Now (nanoseconds since the process started), which
// Go prints as "m=+0.000123456".
struct Time {
  int64_t sec = -62135596800;  // Go's zero time: January 1, year 1, UTC
  int32_t nsec = 0;
  const Location* loc = nullptr;  // nullptr is UTC
  std::optional<int64_t> mono;

  static Time Now();
  static Time Unix(int64_t sec, int64_t nsec = 0);

  bool IsZero() const { return sec == -62135596800 && nsec == 0; }
  const Location* location() const { return loc ? loc : Location::UTC(); }
  Time In(const Location* l) const {
    Time t = *this;
    t.loc = l;
    return t;
  }
  // The instant plus `d` nanoseconds (the monotonic reading moves along).
  Time Add(int64_t d) const;
  // Time.Sub: the nanoseconds from u to this instant, saturated.
  int64_t Sub(const Time& u) const;

  // Calendar fields in the time's location.
  struct Civil {
    int64_t year;
    int month;  // 1..12
    int day;    // 1..31
    int hour, minute, second;
    int weekday;  // 0 = Sunday
    int yday;     // 1..366
    Location::Zone zone;
  };
  Civil Fields() const;

  // Time.Format with a Go layout.
  std::string Format(std::string_view layout) const;
  // Time.String: "2006-01-02 15:04:05.999999999 -0700 MST" and, for Now,
  // the monotonic reading.
  std::string String() const;
};

// time.Date: the instant of the given civil time in `loc` (fields may be
// out of range and are normalised as Go does).
Time Date(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t min, int64_t sec,
          int64_t nsec, const Location* loc);

// time.ParseInLocation: text without a zone is read in `loc`, and an
// offset or zone name that `loc` has in effect then gives a time in `loc`.
// Errors read as Go's: parsing time "x" as "2006": ...
Result<Time> ParseTime(std::string_view layout, std::string_view value, const Location* loc);
// time.Parse: as ParseInLocation in UTC, but offsets and names are matched
// against the local zone.
Result<Time> Parse(std::string_view layout, std::string_view value);

// Duration.Round(m).
int64_t RoundDuration(int64_t d, int64_t m);

}  // namespace vtr::golang

#endif  // VTR_GOLANG_TIME_H_
