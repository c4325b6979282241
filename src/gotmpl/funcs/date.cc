// Dates and durations: now, date and its relatives, toDate, dateModify,
// ago, duration, durationRound, unixEpoch.
#include "golang/clock.h"
#include "golang/duration.h"
#include "golang/strconv.h"
#include "gotmpl/funcs/families.h"
#include "gotmpl/funcs/gotime.h"
#include "gotmpl/funcs/util.h"

namespace vtr::gotmpl::funcs {
namespace {

using golang::Clock;

// The time a date function was given: a time, or Unix seconds as an int,
// int64 or int32; anything else is the clock's now.
golang::Time DateArg(const Clock& clock, const Value& v, bool int32_too = true) {
  // A time wins outright. Every other value falls through the tests below to the clock, so a
  // string such as "2024-01-02" is not parsed here but counts as now.
  if (const golang::Time* t = TimeOf(v)) return *t;
  if (v.kind() == Kind::kInt) {
    NumType n = v.num_type();
    // The width matters as well as the kind. Ago passes false for int32_too, so an int32 that
    // DateInZone reads as Unix seconds is the current time there.
    if (n == NumType::kInt || n == NumType::kInt64 || (int32_too && n == NumType::kInt32)) {
      return golang::Time::Unix(v.int_value());
    }
  }
  return clock.Now();
}

// Shared by the four formatting functions. DateArg settles the instant, then In moves it to the
// zone before Format, so the zone changes the printed clock reading and not the instant. A zone
// name that fails to load falls back to UTC without an error.
std::string DateInZone(const Clock& clock, std::string_view layout, const Value& date,
                       std::string_view zone) {
  golang::Time t = DateArg(clock, date);
  auto loc = golang::Location::Load(zone);
  const golang::Location* l = loc.ok() ? *loc : golang::Location::UTC();
  return t.In(l).Format(layout);
}

Result<Value> Now(const Clock& clock, Args) { return TimeValue(clock.Now()); }
Result<Value> DateFn(const Clock& clock, Args a) {
  return Str(DateInZone(clock, a[0].str(), a[1], "Local"));
}
Result<Value> DateInZoneFn(const Clock& clock, Args a) {
  return Str(DateInZone(clock, a[0].str(), a[1], a[2].str()));
}
Result<Value> HtmlDate(const Clock& clock, Args a) {
  return Str(DateInZone(clock, "2006-01-02", a[0], "Local"));
}
Result<Value> HtmlDateInZone(const Clock& clock, Args a) {
  return Str(DateInZone(clock, "2006-01-02", a[0], a[1].str()));
}

// Takes the duration text first and the time second. The dereference of TimeOf needs a real time
// in a[1], which is why the parameter is declared P::kTime. Text that doesn't parse returns the
// time unchanged.
Result<Value> DateModify(Args a) {
  const golang::Time& t = *TimeOf(a[1]);
  auto d = golang::ParseDurationNanos(a[0].str());
  if (!d.ok()) return a[1];
  return TimeValue(t.Add(*d));
}

// Same steps as DateModify, but a bad duration becomes the call's error.
Result<Value> MustDateModify(Args a) {
  const golang::Time& t = *TimeOf(a[1]);
  auto d = golang::ParseDurationNanos(a[0].str());
  if (!d.ok()) return d.error();
  return TimeValue(t.Add(*d));
}

// a[0] is the layout and a[1] the text to parse. On failure the result is a default-constructed
// Time, so a template sees a time value either way; MustToDate returns the parse error instead.
Result<Value> ToDate(Args a) {
  auto t = golang::ParseTime(a[0].str(), a[1].str(), golang::Location::Local());
  return TimeValue(t.ok() ? *t : golang::Time{});
}

Result<Value> MustToDate(Args a) {
  auto t = golang::ParseTime(a[0].str(), a[1].str(), golang::Location::Local());
  if (!t.ok()) return t.error();
  return TimeValue(*t);
}

// Gives whole seconds as text, not as a number; nsec is left out.
Result<Value> UnixEpoch(Args a) { return Str(std::to_string(TimeOf(a[0])->sec)); }

// The difference is in nanoseconds and is rounded to a whole second before formatting. A time
// later than now gives a negative difference.
Result<Value> Ago(const Clock& clock, Args a) {
  golang::Time t = DateArg(clock, a[0], false);
  int64_t since = clock.Now().Sub(t);
  return Str(golang::FormatDuration(golang::RoundDuration(since, 1000000000)));
}

// Only a string or an int64 supplies the count of seconds; other values, a plain int among them,
// leave it 0. For example "95" becomes 95000000000 ns and prints as 1m35s.
Result<Value> Duration(Args a) {
  int64_t n = 0;
  if (a[0].kind() == Kind::kString) {
    if (!golang::ParseInt(a[0].str(), 10, &n)) n = 0;
  } else if (a[0].kind() == Kind::kInt && a[0].num_type() == NumType::kInt64) {
    n = a[0].int_value();
  }
  // The product is formed in unsigned arithmetic because signed overflow is undefined; a huge
  // count wraps instead.
  return Str(
      golang::FormatDuration(static_cast<int64_t>(static_cast<uint64_t>(n) * 1000000000ULL)));
}

// Reduces a span to its largest unit, cutting off the rest: "2h30m" is 9000 s, which passes the
// hour test and gives "2h". An int64 here is nanoseconds, unlike in Duration, and a time means the
// span from it to now.
Result<Value> DurationRound(const Clock& clock, Args a) {
  int64_t d = 0;
  if (a[0].kind() == Kind::kString) {
    auto parsed = golang::ParseDurationNanos(a[0].str());
    d = parsed.ok() ? *parsed : 0;
  } else if (a[0].kind() == Kind::kInt && a[0].num_type() == NumType::kInt64) {
    d = a[0].int_value();
  } else if (const golang::Time* t = TimeOf(a[0])) {
    d = clock.Now().Sub(*t);
  }
  uint64_t u = static_cast<uint64_t>(d);
  // Drops the sign. Negating the unsigned copy also works for the smallest int64, whose magnitude
  // doesn't fit in an int64.
  if (d < 0) u = -u;
  const uint64_t second = 1000000000, minute = 60 * second, hour = 60 * minute, day = 24 * hour,
                 month = 30 * day, year = 365 * day;
  // Tests run from the largest unit down and are strict, so exactly 24 hours fails the day test
  // and gives "24h". Months count as 30 days and years as 365.
  if (u > year) return Str(std::to_string(u / year) + "y");
  if (u > month) return Str(std::to_string(u / month) + "mo");
  if (u > day) return Str(std::to_string(u / day) + "d");
  if (u > hour) return Str(std::to_string(u / hour) + "h");
  if (u > minute) return Str(std::to_string(u / minute) + "m");
  if (u > second) return Str(std::to_string(u / second) + "s");
  return Str("0s");
}

}  // namespace

void AddDateFuncs(FuncMap* m) {
  AddDateClockFuncs(m, golang::SystemClock());
  Def(m, "dateModify", DateModify, {P::kString, P::kTime});
  Def(m, "date_modify", DateModify, {P::kString, P::kTime});
  Def(m, "mustDateModify", MustDateModify, {P::kString, P::kTime});
  Def(m, "must_date_modify", MustDateModify, {P::kString, P::kTime});
  Def(m, "toDate", ToDate, {P::kString, P::kString});
  Def(m, "mustToDate", MustToDate, {P::kString, P::kString});
  Def(m, "unixEpoch", UnixEpoch, {P::kTime});
  Def(m, "duration", Duration, {P::kAny});
}

// OnClock ties each handler to `clock`. P::kAny lets a date argument of any kind through, leaving
// DateArg or DurationRound to sort it out.
void AddDateClockFuncs(FuncMap* m, const Clock& clock) {
  Def(m, "now", OnClock(clock, Now), {});
  Def(m, "date", OnClock(clock, DateFn), {P::kString, P::kAny});
  Def(m, "dateInZone", OnClock(clock, DateInZoneFn), {P::kString, P::kAny, P::kString});
  Def(m, "date_in_zone", OnClock(clock, DateInZoneFn), {P::kString, P::kAny, P::kString});
  Def(m, "htmlDate", OnClock(clock, HtmlDate), {P::kAny});
  Def(m, "htmlDateInZone", OnClock(clock, HtmlDateInZone), {P::kAny, P::kString});
  Def(m, "ago", OnClock(clock, Ago), {P::kAny});
  Def(m, "durationRound", OnClock(clock, DurationRound), {P::kAny});
}

}  // namespace vtr::gotmpl::funcs
