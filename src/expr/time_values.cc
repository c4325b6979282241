#include "expr/time_values.h"

#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include <nlohmann/json.hpp>

#include "expr/builtins.h"
#include "util/format.h"

namespace vtr::expr::internal {
namespace {

constexpr int64_t kSecond = 1000000000;
constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};

class TimeObject : public Object {
 public:
  explicit TimeObject(Instant t) : t_(std::move(t)) {}
  const ObjectType& type() const override { return TimeType(); }
  std::string ToText() const override { return TimeText(t_); }
  nlohmann::json ToJson() const override {
    return FormatTime(t_, "2006-01-02T15:04:05.999999999Z07:00");
  }
  const Instant& instant() const { return t_; }

 private:
  Instant t_;
};

class DurationObject : public Object {
 public:
  explicit DurationObject(int64_t ns) : ns_(ns) {}
  const ObjectType& type() const override { return DurationType(); }
  std::string ToText() const override { return util::FormatDuration(ns_); }
  nlohmann::json ToJson() const override { return ns_; }
  int64_t nanos() const { return ns_; }

 private:
  int64_t ns_;
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, int* m, int* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int DaysIn(int m, int64_t y) {
  static const int kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDaysIn[m - 1];
}

// The offset and zone name an instant is shown with.
void ZoneOf(const Instant& t, int32_t* offset, std::string* zone) {
  if (!t.local) {
    *offset = t.offset;
    *zone = t.zone;
    return;
  }
  time_t secs = static_cast<time_t>(t.seconds);
  struct tm tm {};
  localtime_r(&secs, &tm);
  *offset = static_cast<int32_t>(tm.tm_gmtoff);
  *zone = tm.tm_zone != nullptr ? tm.tm_zone : "";
}

struct Civil {
  int64_t year;
  int month, day, hour, minute, second, weekday, yearday;
  int32_t offset;
  std::string zone;
};

Civil ToCivil(const Instant& t) {
  Civil c{};
  ZoneOf(t, &c.offset, &c.zone);
  int64_t s = t.seconds + c.offset;
  int64_t days = s >= 0 ? s / 86400 : -((-s + 86399) / 86400);
  int64_t rem = s - days * 86400;
  CivilFromDays(days, &c.year, &c.month, &c.day);
  c.hour = static_cast<int>(rem / 3600);
  c.minute = static_cast<int>(rem % 3600 / 60);
  c.second = static_cast<int>(rem % 60);
  c.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  c.yearday = static_cast<int>(days - DaysFromCivil(c.year, 1, 1) + 1);
  return c;
}

std::string Pad(int64_t v, int width, char fill = '0') {
  bool neg = v < 0;
  std::string digits = std::to_string(neg ? -v : v);
  while (static_cast<int>(digits.size()) < width) digits.insert(digits.begin(), fill);
  return neg ? "-" + digits : digits;
}

// One element of a Go layout.
enum class Std {
  kNone, kLongMonth, kMonth, kNumMonth, kZeroMonth, kLongWeekDay, kWeekDay, kDay, kUnderDay,
  kZeroDay, kUnderYearDay, kZeroYearDay, kHour, kHour12, kZeroHour12, kMinute, kZeroMinute,
  kSecond, kZeroSecond, kLongYear, kYear, kPM, kpm, kTZ, kISO8601TZ, kISO8601SecondsTZ,
  kISO8601ShortTZ, kISO8601ColonTZ, kISO8601ColonSecondsTZ, kNumTZ, kNumSecondsTz, kNumShortTZ,
  kNumColonTZ, kNumColonSecondsTZ, kFracSecond0, kFracSecond9,
};

struct Chunk {
  std::string_view prefix;
  Std std = Std::kNone;
  int digits = 0;  // fractional seconds
  char separator = '.';
  std::string_view text;  // the element as written
  std::string_view suffix;
};

Chunk NextChunk(std::string_view layout) {
  auto make = [&](size_t i, Std std, size_t len) {
    Chunk c;
    c.prefix = layout.substr(0, i);
    c.std = std;
    c.text = layout.substr(i, len);
    c.suffix = layout.substr(i + len);
    return c;
  };
  auto has = [&](size_t i, std::string_view s) { return layout.substr(i, s.size()) == s; };
  for (size_t i = 0; i < layout.size(); ++i) {
    char c = layout[i];
    switch (c) {
      case 'J':
        if (has(i, "January")) return make(i, Std::kLongMonth, 7);
        if (has(i, "Jan")) return make(i, Std::kMonth, 3);
        break;
      case 'M':
        if (has(i, "Monday")) return make(i, Std::kLongWeekDay, 6);
        if (has(i, "Mon")) return make(i, Std::kWeekDay, 3);
        if (has(i, "MST")) return make(i, Std::kTZ, 3);
        break;
      case '0':
        if (has(i, "002")) return make(i, Std::kZeroYearDay, 3);
        if (i + 1 < layout.size() && layout[i + 1] >= '1' && layout[i + 1] <= '6') {
          static const Std kStd[] = {Std::kZeroMonth, Std::kZeroDay, Std::kZeroHour12,
                                     Std::kZeroMinute, Std::kZeroSecond, Std::kYear};
          return make(i, kStd[layout[i + 1] - '1'], 2);
        }
        break;
      case '1':
        if (has(i, "15")) return make(i, Std::kHour, 2);
        return make(i, Std::kNumMonth, 1);
      case '2':
        if (has(i, "2006")) return make(i, Std::kLongYear, 4);
        return make(i, Std::kDay, 1);
      case '_':
        if (has(i, "_2")) {
          if (has(i + 1, "2006")) return make(i + 1, Std::kLongYear, 4);
          return make(i, Std::kUnderDay, 2);
        }
        if (has(i, "__2")) return make(i, Std::kUnderYearDay, 3);
        break;
      case '3': return make(i, Std::kHour12, 1);
      case '4': return make(i, Std::kMinute, 1);
      case '5': return make(i, Std::kSecond, 1);
      case 'P':
        if (has(i, "PM")) return make(i, Std::kPM, 2);
        break;
      case 'p':
        if (has(i, "pm")) return make(i, Std::kpm, 2);
        break;
      case '-':
        if (has(i, "-07:00:00")) return make(i, Std::kNumColonSecondsTZ, 9);
        if (has(i, "-070000")) return make(i, Std::kNumSecondsTz, 7);
        if (has(i, "-07:00")) return make(i, Std::kNumColonTZ, 6);
        if (has(i, "-0700")) return make(i, Std::kNumTZ, 5);
        if (has(i, "-07")) return make(i, Std::kNumShortTZ, 3);
        break;
      case 'Z':
        if (has(i, "Z07:00:00")) return make(i, Std::kISO8601ColonSecondsTZ, 9);
        if (has(i, "Z070000")) return make(i, Std::kISO8601SecondsTZ, 7);
        if (has(i, "Z07:00")) return make(i, Std::kISO8601ColonTZ, 6);
        if (has(i, "Z0700")) return make(i, Std::kISO8601TZ, 5);
        if (has(i, "Z07")) return make(i, Std::kISO8601ShortTZ, 3);
        break;
      case '.':
      case ',':
        if (i + 1 < layout.size() && (layout[i + 1] == '0' || layout[i + 1] == '9')) {
          char ch = layout[i + 1];
          size_t j = i + 1;
          while (j < layout.size() && layout[j] == ch) ++j;
          if (j >= layout.size() || layout[j] < '0' || layout[j] > '9') {
            Chunk k = make(i, ch == '0' ? Std::kFracSecond0 : Std::kFracSecond9, j - i);
            k.digits = static_cast<int>(j - i - 1);
            k.separator = c;
            return k;
          }
        }
        break;
      default:
        break;
    }
  }
  Chunk none;
  none.prefix = layout;
  return none;
}

void AppendZone(std::string* out, int32_t offset, Std std, const std::string& zone) {
  bool iso = std == Std::kISO8601TZ || std == Std::kISO8601ColonTZ || std == Std::kISO8601SecondsTZ ||
             std == Std::kISO8601ShortTZ || std == Std::kISO8601ColonSecondsTZ;
  if (std == Std::kTZ) {
    if (!zone.empty()) {
      *out += zone;
      return;
    }
    std = Std::kNumTZ;
  }
  if (iso && offset == 0) {
    out->push_back('Z');
    return;
  }
  int32_t z = offset;
  out->push_back(z < 0 ? '-' : '+');
  if (z < 0) z = -z;
  *out += Pad(z / 3600, 2);
  bool colon = std == Std::kISO8601ColonTZ || std == Std::kNumColonTZ ||
               std == Std::kISO8601ColonSecondsTZ || std == Std::kNumColonSecondsTZ;
  bool seconds = std == Std::kISO8601SecondsTZ || std == Std::kNumSecondsTz ||
                 std == Std::kISO8601ColonSecondsTZ || std == Std::kNumColonSecondsTZ;
  if (std != Std::kNumShortTZ && std != Std::kISO8601ShortTZ) {
    if (colon) out->push_back(':');
    *out += Pad(z / 60 % 60, 2);
  }
  if (seconds) {
    if (colon) out->push_back(':');
    *out += Pad(z % 60, 2);
  }
}

// Parsing helpers: digits at the start of *s.
bool TakeNumber(std::string_view* s, int min, int max, int64_t* out) {
  size_t n = 0;
  while (n < s->size() && static_cast<int>(n) < max && (*s)[n] >= '0' && (*s)[n] <= '9') ++n;
  if (static_cast<int>(n) < min) return false;
  int64_t v = 0;
  for (size_t k = 0; k < n; ++k) v = v * 10 + ((*s)[k] - '0');
  *out = v;
  s->remove_prefix(n);
  return true;
}

bool TakeName(std::string_view* s, const char* const* names, int count, bool abbrev, int* out) {
  for (int k = 0; k < count; ++k) {
    std::string_view name = names[k];
    if (abbrev) name = name.substr(0, 3);
    if (s->size() >= name.size()) {
      bool same = true;
      for (size_t c = 0; c < name.size() && same; ++c) {
        same = std::tolower(static_cast<unsigned char>((*s)[c])) ==
               std::tolower(static_cast<unsigned char>(name[c]));
      }
      if (same) {
        *out = k;
        s->remove_prefix(name.size());
        return true;
      }
    }
  }
  return false;
}

int64_t Pow10(int n) {
  int64_t v = 1;
  while (n-- > 0) v *= 10;
  return v;
}

}  // namespace

const ObjectType& TimeType() {
  static const ObjectType* type = [] {
    auto* t = new ObjectType("time.Time");
    auto civil = [](int field) {
      return [field](const Object& self, std::span<const Value>) -> Result<Value> {
        const Instant& i = static_cast<const TimeObject&>(self).instant();
        Civil c = ToCivil(i);
        switch (field) {
          case 0: return Value(c.year);
          case 1: return Value(c.month);
          case 2: return Value(c.day);
          case 3: return Value(c.hour);
          case 4: return Value(c.minute);
          case 5: return Value(c.second);
          case 6: return Value(c.weekday);
          case 7: return Value(c.yearday);
          default: return Value(static_cast<int64_t>(i.nanos));
        }
      };
    };
    const char* names[] = {"Year", "Month", "Day", "Hour", "Minute", "Second", "Weekday", "YearDay",
                           "Nanosecond"};
    for (int f = 0; f < 9; ++f) t->AddMethod(names[f], {{}, false, Type::Int()}, civil(f));
    auto inst = [](const Object& o) -> const Instant& {
      return static_cast<const TimeObject&>(o).instant();
    };
    t->AddMethod("Unix", {{}, false, Type::Int()}, [inst](const Object& o, std::span<const Value>) -> Result<Value> {
      return Value(inst(o).seconds);
    });
    t->AddMethod("UnixMilli", {{}, false, Type::Int()}, [inst](const Object& o, std::span<const Value>) -> Result<Value> {
      return Value(inst(o).seconds * 1000 + inst(o).nanos / 1000000);
    });
    t->AddMethod("UnixNano", {{}, false, Type::Int()}, [inst](const Object& o, std::span<const Value>) -> Result<Value> {
      return Value(inst(o).seconds * kSecond + inst(o).nanos);
    });
    t->AddMethod("Format", {{Type::String()}, false, Type::String()},
                 [inst](const Object& o, std::span<const Value> a) -> Result<Value> {
                   return Value(FormatTime(inst(o), a[0].string_value()));
                 });
    t->AddMethod("String", {{}, false, Type::String()}, [inst](const Object& o, std::span<const Value>) -> Result<Value> {
      return Value(TimeText(inst(o)));
    });
    t->AddMethod("UTC", {{}, false, Type::Object(t)}, [inst](const Object& o, std::span<const Value>) -> Result<Value> {
      Instant i = inst(o);
      i.local = false;
      i.offset = 0;
      i.zone = "UTC";
      return MakeTime(i);
    });
    t->AddMethod("Local", {{}, false, Type::Object(t)}, [inst](const Object& o, std::span<const Value>) -> Result<Value> {
      Instant i = inst(o);
      i.local = true;
      return MakeTime(i);
    });
    t->AddMethod("IsZero", {{}, false, Type::Bool()}, [inst](const Object& o, std::span<const Value>) -> Result<Value> {
      // Go's zero time is January 1, year 1, 00:00:00 UTC.
      return Value(inst(o).seconds == -62135596800 && inst(o).nanos == 0);
    });
    return t;
  }();
  return *type;
}

const ObjectType& DurationType() {
  static const ObjectType* type = [] {
    auto* t = new ObjectType("time.Duration");
    auto ns = [](const Object& o) { return static_cast<const DurationObject&>(o).nanos(); };
    auto unit = [ns](double per) {
      return [ns, per](const Object& o, std::span<const Value>) -> Result<Value> {
        int64_t d = ns(o);
        // As Go: whole units plus the fraction, to keep precision.
        int64_t whole = d / static_cast<int64_t>(per);
        int64_t rest = d % static_cast<int64_t>(per);
        return Value(static_cast<double>(whole) + static_cast<double>(rest) / per);
      };
    };
    t->AddMethod("Hours", {{}, false, Type::Float()}, unit(3600.0 * kSecond));
    t->AddMethod("Minutes", {{}, false, Type::Float()}, unit(60.0 * kSecond));
    t->AddMethod("Seconds", {{}, false, Type::Float()}, unit(1.0 * kSecond));
    t->AddMethod("Milliseconds", {{}, false, Type::Int()}, [ns](const Object& o, std::span<const Value>) -> Result<Value> {
      return Value(ns(o) / 1000000);
    });
    t->AddMethod("Microseconds", {{}, false, Type::Int()}, [ns](const Object& o, std::span<const Value>) -> Result<Value> {
      return Value(ns(o) / 1000);
    });
    t->AddMethod("Nanoseconds", {{}, false, Type::Int()}, [ns](const Object& o, std::span<const Value>) -> Result<Value> {
      return Value(ns(o));
    });
    t->AddMethod("String", {{}, false, Type::String()}, [ns](const Object& o, std::span<const Value>) -> Result<Value> {
      return Value(util::FormatDuration(ns(o)));
    });
    return t;
  }();
  return *type;
}

Value MakeTime(Instant t) { return Value(std::make_shared<TimeObject>(std::move(t))); }
Value MakeDuration(int64_t nanos) { return Value(std::make_shared<DurationObject>(nanos)); }
bool IsTime(const Value& v) { return v.kind() == Kind::kObject && &v.object().type() == &TimeType(); }
bool IsDuration(const Value& v) {
  return v.kind() == Kind::kObject && &v.object().type() == &DurationType();
}
const Instant& TimeOf(const Value& v) { return static_cast<const TimeObject&>(v.object()).instant(); }
int64_t DurationOf(const Value& v) { return static_cast<const DurationObject&>(v.object()).nanos(); }

Instant Now() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  Instant t;
  t.seconds = ns / kSecond;
  t.nanos = static_cast<int32_t>(ns % kSecond);
  t.local = true;
  return t;
}



