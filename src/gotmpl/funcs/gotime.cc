/*
 * Wraps golang::Time as a template object and gives templates the methods they can call on it.
 * TimeValue puts a time into a Value and TimeOf gets it back, recognising it by its type name. A
 * method call looks its name up through TimeObject::Method in one shared table, whose handlers
 * receive the time as argument 0 and any further arguments after it. Handlers that produce a new
 * time wrap it with TimeValue again, so the result can be used like the first.
 */
#include "gotmpl/funcs/gotime.h"

#include <map>

#include "gotmpl/function.h"

namespace vtr::gotmpl::funcs {

// ---- template values -------------------------------------------------------------------------

namespace {

// Holds its own copy of the time and offers no way to change it, so handlers build new objects
// instead.
class TimeObject final : public Object {
 public:
  explicit TimeObject(const golang::Time& t) : t_(t) {}
  const golang::Time& time() const { return t_; }

  // This string is also the tag TimeOf tests before its cast, so no other Object class may return
  // it.
  std::string_view TypeName() const override { return "time.Time"; }
  std::string_view KindName() const override { return "struct"; }
  std::optional<std::string> String() const override { return t_.String(); }
  std::vector<std::pair<std::string, Value>> Fields() const override { return {}; }
  Result<std::string> MarshalJSON() const override {
    golang::Time::Civil c = t_.Fields();
    // The year is the one in the time's own zone. The limit keeps it to the four digits the layout
    // below has room for.
    if (c.year < 0 || c.year > 9999)
      return Error("Time.MarshalJSON: year outside of range [0,9999]");
    // The nines print the fraction without trailing zeros, and Z07:00 prints Z for UTC. The quotes
    // are added by hand because the result must be a complete JSON string.
    return "\"" + t_.Format("2006-01-02T15:04:05.999999999Z07:00") + "\"";
  }
  // Compares representation, not just the instant: the same moment held in two different zones is
  // unequal, as are two times that differ only in mono. The cast is unchecked, so `other` must be
  // a TimeObject.
  bool Equals(const Object& other) const override {
    const auto& o = static_cast<const TimeObject&>(other).t_;
    return t_.sec == o.sec && t_.nsec == o.nsec && t_.location() == o.location() &&
           t_.mono == o.mono;
  }
  const Function* Method(std::string_view name) const override;

