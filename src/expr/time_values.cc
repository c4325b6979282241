/*
 * Wraps Go-style times, durations and zones as host objects, and supplies their methods and the
 * builtins that create them. Each wrapper's type() returns a descriptor built once per process, so
 * comparing descriptor addresses tells the kinds apart. The casts in the accessors and method
 * lambdas are unchecked and rely on that test, or on a checked signature, having come first.
 * Methods leave their receiver as it is and build a new object when they yield a time or zone. A
 * failed Result from parsing or zone loading is turned into a thrown message.
 */
#include "expr/time_values.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "expr/builtins.h"
#include "golang/duration.h"

namespace vtr::expr::internal {
namespace {

using golang::Location;
using golang::Time;

constexpr int64_t kSecond = 1000000000;

class TimeObject : public Object {
 public:
  explicit TimeObject(const Time& t) : t_(t) {}
  const ObjectType& type() const override { return TimeType(); }
  std::string ToText() const override { return t_.String(); }
  // The 9s in the layout drop trailing zeros: half a second prints as .5 and a whole second has no
  // fraction. Z07:00 prints Z for a zero offset.
  nlohmann::json ToJson() const override {
    return t_.Format("2006-01-02T15:04:05.999999999Z07:00");
  }
  const Time& time() const { return t_; }

 private:
  Time t_;
};

class DurationObject : public Object {
 public:
  explicit DurationObject(int64_t ns) : ns_(ns) {}
  const ObjectType& type() const override { return DurationType(); }
  std::string ToText() const override { return golang::FormatDuration(ns_); }
  // A bare integer of nanoseconds, so 1.5 seconds becomes 1500000000, while ToText gives the form
  // with units.
  nlohmann::json ToJson() const override { return ns_; }
  int64_t nanos() const { return ns_; }

 private:
  int64_t ns_;
};

// Zones are loaded once and live for the process, so objects only point.
class LocationObject : public Object {
 public:
  explicit LocationObject(const Location* loc) : loc_(loc) {}
  const ObjectType& type() const override { return LocationType(); }
  std::string ToText() const override { return loc_->name(); }
  nlohmann::json ToJson() const override { return loc_->name(); }
  const Location* location() const { return loc_; }

