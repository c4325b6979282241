/*
 * Turns instants, held as seconds and nanoseconds since 1970 in UTC, into calendar fields and text
 * and back, in zones read from TZif files or made from a fixed offset. Location::Lookup answers
 * the offset in effect at a UTC second; Fields adds it before splitting the calendar, and Date
 * guesses and corrects it to go the other way. Format and Parse walk a layout with the same
 * NextStdChunk, and Parse resolves date and zone only after the whole layout is read. Shared
 * locations live as long as the process, and one mutex guards their map.
 */
#include "golang/time.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "golang/duration.h"

namespace vtr::golang {

// ---- civil calendar ---------------------------------------------------------------

namespace {

constexpr int64_t kSecondsPerDay = 86400;

using i128 = __int128;

// Pins a wide result to the nearest int64 limit, so that extreme dates and durations stop at the
// end of the range instead of wrapping to the other sign.
int64_t Saturate(i128 v) {
  if (v > INT64_MAX) return INT64_MAX;
  if (v < INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(v);
}

// Days since 1970-01-01 of a proleptic Gregorian date (m 1..12), in wide
// arithmetic so that no year overflows.
i128 DaysFromCivil128(i128 y, int64_t m, i128 d) {
  // Years are counted from March, which puts the leap day at the very end of a year. January and
  // February therefore belong to the year before.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 first to get the floor.
  // That keeps yoe, the year within the 400-year era, in 0..399.
  i128 era = (y >= 0 ? y : y - 399) / 400;
  i128 yoe = y - era * 400;
  // (153 * mp + 2) / 5 gives the days before month mp counted from March: April is mp 1, and 155 /
  // 5 = 31, the length of March.
  i128 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  i128 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 moves day 0 to 1970-01-01. For that date y is
  // 1969, era 4, yoe 369, doy 306 and doe 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  return Saturate(DaysFromCivil128(y, m, d));
}

// The inverse of DaysFromCivil128, with the same March-based years and 400-year eras. The month is
// worked out before the year, because the year needs it to undo the March shift.
void CivilFromDays(int64_t z, int64_t* y, int* m, int* d) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // Takes the leap days passed so far out of doe, so that dividing by 365 gives the year of the
  // era. On the last day, doe 146096, this is (146096 - 100 + 4 - 1) / 365 = 399; a plain division
  // would give 400.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

// Rounds toward negative infinity where C++ rounds toward zero. One second before 1970,
// FloorDiv(-1, 86400), is day -1 and not day 0. b must not be zero.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool IsLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// month must be 1..12, since it indexes the table unchecked.
int DaysIn(int month, int64_t year) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeap(year)) return 29;
  return kDays[month - 1];
}

const char* const kLongMonths[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};
const char* const kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
const char* const kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

}  // namespace

// ---- locations ----------------------------------------------------------------------

// A POSIX TZ rule: "CET-1CEST,M3.5.0,M10.5.0/3".
struct Location::Rule {
  Zone std;
  // Empty for a zone without daylight time; Lookup then answers std for every instant.
  std::optional<Zone> dst;
  struct When {
    char kind = 'M';  // 'M' month.week.day, 'J' Julian day without Feb 29, 'D' zero-based day
    int month = 0, week = 0, day = 0;
    int time = 7200;  // seconds after local midnight
  } start, end;

  // Seconds after the start of `year` (in local standard time) of a change.
  static int64_t Offset(const When& w, int64_t year) {
    int64_t jan1 = DaysFromCivil(year, 1, 1);
    int64_t day;
    // The 'J' form never counts February 29, so day 60 is March 1 in every year. In a leap year
    // the zero-based day has to move on by one from there.
    if (w.kind == 'J') {
      day = w.day - 1;
      if (IsLeap(year) && w.day >= 60) ++day;
    } else if (w.kind == 'D') {
      day = w.day;
    } else {
      int64_t first = DaysFromCivil(year, w.month, 1);
      // Day 0, 1970-01-01, was a Thursday, hence the 4 with Sunday as 0. The second modulo keeps
      // the result in 0..6 for dates before 1970.
      int wday = static_cast<int>(((first + 4) % 7 + 7) % 7);
      int64_t d = (w.day - wday + 7) % 7;
      // Week 5 means the last such weekday, so a day beyond the month steps back by whole weeks.
      // For M10.5.0 in 2024, October 1 is a Tuesday: d is 5 + 28 = 33, which becomes 26, October
      // 27.
      d += 7 * (w.week - 1);
      int64_t max = DaysIn(w.month, year);
      while (d >= max) d -= 7;
      day = first - jan1 + d;
    }
    return day * kSecondsPerDay + w.time;
  }

  // Answers the zone in effect at a UTC second. The year is taken from local standard time, both
  // changes of that year are turned into UTC seconds, and sec is compared with them.
  Zone Lookup(int64_t sec) const {
    if (!dst) return std;
    int64_t y;
    int m, d;
    CivilFromDays(FloorDiv(sec + std.offset, kSecondsPerDay), &y, &m, &d);
    int64_t year_start = DaysFromCivil(y, 1, 1) * kSecondsPerDay;  // UTC of local midnight, std
    int64_t s = year_start - std.offset + Offset(start, y);        // start is in standard time
    int64_t e = year_start - dst->offset + Offset(end, y);         // end is in daylight time
    // Where daylight time starts late in the year and ends early in the next, s is after e.
    // Daylight time is then everything outside the standard stretch from e to s.
    bool in_dst = s < e ? (sec >= s && sec < e) : !(sec >= e && sec < s);
    return in_dst ? *dst : std;
  }
};