 private:
  golang::Time t_;
};

// The receiver of a method call is a[0] and must hold a time, since the pointer isn't tested. The
// reference points into that object and mustn't outlive it.
const golang::Time& Recv(std::span<const Value> a) { return *TimeOf(a[0]); }

// The kInt64 tag is one DateArg accepts, so the result can be passed back to the date functions as
// Unix seconds.
Result<Value> MUnix(std::span<const Value> a) { return Value::Int(Recv(a).sec, NumType::kInt64); }
Result<Value> MUnixNano(std::span<const Value> a) {
  return Value::Int(Recv(a).sec * 1000000000 + Recv(a).nsec, NumType::kInt64);
}
// Scales the two parts separately, cutting nsec to whole milliseconds: sec 2 and nsec 345678901
// give 2000 + 345 = 2345.
Result<Value> MUnixMilli(std::span<const Value> a) {
  return Value::Int(Recv(a).sec * 1000 + Recv(a).nsec / 1000000, NumType::kInt64);
}
Result<Value> MUnixMicro(std::span<const Value> a) {
  return Value::Int(Recv(a).sec * 1000000 + Recv(a).nsec / 1000, NumType::kInt64);
}
Result<Value> MYear(std::span<const Value> a) { return Value::Int(Recv(a).Fields().year); }
// The kMonth tag keeps the value's type apart from a plain integer; MWeekday does the same with
// kWeekday.
Result<Value> MMonth(std::span<const Value> a) {
  return Value::Int(Recv(a).Fields().month, NumType::kMonth);
}
Result<Value> MDay(std::span<const Value> a) { return Value::Int(Recv(a).Fields().day); }
Result<Value> MHour(std::span<const Value> a) { return Value::Int(Recv(a).Fields().hour); }
Result<Value> MMinute(std::span<const Value> a) { return Value::Int(Recv(a).Fields().minute); }
Result<Value> MSecond(std::span<const Value> a) { return Value::Int(Recv(a).Fields().second); }
Result<Value> MNanosecond(std::span<const Value> a) { return Value::Int(Recv(a).nsec); }
Result<Value> MYearDay(std::span<const Value> a) { return Value::Int(Recv(a).Fields().yday); }
Result<Value> MWeekday(std::span<const Value> a) {
  return Value::Int(Recv(a).Fields().weekday, NumType::kWeekday);
}
Result<Value> MFormat(std::span<const Value> a) {
  return Value::String(Recv(a).Format(a[1].str()));
}
Result<Value> MString(std::span<const Value> a) { return Value::String(Recv(a).String()); }
Result<Value> MIsZero(std::span<const Value> a) { return Value::Bool(Recv(a).IsZero()); }
Result<Value> MUTC(std::span<const Value> a) {
  golang::Time t = Recv(a).In(golang::Location::UTC());
  // Equals compares mono, so a reading left here would make this time unequal to the same UTC time
  // without one.
  t.mono.reset();
  return TimeValue(t);
}
Result<Value> MLocal(std::span<const Value> a) {
  golang::Time t = Recv(a).In(golang::Location::Local());
  t.mono.reset();
  return TimeValue(t);
}
// Adds years, months and days to the calendar fields in the time's own zone and keeps the time of
// day. Sums are not normalised here: December plus one month hands month 13 to golang::Date.
Result<Value> MAddDate(std::span<const Value> a) {
  const golang::Time& t = Recv(a);
  golang::Time::Civil c = t.Fields();
  int64_t secs_of_day = c.hour * 3600 + c.minute * 60 + c.second;
  auto add = [](int64_t x, int64_t y) {
    // Adds through uint64_t so that extreme template arguments wrap rather than overflow a signed
    // type, which is undefined.
    return static_cast<int64_t>(static_cast<uint64_t>(x) + static_cast<uint64_t>(y));
  };
  // Splits the seconds of the day back up: 13:05:09 is 47109, giving 13, then 785 % 60 = 5, then
  // 9.
  return TimeValue(golang::Date(add(c.year, a[1].int_value()), add(c.month, a[2].int_value()),
                                add(c.day, a[3].int_value()), secs_of_day / 3600,
                                secs_of_day / 60 % 60, secs_of_day % 60, t.nsec, t.location()));
}

const std::map<std::string_view, Function>& TimeMethods() {
  using P = ParamType;
  // Built on first use and never freed, so the Function pointers that Method hands out stay valid
  // until the program ends. The parameter lists leave out the receiver.
  static const auto* methods = new std::map<std::string_view, Function>{
      {"Unix", {"Unix", MUnix, {}, false}},
      {"UnixNano", {"UnixNano", MUnixNano, {}, false}},
      {"UnixMilli", {"UnixMilli", MUnixMilli, {}, false}},
      {"UnixMicro", {"UnixMicro", MUnixMicro, {}, false}},
      {"Year", {"Year", MYear, {}, false}},
      {"Month", {"Month", MMonth, {}, false}},
      {"Day", {"Day", MDay, {}, false}},
      {"Hour", {"Hour", MHour, {}, false}},
      {"Minute", {"Minute", MMinute, {}, false}},
      {"Second", {"Second", MSecond, {}, false}},
      {"Nanosecond", {"Nanosecond", MNanosecond, {}, false}},
      {"YearDay", {"YearDay", MYearDay, {}, false}},
      {"Weekday", {"Weekday", MWeekday, {}, false}},
      {"Format", {"Format", MFormat, {P::kString}, false}},
      {"String", {"String", MString, {}, false}},
      {"IsZero", {"IsZero", MIsZero, {}, false}},
      {"UTC", {"UTC", MUTC, {}, false}},
      {"Local", {"Local", MLocal, {}, false}},
      {"AddDate", {"AddDate", MAddDate, {P::kInt, P::kInt, P::kInt}, false}},
  };
  return *methods;
}

// An unknown name gives null; otherwise the pointer refers to the shared table entry, not to this
// object.
const Function* TimeObject::Method(std::string_view name) const {
  const auto& methods = TimeMethods();
  auto it = methods.find(name);
  return it == methods.end() ? nullptr : &it->second;
}

}  // namespace

Value TimeValue(const golang::Time& t) { return Value::FromObject(new TimeObject(t)); }

// The kind test must come first, because object() is only meaningful for an object. The returned
// pointer leads into the object behind `v`, so it is good only while that object lives.
const golang::Time* TimeOf(const Value& v) {
  if (v.kind() != Kind::kObject || v.object()->TypeName() != "time.Time") return nullptr;
  return &static_cast<const TimeObject*>(v.object())->time();
}

}  // namespace vtr::gotmpl::funcs