 private:
  const Location* loc_;
};

Value MakeLocation(const Location* loc) { return Value(std::make_shared<LocationObject>(loc)); }
// Does not check the cast: callers test IsLocation first or, like Time.In, rely on the checked
// signature plus a nil test.
const Location* LocationOf(const Value& v) {
  return static_cast<const LocationObject&>(v.object()).location();
}

const Location* LoadZone(const std::string& name) {
  Result<const Location*> loc = Location::Load(name);
  if (!loc.ok()) Throw(loc.error().message());
  return *loc;
}

// Time.In, UTC and Local: the same instant shown in `loc`, without the
// monotonic reading, as Go does.
Value ShownIn(const Time& t, const Location* loc) {
  Time out = t.In(loc);
  out.mono.reset();
  return MakeTime(out);
}

// The kind test must precede string_value(), which dereferences the string pointer without looking
// at the kind. The result refers to the string `v` holds, so it must not be kept longer than that
// string lives.
const std::string& Text(const Value& v) {
  if (v.kind() != Kind::kString) Throw(InterfaceConversion(v, "string"));
  return v.string_value();
}

Value Parsed(Result<Time> t) {
  if (!t.ok()) Throw(t.error().message());
  return MakeTime(*t);
}

}  // namespace

// The static initializer runs once, even with concurrent first calls, and the descriptor is never
// deleted. Signatures that mention this type inside the initializer must use `t`: calling
// TimeType() there would re-enter the static while it is being initialized.
const ObjectType& TimeType() {
  static const ObjectType* type = [] {
    auto* t = new ObjectType("time.Time");
    using Call = std::function<Value(const Time&, std::span<const Value>)>;
    // Adapts a lambda taking a Time to the generic method form. The cast holds as long as the
    // method is called on an object whose type() is this descriptor.
    auto add = [t](const char* name, Signature sig, Call call) {
      t->AddMethod(name, std::move(sig),
                   [call](const Object& o, std::span<const Value> args) -> Result<Value> {
                     return call(static_cast<const TimeObject&>(o).time(), args);
                   });
    };
    const Signature kInt{{}, false, Type::Int()};
    const Signature kSelf{{}, false, Type::Object(t)};
    add("Year", kInt, [](const Time& x, auto) { return Value(x.Fields().year); });
    add("Month", kInt, [](const Time& x, auto) { return Value(x.Fields().month); });
    add("Day", kInt, [](const Time& x, auto) { return Value(x.Fields().day); });
    add("Hour", kInt, [](const Time& x, auto) { return Value(x.Fields().hour); });
    add("Minute", kInt, [](const Time& x, auto) { return Value(x.Fields().minute); });
    add("Second", kInt, [](const Time& x, auto) { return Value(x.Fields().second); });
    add("Weekday", kInt, [](const Time& x, auto) { return Value(x.Fields().weekday); });
    add("YearDay", kInt, [](const Time& x, auto) { return Value(x.Fields().yday); });
    add("Nanosecond", kInt, [](const Time& x, auto) { return Value(x.nsec); });
    add("Unix", kInt, [](const Time& x, auto) { return Value(x.sec); });
    // Cuts off what is below a millisecond: sec 2 with nsec 345678901 gives 2000 + 345 = 2345.
    // Before 1970 the parts still add up: sec -1 with nsec 500000000 gives -500.
    add("UnixMilli", kInt,
        [](const Time& x, auto) { return Value(x.sec * 1000 + x.nsec / 1000000); });
    add("UnixNano", kInt, [](const Time& x, auto) { return Value(x.sec * kSecond + x.nsec); });
    add("Format", {{Type::String()}, false, Type::String()},
        [](const Time& x, std::span<const Value> a) {
          return Value(x.Format(a[0].string_value()));
        });
    add("String", {{}, false, Type::String()},
        [](const Time& x, auto) { return Value(x.String()); });
    add("IsZero", {{}, false, Type::Bool()}, [](const Time& x, auto) { return Value(x.IsZero()); });
    add("UTC", kSelf, [](const Time& x, auto) { return ShownIn(x, Location::UTC()); });
    add("Local", kSelf, [](const Time& x, auto) { return ShownIn(x, Location::Local()); });
    add("In", {{Type::Object(&LocationType())}, false, Type::Object(t)},
        [](const Time& x, std::span<const Value> a) {
          // A nil value has no object behind it, so LocationOf would dereference a null pointer.
          if (a[0].is_nil()) Throw("time: missing Location in call to Time.In");
          return ShownIn(x, LocationOf(a[0]));
        });
    add("Location", {{}, false, Type::Object(&LocationType())},
        [](const Time& x, auto) { return MakeLocation(x.location()); });
    return t;
  }();
  return *type;
}

const ObjectType& DurationType() {
  static const ObjectType* type = [] {
    auto* t = new ObjectType("time.Duration");
    auto ns = [](const Object& o) { return static_cast<const DurationObject&>(o).nanos(); };
    // Makes a method that counts units of `per` nanoseconds as a float. For Hours on 90 minutes,
    // whole is 1 and rest is 1800000000000, giving 1 + 0.5 = 1.5. Division truncates toward zero
    // and rest keeps the sign, so -90 minutes gives -1 - 0.5 = -1.5.
    auto unit = [ns](double per) {
      return [ns, per](const Object& o, std::span<const Value>) -> Result<Value> {
        int64_t d = ns(o);
        // As Go: whole units plus the fraction, to keep precision.
        int64_t whole = d / static_cast<int64_t>(per);
        // Both parts stay below 2^53 (rest is under 3.6e12 even for hours) and convert to double
        // exactly; `d` itself may not once it passes about 104 days.
        int64_t rest = d % static_cast<int64_t>(per);
        return Value(static_cast<double>(whole) + static_cast<double>(rest) / per);
      };
    };
    // The integer counterpart of `unit`, truncating toward zero: 1999999 ns is 1 millisecond, and
    // -1999999 ns is -1.
    auto per = [ns](int64_t divisor) {
      return [ns, divisor](const Object& o, std::span<const Value>) -> Result<Value> {
        return Value(ns(o) / divisor);
      };
    };
    t->AddMethod("Hours", {{}, false, Type::Float()}, unit(3600.0 * kSecond));
    t->AddMethod("Minutes", {{}, false, Type::Float()}, unit(60.0 * kSecond));
    t->AddMethod("Seconds", {{}, false, Type::Float()}, unit(1.0 * kSecond));
    t->AddMethod("Milliseconds", {{}, false, Type::Int()}, per(1000000));
    t->AddMethod("Microseconds", {{}, false, Type::Int()}, per(1000));
    t->AddMethod("Nanoseconds", {{}, false, Type::Int()}, per(1));
    t->AddMethod("String", {{}, false, Type::String()},
                 [ns](const Object& o, std::span<const Value>) -> Result<Value> {
                   return Value(golang::FormatDuration(ns(o)));
                 });
    return t;
  }();
  return *type;
}

// TimeType's initializer calls this function, so this initializer must not call TimeType() in
// turn, or the two would recurse.
const ObjectType& LocationType() {
  static const ObjectType* type = [] {
    auto* t = new ObjectType("*time.Location");
    t->AddMethod("String", {{}, false, Type::String()},
                 [](const Object& o, std::span<const Value>) -> Result<Value> {
                   return Value(static_cast<const LocationObject&>(o).location()->name());
                 });
    return t;
  }();
  return *type;
}

Value MakeTime(const Time& t) { return Value(std::make_shared<TimeObject>(t)); }
Value MakeDuration(int64_t nanos) { return Value(std::make_shared<DurationObject>(nanos)); }
// The kind test has to come first, because object() casts the owned pointer without checking it.
bool IsTime(const Value& v) {
  return v.kind() == Kind::kObject && &v.object().type() == &TimeType();
}
bool IsDuration(const Value& v) {
  return v.kind() == Kind::kObject && &v.object().type() == &DurationType();
}
bool IsLocation(const Value& v) {
  return v.kind() == Kind::kObject && &v.object().type() == &LocationType();
}
// The reference points into the shared object, so it is good only while some Value still holds
// that object.
const Time& TimeOf(const Value& v) { return static_cast<const TimeObject&>(v.object()).time(); }
int64_t DurationOf(const Value& v) {
  return static_cast<const DurationObject&>(v.object()).nanos();
}

Value NowBuiltin(const golang::Clock& clock, std::span<const Value> args) {
  Time now = clock.Now();
  if (!args.empty() && IsLocation(args[0])) return MakeTime(now.In(LocationOf(args[0])));
  return MakeTime(now);
}

Value TimezoneBuiltin(std::span<const Value> args) { return MakeLocation(LoadZone(Text(args[0]))); }

Value DateBuiltin(std::span<const Value> args) {
  // Without a zone, text is read as Go's time.Parse does (UTC unless it
  // names an offset); with one (a leading timezone(...) or a zone name
  // after the layout), as time.ParseInLocation.
  const Location* zone = nullptr;
  if (!args.empty() && IsLocation(args[0])) {
    zone = LocationOf(args[0]);
    // Dropping the leading zone puts the text at args[0] in both call forms.
    args = args.subspan(1);
  }
  // Also reached when a zone was the sole argument, since the step above has removed it.
  if (args.empty()) Throw("not enough arguments to call date");
  // Holds `zone` by reference, so a zone name loaded further down, after the lambda is made, still
  // decides which parser runs.
  auto parse = [&](std::string_view layout, const std::string& text) {
    return zone != nullptr ? golang::ParseTime(layout, text, zone) : golang::Parse(layout, text);
  };
  const std::string& text = Text(args[0]);
  // A zone name in third place replaces a leading timezone(...). It has to be loaded before the
  // parse below, and an unknown name throws before the text is parsed.
  if (args.size() >= 3) zone = LoadZone(Text(args[2]));
  // With a layout given, its parse error is final; the list below is not tried.
  if (args.size() >= 2) return Parsed(parse(Text(args[1]), text));
  // Tried in order, and the first layout that fits wins: "2024-03-05 10:00:00" fails the first two
  // and matches the third. A bare "10:00:00" matches the second and, having no date, lands on
  // January 1 of year 0.
  static constexpr const char* kLayouts[] = {
      "2006-01-02",
      "15:04:05",
      "2006-01-02 15:04:05",
      "2006-01-02T15:04:05Z07:00",
      "02 Jan 06 15:04 MST",
      "Monday, 02-Jan-06 15:04:05 MST",
      "Mon, 02 Jan 2006 15:04:05 MST",
  };
  for (const char* layout : kLayouts) {
    Result<Time> t = parse(layout, text);
    if (t.ok()) return MakeTime(*t);
  }
  Throw("invalid date " + text);
}

}  // namespace vtr::expr::internal