std::string FormatTime(const Instant& t, std::string_view layout) {
  Civil c = ToCivil(t);
  std::string out;
  while (!layout.empty()) {
    Chunk k = NextChunk(layout);
    out += k.prefix;
    if (k.std == Std::kNone) break;
    layout = k.suffix;
    switch (k.std) {
      case Std::kYear: out += Pad(c.year % 100, 2); break;
      case Std::kLongYear: out += Pad(c.year, 4); break;
      case Std::kMonth: out += std::string(kMonths[c.month - 1]).substr(0, 3); break;
      case Std::kLongMonth: out += kMonths[c.month - 1]; break;
      case Std::kNumMonth: out += std::to_string(c.month); break;
      case Std::kZeroMonth: out += Pad(c.month, 2); break;
      case Std::kWeekDay: out += std::string(kDays[c.weekday]).substr(0, 3); break;
      case Std::kLongWeekDay: out += kDays[c.weekday]; break;
      case Std::kDay: out += std::to_string(c.day); break;
      case Std::kUnderDay: out += Pad(c.day, 2, ' '); break;
      case Std::kZeroDay: out += Pad(c.day, 2); break;
      case Std::kUnderYearDay: out += Pad(c.yearday, 3, ' '); break;
      case Std::kZeroYearDay: out += Pad(c.yearday, 3); break;
      case Std::kHour: out += Pad(c.hour, 2); break;
      case Std::kHour12: out += std::to_string(c.hour % 12 == 0 ? 12 : c.hour % 12); break;
      case Std::kZeroHour12: out += Pad(c.hour % 12 == 0 ? 12 : c.hour % 12, 2); break;
      case Std::kMinute: out += std::to_string(c.minute); break;
      case Std::kZeroMinute: out += Pad(c.minute, 2); break;
      case Std::kSecond: out += std::to_string(c.second); break;
      case Std::kZeroSecond: out += Pad(c.second, 2); break;
      case Std::kPM: out += c.hour >= 12 ? "PM" : "AM"; break;
      case Std::kpm: out += c.hour >= 12 ? "pm" : "am"; break;
      case Std::kFracSecond0: {
        out.push_back(k.separator);
        out += Pad(t.nanos, 9).substr(0, static_cast<size_t>(k.digits));
        break;
      }
      case Std::kFracSecond9: {
        std::string digits = Pad(t.nanos, 9).substr(0, static_cast<size_t>(k.digits));
        while (!digits.empty() && digits.back() == '0') digits.pop_back();
        if (!digits.empty()) {
          out.push_back(k.separator);
          out += digits;
        }
        break;
      }
      default: AppendZone(&out, c.offset, k.std, c.zone); break;
    }
  }
  return out;
}