namespace {

// Parses a TZ name (alphabetic, or <...> quoted).
bool TzName(std::string_view* s, std::string* name) {
  if (s->empty()) return false;
  // The quoted form allows names with digits and signs, such as <+03>. The brackets are consumed
  // but are not part of the name.
  if ((*s)[0] == '<') {
    size_t end = s->find('>');
    if (end == std::string_view::npos) return false;
    *name = std::string(s->substr(1, end - 1));
    s->remove_prefix(end + 1);
    return true;
  }
  size_t i = 0;
  while (i < s->size() && std::isalpha(static_cast<unsigned char>((*s)[i]))) ++i;
  // An unquoted name needs at least three letters; a shorter one makes the whole rule invalid.
  if (i < 3) return false;
  *name = std::string(s->substr(0, i));
  s->remove_prefix(i);
  return true;
}

// [+-]hh[:mm[:ss]] in seconds.
bool TzOffset(std::string_view* s, int* out) {
  int sign = 1;
  if (!s->empty() && ((*s)[0] == '+' || (*s)[0] == '-')) {
    sign = (*s)[0] == '-' ? -1 : 1;
    s->remove_prefix(1);
  }
  int parts[3] = {0, 0, 0};
  for (int p = 0; p < 3; ++p) {
    size_t i = 0;
    int v = 0;
    while (i < s->size() && std::isdigit(static_cast<unsigned char>((*s)[i])))
      v = v * 10 + ((*s)[i++] - '0');
    if (i == 0) return p > 0;
    parts[p] = v;
    s->remove_prefix(i);
    if (p < 2 && !s->empty() && (*s)[0] == ':') {
      s->remove_prefix(1);
    } else {
      break;
    }
  }
  *out = sign * (parts[0] * 3600 + parts[1] * 60 + parts[2]);
  return true;
}

// Reads one change date from the front of *s and leaves *s at what follows it. ParseRule depends
// on that to find the comma between the two changes.
bool TzWhen(std::string_view* s, Location::Rule::When* w) {
  if (s->empty()) return false;
  // Reads a run of digits and removes it from *s; false when there is none.
  auto num = [&](int* v) {
    size_t i = 0;
    *v = 0;
    while (i < s->size() && std::isdigit(static_cast<unsigned char>((*s)[i])))
      *v = *v * 10 + ((*s)[i++] - '0');
    s->remove_prefix(i);
    return i > 0;
  };
  if ((*s)[0] == 'M') {
    s->remove_prefix(1);
    w->kind = 'M';
    if (!num(&w->month) || s->empty() || (*s)[0] != '.') return false;
    s->remove_prefix(1);
    if (!num(&w->week) || s->empty() || (*s)[0] != '.') return false;
    s->remove_prefix(1);
    if (!num(&w->day)) return false;
  } else if ((*s)[0] == 'J') {
    s->remove_prefix(1);
    w->kind = 'J';
    if (!num(&w->day)) return false;
  } else {
    w->kind = 'D';
    if (!num(&w->day)) return false;
  }
  // The time of day is optional. Without it w keeps its default of 7200, two in the morning.
  // TzOffset reads it, so it may carry a sign and may be 24 hours or more.
  if (!s->empty() && (*s)[0] == '/') {
    s->remove_prefix(1);
    int t;
    if (!TzOffset(s, &t)) return false;
    w->time = t;
  }
  return true;
}

// Reads a TZ rule from left to right, each helper cutting its part off the front of s. Answers
// null on a syntax error, which ParseTzif stores as having no rule.
std::shared_ptr<Location::Rule> ParseRule(std::string_view s) {
  auto rule = std::make_shared<Location::Rule>();
  int off;
  if (!TzName(&s, &rule->std.name) || !TzOffset(&s, &off)) return nullptr;
  // "CET-1" reads as -3600 and is stored as +3600, one hour east.
  rule->std.offset = -off;  // POSIX offsets are west of UTC
  if (s.empty()) return rule;
  Location::Zone dst;
  if (!TzName(&s, &dst.name)) return nullptr;
  dst.dst = true;
  // Daylight time is one hour ahead of standard time unless the rule spells out its own offset.
  dst.offset = rule->std.offset + 3600;
  if (!s.empty() && s[0] != ',') {
    if (!TzOffset(&s, &off)) return nullptr;
    dst.offset = -off;
  }
  rule->dst = dst;
  if (s.empty()) {
    // US rules by default.
    rule->start = {'M', 3, 2, 0, 7200};
    rule->end = {'M', 11, 1, 0, 7200};
    return rule;
  }
  if (s[0] != ',') return nullptr;
  s.remove_prefix(1);
  if (!TzWhen(&s, &rule->start) || s.empty() || s[0] != ',') return nullptr;
  s.remove_prefix(1);
  if (!TzWhen(&s, &rule->end)) return nullptr;
  return rule;
}

// Reads a big-endian word, the byte order of TZif. Each byte goes through unsigned char, since a
// negative char would smear sign bits over the others. The caller must have checked that at + 4
// bytes exist.
uint32_t Be32(std::string_view d, size_t at) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(d[at])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(d[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(d[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(d[at + 3]));
}

int64_t Be64(std::string_view d, size_t at) {
  return static_cast<int64_t>((static_cast<uint64_t>(Be32(d, at)) << 32) | Be32(d, at + 4));
}

}  // namespace

// Builds a location with a single zone and no transitions or rule, so Lookup answers that zone for
// every instant. offset is in seconds east of UTC.
std::unique_ptr<Location> MakeFixed(std::string name, int offset) {
  auto loc = std::make_unique<Location>();
  loc->name_ = name;
  loc->zones_.push_back({std::move(name), offset, false});
  return loc;
}

// A TZif file (version 1, 2 or 3).
std::unique_ptr<Location> ParseTzif(std::string name, std::string_view data) {
  if (data.size() < 44 || data.substr(0, 4) != "TZif") return nullptr;
  auto counts = [&](size_t at, uint32_t c[6]) {
    // The six counts follow a 20-byte preamble of magic, version and reserved bytes, and fill the
    // 44-byte header to its end.
    for (int i = 0; i < 6; ++i) c[i] = Be32(data, at + 20 + 4 * static_cast<size_t>(i));
  };
  uint32_t c[6];  // isutcnt isstdcnt leapcnt timecnt typecnt charcnt
  counts(0, c);
  // Files of version 2 and later hold the data twice, with 32-bit times and then again with 64-bit
  // times behind a second header.
  bool v2 = data[4] >= '2';
  size_t at = 44;
  size_t time_size = 4;
  if (v2) {
    // Skip the version 1 block for the 64-bit one.
    size_t v1 = static_cast<size_t>(c[3]) * 5 + c[4] * 6 + c[5] + c[2] * 8 + c[1] + c[0];
    at += v1;
    if (data.size() < at + 44) return nullptr;
    counts(at, c);
    at += 44;
    time_size = 8;
  }
  size_t need = c[3] * (time_size + 1) + c[4] * 6 + c[5] + c[2] * (time_size + 4) + c[1] + c[0];
  // Checks the whole block once, so the reads below need no bounds checks of their own. At least
  // one type is required, which gives Lookup a zones_[0] to fall back on.
  if (data.size() < at + need || c[4] == 0) return nullptr;
  auto loc = std::make_unique<Location>();
  loc->name_ = std::move(name);
  std::vector<int64_t> times(c[3]);
  for (uint32_t i = 0; i < c[3]; ++i) {
    // The cast to int32_t keeps the sign of 32-bit times, so transitions before 1970 stay negative
    // when widened.
    times[i] =
        time_size == 8 ? Be64(data, at + i * 8) : static_cast<int32_t>(Be32(data, at + i * 4));
  }
  // The sections lie back to back: all transition times, then one type index per transition, the
  // types, and the name characters. at must pass them in exactly this order.
  at += c[3] * time_size;
  std::vector<uint8_t> index(c[3]);
  for (uint32_t i = 0; i < c[3]; ++i) index[i] = static_cast<uint8_t>(data[at + i]);
  at += c[3];
  struct Type {
    int32_t offset;
    bool dst;
    uint8_t abbr;
  };
  std::vector<Type> types(c[4]);
  for (uint32_t i = 0; i < c[4]; ++i) {
    types[i].offset = static_cast<int32_t>(Be32(data, at));
    types[i].dst = data[at + 4] != 0;
    types[i].abbr = static_cast<uint8_t>(data[at + 5]);
    at += 6;
  }
  std::string_view chars = data.substr(at, c[5]);
  // Steps over the names, the leap seconds and both indicator arrays, none of which are needed
  // later, to reach the footer.
  at += c[5] + c[2] * (time_size + 4) + c[1] + c[0];
  for (const Type& t : types) {
    std::string abbr;
    // abbr is a byte position in the shared, NUL-separated names. A position past the end leaves
    // the name empty, and a name without its NUL runs to the end of chars.
    if (t.abbr < chars.size())
      abbr = std::string(chars.substr(t.abbr, chars.find('\0', t.abbr) - t.abbr));
    loc->zones_.push_back({abbr, t.offset, t.dst});
  }
  for (uint32_t i = 0; i < c[3]; ++i) {
    // Transitions that point to a missing type are dropped, because Lookup indexes zones_ with
    // this value unchecked.
    if (index[i] < loc->zones_.size()) loc->transitions_.push_back({times[i], index[i]});
  }
  // The footer is a TZ rule between two newlines and covers times from the last transition on.
  // When it is empty or cannot be parsed rule_ stays null, and the last transition holds forever.
  if (v2 && at < data.size() && data[at] == '\n') {
    size_t end = data.find('\n', at + 1);
    if (end != std::string_view::npos) loc->rule_ = ParseRule(data.substr(at + 1, end - at - 1));
  }
  return loc;
}

// Finds the zone for a UTC second in the transition table, falling back to the rule after the
// table and to a standard zone before it. It changes nothing in the location.
Location::Zone Location::Lookup(int64_t sec) const {
  if (zones_.empty()) return {"UTC", 0, false};
  if (transitions_.empty()) {
    if (rule_) return rule_->Lookup(sec);
    return zones_[0];
  }
  if (sec < transitions_[0].at) {
    // Before the first transition: the first standard zone.
    for (const Zone& z : zones_) {
      if (!z.dst) return z;
    }
    return zones_[0];
  }
  if (sec >= transitions_.back().at && rule_) return rule_->Lookup(sec);
  // Binary search that keeps transitions_[lo].at <= sec, with hi either past the end or at a later
  // transition. The checks above make this true at the start. It needs the times in ascending
  // order, as the file stores them.
  size_t lo = 0, hi = transitions_.size();
  while (hi - lo > 1) {
    size_t mid = (lo + hi) / 2;
    if (transitions_[mid].at <= sec) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return zones_[transitions_[lo].zone];
}

namespace {

// Allocated and never deleted, so it stays usable while static objects are destroyed at exit. The
// map below is kept in the same way.
std::mutex& LocationsMutex() {
  static auto* mu = new std::mutex;
  return *mu;
}

// Owns the zones that Load and Fixed hand out as raw pointers. Entries must never be erased or
// replaced, or those pointers would dangle. std::less<> lets Load search with a string_view
// without building a string. Hold LocationsMutex while using it.
std::map<std::string, std::unique_ptr<Location>, std::less<>>& Locations() {
  static auto* m = new std::map<std::string, std::unique_ptr<Location>, std::less<>>;
  return *m;
}

// Null when the file cannot be opened or is not valid TZif, so callers see one kind of failure.
// name becomes the location's name and need not match the path.
std::unique_ptr<Location> ReadZone(const std::string& name, const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return nullptr;
  std::ostringstream buf;
  buf << in.rdbuf();
  return ParseTzif(name, buf.str());
}

std::string ZoneinfoDir() {
  const char* dir = std::getenv("ZONEINFO");
  // An empty ZONEINFO counts as unset.
  return dir && *dir ? dir : "/usr/share/zoneinfo";
}

}  // namespace

// Built on the first call and never freed; every call answers the same pointer.
const Location* Location::UTC() {
  static const Location* utc = MakeFixed("UTC", 0).release();
  return utc;
}

const Location* Location::Local() {
  // The lambda runs once, under the thread-safe initialisation of a static, so changing TZ after
  // the first call has no effect.
  static const Location* local = [] {
    const char* tz = std::getenv("TZ");
    std::unique_ptr<Location> loc;
    // TZ set but empty means UTC, while TZ not set at all means the system's /etc/localtime.
    if (tz && *tz == '\0') {
      loc = MakeFixed("UTC", 0);
    } else if (tz) {
      // A leading colon is dropped. What remains is either an absolute path or a name below the
      // zoneinfo directory, and a name containing ".." is not looked up.
      std::string name = tz[0] == ':' ? tz + 1 : tz;
      if (!name.empty() && name[0] == '/') {
        loc = ReadZone("Local", name);
      } else if (name.find("..") == std::string::npos) {
        loc = ReadZone("Local", ZoneinfoDir() + "/" + name);
      }
    } else {
      loc = ReadZone("Local", "/etc/localtime");
    }
    // Whatever could not be read ends as UTC, so Local never answers null. The location is still
    // called "Local", while its zone keeps the name "UTC".
    if (!loc) loc = MakeFixed("UTC", 0);
    loc->name_ = "Local";
    return loc.release();
  }();
  return local;
}

// Answers the same pointer for the same name and offset, which keeps repeated parsing of one
// offset from growing the map. The key for CET at one hour is "fixed:CET:3600".
const Location* Location::Fixed(std::string name, int offset) {
  std::lock_guard<std::mutex> lock(LocationsMutex());
  // The key has to be built before name is moved into MakeFixed.
  std::string key = "fixed:" + name + ":" + std::to_string(offset);
  auto& slot = Locations()[key];
  if (!slot) slot = MakeFixed(std::move(name), offset);
  return slot.get();
}

// Answers a shared location that the caller must not delete. The empty name means UTC; other names
// are read from the zoneinfo directory once and then served from the map.
Result<const Location*> Location::Load(std::string_view name) {
  if (name.empty() || name == "UTC") return UTC();
  if (name == "Local") return Local();
  // Only names below the zoneinfo directory are accepted, so parent steps and absolute paths are
  // refused before any file is opened.
  if (name.find("..") != std::string_view::npos || name[0] == '/' || name[0] == '\\') {
    return Error("time: invalid location name");
  }
  // Held across the file read, so two threads asking for the same zone cannot both load it. A
  // failed load is not remembered, and the next call tries the file again.
  std::lock_guard<std::mutex> lock(LocationsMutex());
  auto it = Locations().find(name);
  if (it != Locations().end()) return it->second.get();
  auto loc = ReadZone(std::string(name), ZoneinfoDir() + "/" + std::string(name));
  if (!loc) return Error("unknown time zone " + std::string(name));
  // Taken before the move below leaves loc empty. The object itself stays where it is, now owned
  // by the map.
  const Location* result = loc.get();
  Locations().emplace(std::string(name), std::move(loc));
  return result;
}

// ---- instants ---------------------------------------------------------------------------

namespace {

// The steady clock at the first call, kept as the zero point for all later monotonic readings.
int64_t ProcessStartMono() {
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
}

}  // namespace

Time Time::Now() {
  // Must come before the steady clock is read below; on the very first call the difference could
  // otherwise be negative.
  int64_t base = ProcessStartMono();
  auto wall = std::chrono::system_clock::now().time_since_epoch();
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count();
  int64_t mono = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
                     .count() -
                 base;
  // Floor division keeps the nanoseconds in 0..999999999 even for a clock set before 1970.
  Time t = Unix(FloorDiv(ns, 1000000000), ns - FloorDiv(ns, 1000000000) * 1000000000);
  t.loc = Location::Local();
  t.mono = mono + 1;  // Go's readings start just above zero
  return t;
}

// Accepts any nsec and carries whole seconds into sec: sec 0 with nsec -1 becomes sec -1 with nsec
// 999999999. The other methods count on nsec being in that range.
Time Time::Unix(int64_t sec, int64_t nsec) {
  if (nsec < 0 || nsec >= 1000000000) {
    int64_t n = FloorDiv(nsec, 1000000000);
    sec += n;
    nsec -= n * 1000000000;
  }
  Time t;
  t.sec = sec;
  t.nsec = static_cast<int32_t>(nsec);
  t.loc = Location::Local();
  return t;
}

Time Time::Add(int64_t d) const {
  Time t = *this;
  int64_t dsec = d / 1000000000;
  // The remainder has the sign of d, so ns lies strictly between -1e9 and 2e9 and one carry is
  // enough. With nsec 200000000 and d -300000000, ns is -100000000, which becomes second -1 and
  // 900000000.
  int64_t ns = nsec + d % 1000000000;
  if (ns >= 1000000000) {
    ++dsec;
    ns -= 1000000000;
  } else if (ns < 0) {
    --dsec;
    ns += 1000000000;
  }
  t.sec = Saturate(static_cast<i128>(t.sec) + dsec);
  t.nsec = static_cast<int32_t>(ns);
  // The monotonic reading moves along with the wall time, so Sub gives the same difference
  // whichever of the two it uses.
  if (t.mono) t.mono = Saturate(static_cast<i128>(*t.mono) + d);
  return t;
}

int64_t Time::Sub(const Time& u) const {
  // With a monotonic reading on both sides the wall clock is ignored, so setting the system clock
  // between the two does not disturb the difference.
  if (mono && u.mono) return *mono - *u.mono;
  // The seconds are widened before multiplying, since a few centuries in nanoseconds already
  // exceed int64. The result is pinned to the limits instead.
  __int128 d = (static_cast<__int128>(sec) - u.sec) * 1000000000 + (nsec - u.nsec);
  if (d > INT64_MAX) return INT64_MAX;
  if (d < INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(d);
}

// Splits the instant into calendar fields as seen in its location. The zone is looked up once and
// returned with the fields, so the offset and name that Format prints agree with the hour.
Time::Civil Time::Fields() const {
  Civil c;
  c.zone = location()->Lookup(sec);
  i128 local = static_cast<i128>(sec) + c.zone.offset;
  // Floors the division in wide arithmetic, because sec plus the offset may exceed int64. secs
  // then lies in 0..86399 before 1970 as well.
  i128 days128 = local / kSecondsPerDay - ((local % kSecondsPerDay) < 0 ? 1 : 0);
  int64_t days = static_cast<int64_t>(days128);
  int64_t secs = static_cast<int64_t>(local - days128 * kSecondsPerDay);
  CivilFromDays(days, &c.year, &c.month, &c.day);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  c.weekday = static_cast<int>(((days + 4) % 7 + 7) % 7);
  // Counts from 1, so January 1 is day 1.
  c.yday = static_cast<int>(days - DaysFromCivil(c.year, 1, 1) + 1);
  return c;
}

Time Date(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t min, int64_t sec,
          int64_t nsec, const Location* loc) {
  // Normalisation in wide arithmetic: out-of-range fields carry into the
  // next larger one without overflowing; the result saturates.
  auto norm = [](i128* hi, i128* lo, i128 base) {
    if (*lo < 0) {
      // Rounds the borrow up so that lo lands in 0..base-1. For base 60, -1 borrows 1 and becomes
      // 59, and -60 borrows 1 and becomes 0.
      i128 n = (-*lo - 1) / base + 1;
      *hi -= n;
      *lo += n * base;
    }
    if (*lo >= base) {
      i128 n = *lo / base;
      *hi += n;
      *lo -= n * base;
    }
  };
  i128 y = year, m = static_cast<i128>(month) - 1, d = day, h = hour, mi = min, s = sec, ns = nsec;
  norm(&y, &m, 12);
  // Runs from the smallest unit up, since each carry may push the next unit out of range. The day
  // is not normalised here, because month lengths differ.
  norm(&s, &ns, 1000000000);
  norm(&mi, &s, 60);
  norm(&h, &mi, 60);
  norm(&d, &h, 24);
  // Years beyond any instant an int64 can hold saturate.
  if (y > (i128{1} << 40)) y = i128{1} << 40;
  if (y < -(i128{1} << 40)) y = -(i128{1} << 40);
  // The day is added to the first of the month as a plain count, so an overlong day runs on into
  // later months: February 30, 2023 is February 1 plus 29 days, March 2.
  i128 days = DaysFromCivil128(y, static_cast<int64_t>(m + 1), 1) + d - 1;
  int64_t unix = Saturate(days * kSecondsPerDay + h * 3600 + mi * 60 + s);
  nsec = static_cast<int64_t>(ns);
  if (!loc) loc = Location::UTC();
  // unix is still the local clock reading taken as UTC, so this offset is only a first guess, and
  // near a zone change it can be the wrong one.
  int offset = loc->Lookup(unix).offset;
  if (offset != 0) {
    int64_t utc = Saturate(static_cast<i128>(unix) - offset);
    // The second lookup, at the estimated instant, settles the offset. In a zone that goes from +1
    // to +2 at 01:00 UTC, local 01:30 that day first finds 7200; the estimate of 23:30 the evening
    // before finds 3600, and the result is 00:30 UTC.
    offset = loc->Lookup(utc).offset;
    unix = Saturate(static_cast<i128>(unix) - offset);
  }
  Time t;
  t.sec = unix;
  t.nsec = static_cast<int32_t>(nsec);
  t.loc = loc;
  return t;
}

// ---- layouts -------------------------------------------------------------------------------

namespace {

// The layout elements that Format can write and Parse can read. A new one needs a case in
// NextStdChunk, in Format and in ParseElement.
enum Std {
  kNone = 0,
  kLongMonth,
  kMonth,
  kNumMonth,
  kZeroMonth,
  kLongWeekDay,
  kWeekDay,
  kDay,
  kUnderDay,
  kZeroDay,
  kUnderYearDay,
  kZeroYearDay,
  kHour,
  kHour12,
  kZeroHour12,
  kMinute,
  kZeroMinute,
  kSecond,
  kZeroSecond,
  kLongYear,
  kYear,
  kPM,
  kpm,
  kTZ,
  kISO8601TZ,
  kISO8601SecondsTZ,
  kISO8601ShortTZ,
  kISO8601ColonTZ,
  kISO8601ColonSecondsTZ,
  kNumTZ,
  kNumSecondsTz,
  kNumShortTZ,
  kNumColonTZ,
  kNumColonSecondsTZ,
  kFracSecond0,
  kFracSecond9,
};

// The zones written as numbers; the ISO 8601 ones write Z for UTC.
bool IsISO8601Zone(Std std) {
  return std == kISO8601TZ || std == kISO8601ColonTZ || std == kISO8601SecondsTZ ||
         std == kISO8601ShortTZ || std == kISO8601ColonSecondsTZ;
}

bool IsNumericZone(Std std) {
  return IsISO8601Zone(std) || std == kNumTZ || std == kNumShortTZ || std == kNumColonTZ ||
         std == kNumSecondsTz || std == kNumColonSecondsTZ;
}

// A layout cut at its first element: the literal text before it, the element and what follows. The
// views point into the layout, which must outlive the chunk. With kNone the prefix is the whole
// layout.
struct Chunk {
  std::string_view prefix;
  Std std = kNone;
  int digits = 0;  // fractional seconds
  char separator = '.';
  std::string_view suffix;
};

bool StartsWithLower(std::string_view s) { return !s.empty() && s[0] >= 'a' && s[0] <= 'z'; }
bool IsDigitAt(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// Scans for the first element in the layout and treats everything before it as literal text.
// Callers go on with the suffix until they get kNone. In "Jan _2" the first call finds kMonth, the
// second a prefix of one space and kUnderDay.
Chunk NextStdChunk(std::string_view layout) {
  auto at = [&](size_t i, Std std, size_t len) {
    return Chunk{layout.substr(0, i), std, 0, '.', layout.substr(i + len)};
  };
  for (size_t i = 0; i < layout.size(); ++i) {
    std::string_view rest = layout.substr(i);
    switch (layout[i]) {
      case 'J':
        if (rest.starts_with("Jan")) {
          if (rest.starts_with("January")) return at(i, kLongMonth, 7);
          // A lower-case letter after "Jan" makes it part of an ordinary word, such as "Janet",
          // which stays literal. "Mon" follows the same rule.
          if (!StartsWithLower(rest.substr(3))) return at(i, kMonth, 3);
        }
        break;
      case 'M':
        if (rest.starts_with("Mon")) {
          if (rest.starts_with("Monday")) return at(i, kLongWeekDay, 6);
          if (!StartsWithLower(rest.substr(3))) return at(i, kWeekDay, 3);
        }
        if (rest.starts_with("MST")) return at(i, kTZ, 3);
        break;
      case '0':
        if (rest.size() >= 2 && rest[1] >= '1' && rest[1] <= '6') {
          static const Std kZeros[] = {kZeroMonth,  kZeroDay,    kZeroHour12,
                                       kZeroMinute, kZeroSecond, kYear};
          // The digit picks the element: "05" takes index 4, kZeroSecond, and "06" the two-digit
          // year.
          return at(i, kZeros[rest[1] - '1'], 2);
        }
        if (rest.starts_with("002")) return at(i, kZeroYearDay, 3);
        break;
      case '1':
        // Tested before the single "1", which would otherwise take the hour "15" for a month
        // followed by a literal 5. "2006" comes before "2" for the same reason.
        if (rest.starts_with("15")) return at(i, kHour, 2);
        return at(i, kNumMonth, 1);
      case '2':
        if (rest.starts_with("2006")) return at(i, kLongYear, 4);
        return at(i, kDay, 1);
      case '_':
        if (rest.size() >= 2 && rest[1] == '2') {
          // "_2006" is a literal underscore followed by the year, not a padded day followed by
          // "006", so the underscore goes into the prefix.
          if (rest.substr(1).starts_with("2006"))
            return Chunk{layout.substr(0, i + 1), kLongYear, 0, '.', layout.substr(i + 5)};
          return at(i, kUnderDay, 2);
        }
        if (rest.starts_with("__2")) return at(i, kUnderYearDay, 3);
        break;
      case '3': return at(i, kHour12, 1);
      case '4': return at(i, kMinute, 1);
      case '5': return at(i, kSecond, 1);
      case 'P':
        if (rest.starts_with("PM")) return at(i, kPM, 2);
        break;
      case 'p':
        if (rest.starts_with("pm")) return at(i, kpm, 2);
        break;
      case '-':
      case 'Z': {
        // The numeric zones, longest first; the "Z" forms write Z for UTC.
        static constexpr struct {
          std::string_view digits;
          Std numeric, iso;
        } kZones[] = {
            {"070000", kNumSecondsTz, kISO8601SecondsTZ},
            {"07:00:00", kNumColonSecondsTZ, kISO8601ColonSecondsTZ},
            {"0700", kNumTZ, kISO8601TZ},
            {"07:00", kNumColonTZ, kISO8601ColonTZ},
            {"07", kNumShortTZ, kISO8601ShortTZ},
        };
        // The order of the table matters: "07" is a prefix of every other entry and would hide
        // them if it came earlier.
        for (const auto& zone : kZones) {
          if (rest.substr(1).starts_with(zone.digits)) {
            return at(i, rest[0] == 'Z' ? zone.iso : zone.numeric, zone.digits.size() + 1);
          }
        }
        break;
      }
      case '.':
      case ',':
        if (rest.size() >= 2 && (rest[1] == '0' || rest[1] == '9')) {
          char ch = rest[1];
          size_t j = 1;
          while (j < rest.size() && rest[j] == ch) ++j;
          // A digit after the run means this is no fraction. In ".05" the run of zeros ends at the
          // 5, so the dot stays literal and "05" is found next as the seconds.
          if (!IsDigitAt(rest, j)) {
            Chunk c{layout.substr(0, i), ch == '0' ? kFracSecond0 : kFracSecond9,
                    static_cast<int>(j - 1), layout[i], layout.substr(i + j)};
            return c;
          }
        }
        break;
      default: break;
    }
  }
  return Chunk{layout, kNone, 0, '.', {}};
}

// Pads with zeros to width digits; the sign is not counted, so -5 with width 4 is "-0005". Width 0
// means no padding.
void AppendInt(std::string* b, int64_t x, int width) {
  if (x < 0) {
    b->push_back('-');
    x = -x;
  }
  std::string digits = std::to_string(x);
  for (int i = static_cast<int>(digits.size()); i < width; ++i) b->push_back('0');
  b->append(digits);
}

// Writes the fraction cut to the asked number of digits, never rounded. 1500000 ns pads to
// "001500000": three digits of the zero form give ".001", and nine digits of the nine form give
// ".0015".
void AppendNano(std::string* b, int nanosec, const Chunk& c) {
  bool trim = c.std == kFracSecond9;
  int n = std::min(c.digits, 9);
  // The nine form writes nothing at all for a zero fraction, not even the separator.
  if (trim && (n == 0 || nanosec == 0)) return;
  std::string digits = std::to_string(nanosec);
  digits.insert(0, 9 - digits.size(), '0');
  digits = digits.substr(0, static_cast<size_t>(n));
  if (trim) {
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    if (digits.empty()) return;
  }
  b->push_back(c.separator);
  b->append(digits);
}

}  // namespace

// Copies the literal text and replaces each element with a field. The fields are computed once,
// before the loop, so all elements describe the same instant and zone.
std::string Time::Format(std::string_view layout) const {
  Civil c = Fields();
  std::string b;
  while (!layout.empty()) {
    Chunk ch = NextStdChunk(layout);
    b.append(ch.prefix);
    if (ch.std == kNone) break;
    layout = ch.suffix;
    int offset = c.zone.offset;
    switch (ch.std) {
      // The double modulo keeps the two digits positive for years below zero.
      case kYear: AppendInt(&b, ((c.year % 100) + 100) % 100, 2); break;
      case kLongYear: AppendInt(&b, c.year, 4); break;
      case kMonth: b.append(kShortMonths[c.month - 1]); break;
      case kLongMonth: b.append(kLongMonths[c.month - 1]); break;
      case kNumMonth: AppendInt(&b, c.month, 0); break;
      case kZeroMonth: AppendInt(&b, c.month, 2); break;
      case kWeekDay: b.append(kShortDays[c.weekday]); break;
      case kLongWeekDay: b.append(kLongDays[c.weekday]); break;
      case kDay: AppendInt(&b, c.day, 0); break;
      case kUnderDay:
        if (c.day < 10) b.push_back(' ');
        AppendInt(&b, c.day, 0);
        break;
      case kZeroDay: AppendInt(&b, c.day, 2); break;
      case kUnderYearDay:
        if (c.yday < 100) {
          b.push_back(' ');
          if (c.yday < 10) b.push_back(' ');
        }
        AppendInt(&b, c.yday, 0);
        break;
      case kZeroYearDay: AppendInt(&b, c.yday, 3); break;
      case kHour: AppendInt(&b, c.hour, 2); break;
      // Midnight and noon are both written as 12; hour 13 becomes 1.
      case kHour12: AppendInt(&b, c.hour % 12 == 0 ? 12 : c.hour % 12, 0); break;
      case kZeroHour12: AppendInt(&b, c.hour % 12 == 0 ? 12 : c.hour % 12, 2); break;
      case kMinute: AppendInt(&b, c.minute, 0); break;
      case kZeroMinute: AppendInt(&b, c.minute, 2); break;
      case kSecond: AppendInt(&b, c.second, 0); break;
      case kZeroSecond: AppendInt(&b, c.second, 2); break;
      case kPM: b.append(c.hour >= 12 ? "PM" : "AM"); break;
      case kpm: b.append(c.hour >= 12 ? "pm" : "am"); break;
      case kISO8601TZ:
      case kISO8601ColonTZ:
      case kISO8601SecondsTZ:
      case kISO8601ShortTZ:
      case kISO8601ColonSecondsTZ:
      case kNumTZ:
      case kNumColonTZ:
      case kNumSecondsTz:
      case kNumShortTZ:
      case kNumColonSecondsTZ: {
        bool iso = IsISO8601Zone(ch.std);
        // Only the "Z" forms shorten UTC to a letter; the "-07" forms write "+00" and so on.
        if (offset == 0 && iso) {
          b.push_back('Z');
          break;
        }
        // Works in whole minutes with the sign taken off first: offset -19800 is zone -330,
        // written as "-", "05" and "30".
        int zone = offset / 60;
        int abs = offset;
        if (zone < 0) {
          b.push_back('-');
          zone = -zone;
          abs = -abs;
        } else {
          b.push_back('+');
        }
        AppendInt(&b, zone / 60, 2);
        bool colon = ch.std == kISO8601ColonTZ || ch.std == kNumColonTZ ||
                     ch.std == kISO8601ColonSecondsTZ || ch.std == kNumColonSecondsTZ;
        if (colon) b.push_back(':');
        if (ch.std != kNumShortTZ && ch.std != kISO8601ShortTZ) AppendInt(&b, zone % 60, 2);
        if (ch.std == kISO8601SecondsTZ || ch.std == kNumSecondsTz ||
            ch.std == kNumColonSecondsTZ || ch.std == kISO8601ColonSecondsTZ) {
          if (ch.std == kNumColonSecondsTZ || ch.std == kISO8601ColonSecondsTZ) b.push_back(':');
          AppendInt(&b, abs % 60, 2);
        }
        break;
      }
      case kTZ:
        // A zone without a name is written as its offset instead, such as "+0530" for 19800
        // seconds.
        if (!c.zone.name.empty()) {
          b.append(c.zone.name);
        } else {
          int zone = offset / 60;
          if (zone < 0) {
            b.push_back('-');
            zone = -zone;
          } else {
            b.push_back('+');
          }
          AppendInt(&b, zone / 60, 2);
          AppendInt(&b, zone % 60, 2);
        }
        break;
      case kFracSecond0:
      case kFracSecond9: AppendNano(&b, nsec, ch); break;
      default: break;
    }
  }
  return b;
}

std::string Time::String() const {
  std::string s = Format("2006-01-02 15:04:05.999999999 -0700 MST");
  if (mono) {
    // Negated as an unsigned number, because the most negative int64 has no positive counterpart.
    uint64_t m2 = static_cast<uint64_t>(*mono);
    char sign = '+';
    if (*mono < 0) {
      sign = '-';
      m2 = -m2;
    }
    // Splits the reading into nanoseconds, seconds and billions of seconds, so a reading of
    // 1500000001 is written as " m=+1.500000001".
    uint64_t m1 = m2 / 1000000000;
    m2 %= 1000000000;
    uint64_t m0 = m1 / 1000000000;
    m1 %= 1000000000;
    s += " m=";
    s.push_back(sign);
    if (m0 != 0) {
      s += std::to_string(m0);
      std::string d1 = std::to_string(m1);
      // Once a higher part is written the lower one needs all its nine digits, or zeros in the
      // middle of the number would be lost.
      s += std::string(9 - d1.size(), '0') + d1;
    } else {
      s += std::to_string(m1);
    }
    std::string d2 = std::to_string(m2);
    s += "." + std::string(9 - d2.size(), '0') + d2;
  }
  return s;
}

// ---- parsing --------------------------------------------------------------------------------

namespace {

// time's quote.
std::string_view CutSpace(std::string_view s) {
  while (!s.empty() && s[0] == ' ') s.remove_prefix(1);
  return s;
}

// Matches the literal text of a layout against the value. A run of spaces matches one or more
// spaces, or none at the end of the value; other characters must be equal. *value is left after
// the matched part.
bool Skip(std::string_view* value, std::string_view prefix) {
  while (!prefix.empty()) {
    if (prefix[0] == ' ') {
      if (!value->empty() && (*value)[0] != ' ') return false;
      prefix = CutSpace(prefix);
      *value = CutSpace(*value);
      continue;
    }
    if (value->empty() || (*value)[0] != prefix[0]) return false;
    prefix.remove_prefix(1);
    value->remove_prefix(1);
  }
  return true;
}

// Reads one or two digits; fixed demands two. *s and *out are untouched on failure. From "7:30" it
// takes 7 when not fixed and fails when fixed.
bool GetNum(std::string_view* s, bool fixed, int* out) {
  if (!IsDigitAt(*s, 0)) return false;
  if (!IsDigitAt(*s, 1)) {
    if (fixed) return false;
    *out = (*s)[0] - '0';
    s->remove_prefix(1);
    return true;
  }
  *out = ((*s)[0] - '0') * 10 + ((*s)[1] - '0');
  s->remove_prefix(2);
  return true;
}

// Like GetNum for the day of the year: one to three digits, or exactly three when fixed.
bool GetNum3(std::string_view* s, bool fixed, int* out) {
  int n = 0;
  size_t i = 0;
  for (; i < 3 && IsDigitAt(*s, i); ++i) n = n * 10 + ((*s)[i] - '0');
  if (i == 0 || (fixed && i != 3)) return false;
  *out = n;
  s->remove_prefix(i);
  return true;
}

// Finds the table entry that *val begins with, ignoring ASCII case, and removes it. *out is the
// zero-based index and is only set on a match.
bool LookupName(const char* const* tab, int n, std::string_view* val, int* out) {
  for (int i = 0; i < n; ++i) {
    std::string_view v = tab[i];
    if (val->size() >= v.size()) {
      bool match = true;
      for (size_t k = 0; k < v.size(); ++k) {
        char a = (*val)[k], b = v[k];
        if (a == b) continue;
        // Setting bit 0x20 folds upper case to lower. The check for a letter keeps pairs such as
        // '@' and '`', which differ in the same bit, from counting as equal.
        if ((a | 0x20) >= 'a' && (a | 0x20) <= 'z' && (a | 0x20) == (b | 0x20)) continue;
        match = false;
        break;
      }
      if (match) {
        *out = i;
        val->remove_prefix(v.size());
        return true;
      }
    }
  }
  return false;
}

bool ParseNanoseconds(std::string_view value, size_t nbytes, int* ns, std::string* range_err) {
  if (value.empty() || (value[0] != '.' && value[0] != ',')) return false;
  // nbytes counts the separator, so ten bytes hold nine digits. Further digits are dropped without
  // rounding.
  if (nbytes > 10) {
    value = value.substr(0, 10);
    nbytes = 10;
  }
  int64_t v = 0;
  for (size_t i = 1; i < nbytes; ++i) {
    if (!IsDigitAt(value, i)) return false;
    v = v * 10 + (value[i] - '0');
  }
  // Scales the digits up to nine places. ".25" has nbytes 3, so 25 is multiplied by ten seven
  // times and gives 250000000.
  for (size_t i = nbytes; i < 10; ++i) v *= 10;
  if (v < 0) {
    *range_err = "fractional second";
    return true;
  }
  *ns = static_cast<int>(v);
  return true;
}

// The length of a time zone abbreviation at the start of `value`.
size_t ParseTimeZone(std::string_view value) {
  if (value.size() < 3) return 0;
  if (value.starts_with("ChST") || value.starts_with("MeST")) return 4;
  if (value.starts_with("GMT")) {
    std::string_view rest = value.substr(3);
    // "GMT" may carry an hour offset as part of the name: "GMT-8" has length 5, while "GMT+"
    // without a digit counts as 3.
    if (rest.empty() || (rest[0] != '+' && rest[0] != '-')) return 3;
    size_t i = 1;
    while (i < rest.size() && IsDigitAt(rest, i)) ++i;
    return i > 1 ? 3 + i : 3;
  }
  // Zones without letters use their offset as the name, such as "+03".
  if (value[0] == '+' || value[0] == '-') {
    size_t i = 1;
    while (i < value.size() && IsDigitAt(value, i)) ++i;
    return i > 1 ? i : 0;
  }
  // Counting goes on to six, so that a longer run of capitals is rejected instead of being cut to
  // five. Four letters must end in T, as in CEST, or be WITA; five must end in T.
  size_t upper = 0;
  while (upper < 6 && upper < value.size() && value[upper] >= 'A' && value[upper] <= 'Z') ++upper;
  switch (upper) {
    case 3: return 3;
    case 4: return value[3] == 'T' || value.starts_with("WITA") ? 4 : 0;
    case 5: return value[4] == 'T' ? 5 : 0;
    default: return 0;
  }
}

}  // namespace

namespace {

// The fields Parse has read so far; -1 for a month, day or year day that
// the value did not give.
struct ParsedFields {
  bool am = false, pm = false;
  int64_t year = 0;
  int month = -1, day = -1, yday = -1, hour = 0, min = 0, sec = 0, nsec = 0;
  const Location* z = nullptr;  // a zone the value named outright (Z, UTC)
  // has_zone_offset says whether this was read; the value alone cannot, since -1 is itself a
  // possible offset.
  int zone_offset = -1;
  bool has_zone_offset = false;
  std::string zone_name;
};

// One element of a layout read from the front of *value. Each answers
// false when the value does not fit (Parse reports "cannot parse") and
// sets *range_err to the field that is out of range.

bool ParseYear(Std std, std::string_view* value, ParsedFields* f) {
  std::string_view v = *value;
  if (std == kYear) {
    int y;
    if (v.size() < 2 || !GetNum(value, true, &y)) return false;
    // Two-digit years from 69 up belong to the 1900s and the rest to the 2000s: "69" is 1969 and
    // "68" is 2068.
    f->year = y >= 69 ? 1900 + y : 2000 + y;
    return true;
  }
  if (v.size() < 4 || !IsDigitAt(v, 0) || !IsDigitAt(v, 1) || !IsDigitAt(v, 2) ||
      !IsDigitAt(v, 3)) {
    return false;
  }
  f->year = (v[0] - '0') * 1000 + (v[1] - '0') * 100 + (v[2] - '0') * 10 + (v[3] - '0');
  value->remove_prefix(4);
  return true;
}

// Seconds, with a fraction that the layout does not give itself.
bool ParseSecond(Std std, std::string_view layout_rest, std::string_view* value, ParsedFields* f,
                 std::string* range_err) {
  if (!GetNum(value, std == kZeroSecond, &f->sec)) return false;
  if (f->sec < 0 || f->sec >= 60) {
    *range_err = "second";
    return true;
  }
  std::string_view v = *value;
  if (v.size() >= 2 && (v[0] == '.' || v[0] == ',') && IsDigitAt(v, 1)) {
    // A fraction is accepted even where the layout has none: "05" also reads "45.25". If the next
    // element is itself a fraction the digits are left for ParseFraction, which would otherwise
    // find nothing.
    Chunk next = NextStdChunk(layout_rest);
    if (next.std == kFracSecond0 || next.std == kFracSecond9) return true;
    size_t n = 2;
    while (n < v.size() && IsDigitAt(v, n)) ++n;
    bool ok = ParseNanoseconds(v, n, &f->nsec, range_err);
    value->remove_prefix(n);
    return ok;
  }
  return true;
}

bool ParseAmPm(Std std, std::string_view* value, ParsedFields* f) {
  if (value->size() < 2) return false;
  std::string_view p = value->substr(0, 2);
  value->remove_prefix(2);
  if (p == (std == kPM ? "PM" : "pm")) {
    f->pm = true;
  } else if (p == (std == kPM ? "AM" : "am")) {
    f->am = true;
  } else {
    return false;
  }
  return true;
}

// The sign, hours, minutes and seconds of a numeric zone, as the layout
// element spells them; false when the value is too short.
bool SplitNumericZone(Std std, std::string_view* value, std::string_view* sign,
                      std::string_view* hh, std::string_view* mm, std::string_view* ss) {
  std::string_view v = *value;
  size_t width;
  if (std == kISO8601ColonTZ || std == kNumColonTZ) {
    if (v.size() < 6 || v[3] != ':') return false;
    *mm = v.substr(4, 2);
    width = 6;
  } else if (std == kNumShortTZ || std == kISO8601ShortTZ) {
    if (v.size() < 3) return false;
    width = 3;
  } else if (std == kISO8601ColonSecondsTZ || std == kNumColonSecondsTZ) {
    if (v.size() < 9 || v[3] != ':' || v[6] != ':') return false;
    *mm = v.substr(4, 2), *ss = v.substr(7, 2);
    width = 9;
  } else if (std == kISO8601SecondsTZ || std == kNumSecondsTz) {
    if (v.size() < 7) return false;
    *mm = v.substr(3, 2), *ss = v.substr(5, 2);
    width = 7;
  } else {
    if (v.size() < 5) return false;
    *mm = v.substr(3, 2);
    width = 5;
  }
  *sign = v.substr(0, 1), *hh = v.substr(1, 2);
  value->remove_prefix(width);
  return true;
}

bool ParseNumericZone(Std std, std::string_view* value, ParsedFields* f) {
  if ((std == kISO8601TZ || std == kISO8601ShortTZ || std == kISO8601ColonTZ) && !value->empty() &&
      (*value)[0] == 'Z') {
    value->remove_prefix(1);
    f->z = Location::UTC();
    return true;
  }
  // Defaults for the elements without minutes or seconds, which let all forms share the sum below.
  std::string_view sign, hh, mm = "00", ss = "00";
  if (!SplitNumericZone(std, value, &sign, &hh, &mm, &ss)) return false;
  int h, m, s;
  bool bad = !GetNum(&hh, true, &h) || !GetNum(&mm, true, &m) || !GetNum(&ss, true, &s);
  f->zone_offset = (h * 60 + m) * 60 + s;
  f->has_zone_offset = true;
  // "-0530" gives (5 * 60 + 30) * 60 = 19800, stored as -19800, seconds east of UTC.
  if (sign[0] == '-') {
    f->zone_offset = -f->zone_offset;
  } else if (sign[0] != '+') {
    bad = true;
  }
  return !bad;
}

bool ParseZoneName(std::string_view* value, ParsedFields* f) {
  // "UTC" is tied to its location at once and needs no lookup. Other abbreviations are only
  // recorded here, since their meaning depends on the date, which may not have been read yet.
  if (value->starts_with("UTC")) {
    f->z = Location::UTC();
    value->remove_prefix(3);
    return true;
  }
  size_t n = ParseTimeZone(*value);
  if (n == 0) return false;
  f->zone_name = std::string(value->substr(0, n));
  value->remove_prefix(n);
  return true;
}

bool ParseFraction(const Chunk& ch, std::string_view* value, ParsedFields* f,
                   std::string* range_err) {
  std::string_view v = *value;
  if (ch.std == kFracSecond0) {
    // One byte for the separator plus the exact number of digits the layout shows.
    size_t ndigit = 1 + static_cast<size_t>(ch.digits);
    if (v.size() < ndigit) return false;
    bool ok = ParseNanoseconds(v, ndigit, &f->nsec, range_err);
    value->remove_prefix(ndigit);
    return ok;
  }
  // The nine form is optional: without a separator and a digit it succeeds and takes nothing from
  // the value.
  if (v.size() < 2 || (v[0] != '.' && v[0] != ',') || !IsDigitAt(v, 1)) return true;
  size_t i = 0;
  while (i < 9 && i + 1 < v.size() && IsDigitAt(v, i + 1)) ++i;
  bool ok = ParseNanoseconds(v, 1 + i, &f->nsec, range_err);
  value->remove_prefix(1 + i);
  return ok;
}

// Reads the layout element `ch` (followed in the layout by `layout_rest`).
bool ParseElement(const Chunk& ch, std::string_view layout_rest, std::string_view* value,
                  ParsedFields* f, std::string* range_err) {
  int ignored;
  bool ok = true;
  if (IsNumericZone(ch.std)) return ParseNumericZone(ch.std, value, f);
  switch (ch.std) {
    case kYear:
    case kLongYear: return ParseYear(ch.std, value, f);
    case kMonth:
      ok = LookupName(kShortMonths, 12, value, &f->month);
      // The table index counts from 0 and the month from 1.
      ++f->month;
      return ok;
    case kLongMonth:
      ok = LookupName(kLongMonths, 12, value, &f->month);
      ++f->month;
      return ok;
    case kNumMonth:
    case kZeroMonth:
      ok = GetNum(value, ch.std == kZeroMonth, &f->month);
      // A month not yet read is -1, so the range test counts only after a successful read;
      // otherwise a missing number would be reported as out of range.
      if (ok && (f->month <= 0 || f->month > 12)) *range_err = "month";
      return ok;
    // The weekday has to be a valid name, but it is dropped and not compared with the date.
    case kWeekDay: return LookupName(kShortDays, 7, value, &ignored);
    case kLongWeekDay: return LookupName(kLongDays, 7, value, &ignored);
    case kDay:
    case kUnderDay:
    case kZeroDay:
      if (ch.std == kUnderDay && !value->empty() && (*value)[0] == ' ') value->remove_prefix(1);
      // The day's range is left to ResolveDate, because it depends on month and year, which may
      // come later in the value.
      return GetNum(value, ch.std == kZeroDay, &f->day);
    case kUnderYearDay:
    case kZeroYearDay:
      for (int i = 0; i < 2; ++i) {
        if (ch.std == kUnderYearDay && !value->empty() && (*value)[0] == ' ')
          value->remove_prefix(1);
      }
      return GetNum3(value, ch.std == kZeroYearDay, &f->yday);
    case kHour:
      ok = GetNum(value, false, &f->hour);
      // The hour starts at 0, so a failed read stays in range here and is reported as "cannot
      // parse". Minutes work the same way.
      if (f->hour < 0 || f->hour >= 24) *range_err = "hour";
      return ok;
    case kHour12:
    case kZeroHour12:
      ok = GetNum(value, ch.std == kZeroHour12, &f->hour);
      if (f->hour < 0 || f->hour > 12) *range_err = "hour";
      return ok;
    case kMinute:
    case kZeroMinute:
      ok = GetNum(value, ch.std == kZeroMinute, &f->min);
      if (f->min < 0 || f->min >= 60) *range_err = "minute";
      return ok;
    case kSecond:
    case kZeroSecond: return ParseSecond(ch.std, layout_rest, value, f, range_err);
    case kPM:
    case kpm: return ParseAmPm(ch.std, value, f);
    case kTZ: return ParseZoneName(value, f);
    case kFracSecond0:
    case kFracSecond9: return ParseFraction(ch, value, f, range_err);
    default: return true;
  }
}

// Month and day from the day of the year, when the value gave one; else
// January and the first for what is missing. Answers the out-of-range or
// mismatch suffix of the message, or "".
std::string ResolveDate(ParsedFields* f) {
  if (f->yday >= 0) {
    int d = 0, m = 0;
    // The table below is for ordinary years. February 29 is settled on its own, and later days
    // move back by one: day 61 of 2024 becomes 60, which is March 1.
    if (IsLeap(f->year)) {
      if (f->yday == 31 + 29) {
        m = 2;
        d = 29;
      } else if (f->yday > 31 + 29) {
        --f->yday;
      }
    }
    if (f->yday < 1 || f->yday > 365) return ": day-of-year out of range";
    if (m == 0) {
      static const int kBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
      // Months have at most 31 days, so this guess is right or one too low, and the table corrects
      // it. Day 60 gives 59 / 31 + 1 = 2; kBefore[2] is 59, less than 60, so it is March, day 60 -
      // 59 = 1.
      m = (f->yday - 1) / 31 + 1;
      if (kBefore[m] < f->yday) ++m;
      d = f->yday - kBefore[m - 1];
    }
    // A month or day that the value also gave must agree with the day of the year.
    if (f->month >= 0 && f->month != m) return ": day-of-year does not match month";
    f->month = m;
    if (f->day >= 0 && f->day != d) return ": day-of-year does not match day";
    f->day = d;
  } else {
    if (f->month < 0) f->month = 1;
    if (f->day < 0) f->day = 1;
  }
  // Must come after the month is filled in, since DaysIn indexes its table with it. February 29
  // passes only in a leap year.
  if (f->day < 1 || f->day > DaysIn(f->month, f->year)) return ": day out of range";
  return "";
}

// The instant and location of the fields: a zone the value named, else an
// offset or zone name (`local` where it has them in effect), else `loc`.
Time ResolveZone(const ParsedFields& f, const Location* loc, const Location* local) {
  if (f.z) return Date(f.year, f.month, f.day, f.hour, f.min, f.sec, f.nsec, f.z);
  if (f.has_zone_offset) {
    Time t = Date(f.year, f.month, f.day, f.hour, f.min, f.sec, f.nsec, Location::UTC());
    // Date took the clock reading as UTC; subtracting the offset gives the true instant. 12:00 at
    // +3600 is 11:00 UTC.
    t.sec -= f.zone_offset;
    Location::Zone zone = local->Lookup(t.sec);
    // The caller's own location is preferred when it has this offset at that instant, so the
    // result keeps its zone names and later changes. Otherwise a fixed location carries the
    // offset.
    if (zone.offset == f.zone_offset && (f.zone_name.empty() || zone.name == f.zone_name)) {
      t.loc = local;
      return t;
    }
    t.loc = Location::Fixed(f.zone_name, f.zone_offset);
    return t;
  }
  if (!f.zone_name.empty()) {
    Time t = Date(f.year, f.month, f.day, f.hour, f.min, f.sec, f.nsec, Location::UTC());
    // The reading is still local time, so an estimated offset is removed before the zone in effect
    // is looked up. The abbreviation only counts if that zone bears the same name.
    Location::Zone zone = local->Lookup(t.sec - local->Lookup(t.sec).offset);
    if (zone.name == f.zone_name) {
      t.sec -= zone.offset;
      t.loc = local;
      return t;
    }
    int offset = 0;
    if (f.zone_name.size() > 3 && f.zone_name.starts_with("GMT")) {
      offset = std::atoi(f.zone_name.c_str() + 3) * 3600;
    }
    t.loc = Location::Fixed(f.zone_name, offset);
    return t;
  }
  return Date(f.year, f.month, f.day, f.hour, f.min, f.sec, f.nsec, loc);
}

// Go's time.parse: zone-less text is in `loc`; a parsed offset or zone name
// that `local` has in effect at that instant takes `local`.
Result<Time> Parse(std::string_view alayout, std::string_view avalue, const Location* loc,
                   const Location* local) {
  std::string_view layout = alayout;
  std::string_view value = avalue;
  auto cannot = [&](std::string_view value_elem, std::string_view layout_elem) {
    return Error("parsing time " + TimeQuote(avalue) + " as " + TimeQuote(alayout) +
                 ": cannot parse " + TimeQuote(value_elem) + " as " + TimeQuote(layout_elem));
  };
  auto message = [&](const std::string& m) {
    return Error("parsing time " + TimeQuote(avalue) + m);
  };
  ParsedFields f;
  // Each round matches the literal text, then reads one element from the front of value. The loop
  // ends when the layout has no elements left, and the value must be used up as well.
  for (;;) {
    Chunk ch = NextStdChunk(layout);
    std::string_view stdstr =
        layout.substr(ch.prefix.size(), layout.size() - ch.prefix.size() - ch.suffix.size());
    if (!Skip(&value, ch.prefix)) return cannot(value, ch.prefix);
    if (ch.std == kNone) {
      if (!value.empty()) return message(": extra text: " + TimeQuote(value));
      break;
    }
    layout = ch.suffix;
    // Kept for the message, because an element may remove part of the value before it fails.
    std::string_view hold = value;
    std::string range_err;
    bool ok = ParseElement(ch, layout, &value, &f, &range_err);
    // Tested before ok, since some readers answer true together with a range error.
    if (!range_err.empty()) return message(": " + range_err + " out of range");
    if (!ok) return cannot(hold, stdstr);
  }
  // Applied after the loop, as the marker may stand before the hour. 12 PM stays 12, 12 AM becomes
  // 0 and 1 PM becomes 13.
  if (f.pm && f.hour < 12) {
    f.hour += 12;
  } else if (f.am && f.hour == 12) {
    f.hour = 0;
  }
  // Must run before ResolveZone, which passes month and day to Date; until here they may still be
  // -1.
  if (std::string bad = ResolveDate(&f); !bad.empty()) return message(bad);
  return ResolveZone(f, loc, local);
}

}  // namespace

// Uses loc both for text without a zone and for matching offsets and abbreviations, so the result
// does not depend on the machine's local zone.
Result<Time> ParseTime(std::string_view layout, std::string_view value, const Location* loc) {
  return Parse(layout, value, loc, loc);
}

Result<Time> Parse(std::string_view layout, std::string_view value) {
  // Text without a zone is UTC here, while offsets and abbreviations are matched against the
  // machine's local zone.
  return Parse(layout, value, Location::UTC(), Location::Local());
}

// ---- durations -------------------------------------------------------------------------------

int64_t RoundDuration(int64_t d, int64_t m) {
  // A step of zero or less leaves the duration unchanged, which also avoids a division by zero
  // below.
  if (m <= 0) return d;
  // Halfway values round away from zero; results beyond the range saturate.
  i128 r = d % m;
  // Negative values work on the size of the remainder: -1500 with step 1000 has r 500, not below
  // half, so it becomes -1500 - 1000 + 500 = -2000. For positive values 1499 goes down to 1000 and
  // 1500 up to 2000.
  if (d < 0) {
    r = -r;
    if (r + r < m) return static_cast<int64_t>(d + r);
    return Saturate(static_cast<i128>(d) - m + r);
  }
  if (r + r < m) return static_cast<int64_t>(d - r);
  return Saturate(static_cast<i128>(d) + m - r);
}

}  // namespace vtr::golang