Result<Instant> ParseTime(std::string_view layout, std::string_view text, bool local) {
  const std::string all_layout(layout), all_text(text);
  std::string_view s = text;
  int64_t year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0, nanos = 0;
  int64_t yearday = -1;
  bool pm = false, pm_set = false;
  bool zone_set = false;
  int32_t offset = 0;
  std::string zone;
  auto bad = [&](std::string_view elem, std::string_view rest) {
    return Error(util::Sprintf("parsing time %s as %s: cannot parse %s as %s", util::Quote(all_text),
                               util::Quote(all_layout), util::Quote(rest), util::Quote(elem)));
  };
  while (true) {
    Chunk k = NextChunk(layout);
    if (s.substr(0, k.prefix.size()) != k.prefix) return bad(k.prefix, s);
    s.remove_prefix(k.prefix.size());
    if (k.std == Std::kNone) break;
    layout = k.suffix;
    std::string_view before = s;
    bool ok = true;
    int idx = 0;
    switch (k.std) {
      case Std::kYear: {
        ok = s.size() >= 2 && TakeNumber(&s, 2, 2, &year);
        year += year >= 69 ? 1900 : 2000;
        break;
      }
      case Std::kLongYear: ok = TakeNumber(&s, 4, 4, &year); break;
      case Std::kMonth: ok = TakeName(&s, kMonths, 12, true, &idx); month = idx + 1; break;
      case Std::kLongMonth: ok = TakeName(&s, kMonths, 12, false, &idx); month = idx + 1; break;
      case Std::kNumMonth: case Std::kZeroMonth:
        ok = TakeNumber(&s, k.std == Std::kZeroMonth ? 2 : 1, 2, &month) && month >= 1 && month <= 12;
        if (!ok && !before.empty() && s != before) return Error(util::Sprintf("parsing time %s: month out of range", util::Quote(all_text)));
        break;
      case Std::kWeekDay: ok = TakeName(&s, kDays, 7, true, &idx); break;
      case Std::kLongWeekDay: ok = TakeName(&s, kDays, 7, false, &idx); break;
      case Std::kDay: case Std::kUnderDay: case Std::kZeroDay:
        if (k.std == Std::kUnderDay && !s.empty() && s[0] == ' ') s.remove_prefix(1);
        ok = TakeNumber(&s, k.std == Std::kZeroDay ? 2 : 1, 2, &day);
        break;
      case Std::kUnderYearDay: case Std::kZeroYearDay:
        while (k.std == Std::kUnderYearDay && !s.empty() && s[0] == ' ') s.remove_prefix(1);
        ok = TakeNumber(&s, k.std == Std::kZeroYearDay ? 3 : 1, 3, &yearday);
        break;
      case Std::kHour: ok = TakeNumber(&s, 2, 2, &hour) && hour < 24; break;
      case Std::kHour12: case Std::kZeroHour12:
        ok = TakeNumber(&s, k.std == Std::kZeroHour12 ? 2 : 1, 2, &hour) && hour <= 12;
        break;
      case Std::kMinute: case Std::kZeroMinute:
        ok = TakeNumber(&s, k.std == Std::kZeroMinute ? 2 : 1, 2, &minute) && minute < 60;
        break;
      case Std::kSecond: case Std::kZeroSecond:
        ok = TakeNumber(&s, k.std == Std::kZeroSecond ? 2 : 1, 2, &second) && second < 60;
        // A fraction may follow even when the layout has none.
        if (ok && s.size() > 1 && (s[0] == '.' || s[0] == ',') && s[1] >= '0' && s[1] <= '9' &&
            NextChunk(layout).std != Std::kFracSecond0 && NextChunk(layout).std != Std::kFracSecond9) {
          s.remove_prefix(1);
          std::string_view digits = s;
          int64_t v = 0;
          size_t n = 0;
          while (n < digits.size() && digits[n] >= '0' && digits[n] <= '9') {
            if (n < 9) v = v * 10 + (digits[n] - '0');
            ++n;
          }
          nanos = v * Pow10(static_cast<int>(9 - std::min<size_t>(n, 9)));
          s.remove_prefix(n);
        }
        break;
      case Std::kPM: case Std::kpm:
        if (s.size() >= 2 && (s.substr(0, 2) == "PM" || s.substr(0, 2) == "pm" ||
                              s.substr(0, 2) == "AM" || s.substr(0, 2) == "am")) {
          pm = s[0] == 'P' || s[0] == 'p';
          pm_set = true;
          s.remove_prefix(2);
        } else {
          ok = false;
        }
        break;
      case Std::kFracSecond0: case Std::kFracSecond9: {
        if (s.empty() || (s[0] != '.' && s[0] != ',')) {
          ok = k.std == Std::kFracSecond9;
          break;
        }
        s.remove_prefix(1);
        size_t n = 0;
        int64_t v = 0;
        while (n < s.size() && s[n] >= '0' && s[n] <= '9') {
          if (n < 9) v = v * 10 + (s[n] - '0');
          ++n;
        }
        if (k.std == Std::kFracSecond0 && static_cast<int>(n) != k.digits) ok = false;
        nanos = v * Pow10(static_cast<int>(9 - std::min<size_t>(n, 9)));
        s.remove_prefix(n);
        break;
      }
      case Std::kTZ: {
        if (s.substr(0, 3) == "UTC") {
          zone = "UTC";
          s.remove_prefix(3);
          zone_set = true;
          break;
        }
        size_t n = 0;
        while (n < s.size() && s[n] >= 'A' && s[n] <= 'Z') ++n;
        if (n < 3) {
          ok = false;
          break;
        }
        zone = std::string(s.substr(0, n));
        zone_set = true;
        s.remove_prefix(n);
        break;
      }
      default: {
        // Numeric zone offsets, with Z for UTC in the ISO forms.
        bool iso = k.std == Std::kISO8601TZ || k.std == Std::kISO8601ColonTZ ||
                   k.std == Std::kISO8601SecondsTZ || k.std == Std::kISO8601ShortTZ ||
                   k.std == Std::kISO8601ColonSecondsTZ;
        zone_set = true;
        if (iso && !s.empty() && s[0] == 'Z') {
          s.remove_prefix(1);
          zone = "UTC";
          offset = 0;
          break;
        }
        if (s.empty() || (s[0] != '+' && s[0] != '-')) {
          ok = false;
          break;
        }
        int sign = s[0] == '-' ? -1 : 1;
        s.remove_prefix(1);
        int64_t hh = 0, mm = 0, ss = 0;
        bool colon = k.std == Std::kISO8601ColonTZ || k.std == Std::kNumColonTZ ||
                     k.std == Std::kISO8601ColonSecondsTZ || k.std == Std::kNumColonSecondsTZ;
        bool short_form = k.std == Std::kNumShortTZ || k.std == Std::kISO8601ShortTZ;
        bool secs = k.std == Std::kISO8601SecondsTZ || k.std == Std::kNumSecondsTz ||
                    k.std == Std::kISO8601ColonSecondsTZ || k.std == Std::kNumColonSecondsTZ;
        ok = TakeNumber(&s, 2, 2, &hh);
        if (ok && !short_form) {
          if (colon) ok = !s.empty() && s[0] == ':' && (s.remove_prefix(1), true);
          ok = ok && TakeNumber(&s, 2, 2, &mm);
        }
        if (ok && secs) {
          if (colon) ok = !s.empty() && s[0] == ':' && (s.remove_prefix(1), true);
          ok = ok && TakeNumber(&s, 2, 2, &ss);
        }
        offset = static_cast<int32_t>(sign * (hh * 3600 + mm * 60 + ss));
        zone.clear();
        break;
      }
    }
    if (!ok) return bad(k.text, before);
  }
  if (!s.empty()) {
    return Error(util::Sprintf("parsing time %s: extra text: %s", util::Quote(all_text), util::Quote(s)));
  }
  if (pm_set) {
    if (pm && hour < 12) hour += 12;
    if (!pm && hour == 12) hour = 0;
  }
  if (yearday >= 0) {
    if (yearday < 1 || yearday > (IsLeap(year) ? 366 : 365)) {
      return Error(util::Sprintf("parsing time %s: day-of-year out of range", util::Quote(all_text)));
    }
    int64_t d = DaysFromCivil(year, 1, 1) + yearday - 1;
    int m, dd;
    int64_t y;
    CivilFromDays(d, &y, &m, &dd);
    month = m;
    day = dd;
  }
  if (day < 1 || day > DaysIn(static_cast<int>(month), year)) {
    return Error(util::Sprintf("parsing time %s: day out of range", util::Quote(all_text)));
  }
  int64_t civil = DaysFromCivil(year, static_cast<int>(month), static_cast<int>(day)) * 86400 +
                  hour * 3600 + minute * 60 + second;
  Instant t;
  t.nanos = static_cast<int32_t>(nanos);
  if (zone_set && (zone.empty() || zone == "UTC")) {
    // A numeric offset, or Z / UTC.
    t.seconds = civil - offset;
    t.offset = offset;
    t.zone = zone;
  } else if (zone_set) {
    // An abbreviation other than UTC: kept as its name with offset 0.
    t.seconds = civil;
    t.zone = zone;
  } else if (local) {
    time_t guess = static_cast<time_t>(civil);
    struct tm tm {};
    localtime_r(&guess, &tm);
    t.seconds = civil - tm.tm_gmtoff;
    t.local = true;
  } else {
    t.seconds = civil;
  }
  return t;
}

std::string TimeText(const Instant& t) {
  return FormatTime(t, "2006-01-02 15:04:05.999999999 -0700 MST");
}

Value DateBuiltin(std::span<const Value> args) {
  auto str = [](const Value& v) -> const std::string& {
    if (v.kind() != Kind::kString) Throw(InterfaceConversion(v, "string"));
    return v.string_value();
  };
  const std::string& text = str(args[0]);
  if (args.size() >= 2) {
    bool local = false;
    if (args.size() == 3) {
      const std::string& zone = str(args[2]);
      if (zone == "Local") {
        local = true;
      } else if (zone != "UTC" && !zone.empty()) {
        Throw("unknown time zone " + zone);
      }
    }
    Result<Instant> t = ParseTime(str(args[1]), text, local);
    if (!t.ok()) Throw(t.error().message());
    return MakeTime(*t);
  }
  static constexpr const char* kLayouts[] = {
      "2006-01-02", "15:04:05", "2006-01-02 15:04:05", "2006-01-02T15:04:05Z07:00",
      "02 Jan 06 15:04 MST", "Monday, 02-Jan-06 15:04:05 MST", "Mon, 02 Jan 2006 15:04:05 MST",
  };
  for (const char* layout : kLayouts) {
    Result<Instant> t = ParseTime(layout, text, false);
    if (t.ok()) return MakeTime(*t);
  }
  Throw("invalid date " + text);
}

}  // namespace vtr::expr::internal
