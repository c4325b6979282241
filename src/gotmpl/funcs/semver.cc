// Semantic versions: semver and semverCompare, with the version syntax,
// ordering and constraint language of the library's semver package.
#include <re2/re2.h>

#include <map>

#include "golang/strconv.h"
#include "gotmpl/funcs/families.h"
#include "gotmpl/funcs/util.h"

namespace vtr::gotmpl::funcs {
namespace {

// Parses semantic versions, orders them and tests them against constraint expressions. Semver
// turns a text into a VersionObject, whose methods a template reaches through Method and which
// work on the Version held inside. SemverCompare takes the constraint text through
// ParseConstraints, which rewrites hyphen ranges, splits on "||" and hands single constraints to
// ParseConstraint; Check then tests the parsed version against the resulting groups. The
// constraint patterns are built from the two texts below, and the parsers pick capture groups by
// number, so a parenthesis added to or removed from either text shifts those numbers.
const char* const kCv =
    "v?([0-9|x|X|\\*]+)(\\.[0-9|x|X|\\*]+)?(\\.[0-9|x|X|\\*]+)?"
    "(-([0-9A-Za-z\\-]+(\\.[0-9A-Za-z\\-]+)*))?(\\+([0-9A-Za-z\\-]+(\\.[0-9A-Za-z\\-]+)*))?";
// The empty alternative after the first "=" lets a bare version such as "1.2.3" stand as a
// constraint without an operator. A later alternative is tried when an earlier one is not followed
// by a version, so ">=1.2" yields ">=" although ">" is listed first.
const char* const kOps = "=||!=|>|<|>=|=>|<=|=<|~|~>|\\^";

// The pattern is compiled on the first call and kept until the process ends; the function-local
// static makes that first call thread-safe. The other pattern functions work the same way.
const RE2& VersionRe() {
  static const RE2* re = new RE2(
      "^v?([0-9]+)(\\.[0-9]+)?(\\.[0-9]+)?(-([0-9A-Za-z\\-]+(\\.[0-9A-Za-z\\-]+)*))?"
      "(\\+([0-9A-Za-z\\-]+(\\.[0-9A-Za-z\\-]+)*))?$");
  return *re;
}
const RE2& ConstraintRe() {
  static const RE2* re = new RE2(std::string("^\\s*(") + kOps + ")\\s*(" + kCv + ")\\s*$");
  return *re;
}
// White space is required on both sides of the hyphen, so the hyphen in "1.2.0-beta" does not make
// a range.
const RE2& RangeRe() {
  static const RE2* re = new RE2(std::string("\\s*(") + kCv + ")\\s+-\\s+(" + kCv + ")\\s*");
  return *re;
}
const RE2& FindRe() {
  static const RE2* re = new RE2(std::string("(") + kOps + ")\\s*(" + kCv + ")");
  return *re;
}
const RE2& ValidRe() {
  static const RE2* re = new RE2(std::string("^(\\s*(") + kOps + ")\\s*(" + kCv +
                                 ")\\s*)((?:\\s+|,\\s*)(" + kOps + ")\\s*(" + kCv + ")\\s*)*$");
  return *re;
}

// original keeps the text as it was given, while String() rebuilds it from the fields: "v1.2"
// keeps the original "v1.2" but prints as "1.2.0".
struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, metadata, original;

  std::string String() const {
    std::string s =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) s += "-" + pre;
    if (!metadata.empty()) s += "+" + metadata;
    return s;
  }
};

bool ContainsOnly(std::string_view s, std::string_view allowed) {
  for (char c : s) {
    if (allowed.find(c) == std::string_view::npos) return false;
  }
  return true;
}

constexpr std::string_view kNum = "0123456789";
constexpr std::string_view kAllowed =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-0123456789";

Result<Version> ParseVersion(std::string_view v) {
  std::string g[9];
  re2::StringPiece text(v.data(), v.size());
  // g[4] and g[7] hold the prerelease and metadata without their leading "-" and "+"; g[1] and
  // g[2] still carry their dot, which seg strips.
  if (!RE2::FullMatch(text, VersionRe(), &g[0], &g[1], &g[2], &g[3], &g[4], &g[5], &g[6], &g[7],
                      &g[8])) {
    return Error("Invalid Semantic Version");
  }
  Version sv;
  sv.original = std::string(v);
  sv.pre = g[4];
  sv.metadata = g[7];
  auto seg = [&](const std::string& s, uint64_t* out) -> Status {
    std::string digits = s.starts_with('.') ? s.substr(1) : s;
    // A missing minor or patch leaves its field at 0, so "1.2" becomes 1.2.0.
    if (digits.empty()) return Ok();
    // The pattern lets nothing but digits through to here, so a failed parse means that the number
    // does not fit in 64 bits.
    if (!golang::ParseUint(digits, 10, out)) {
      return Error("Error parsing version segment: strconv.ParseUint: parsing " +
                   golang::Quote(digits) + ": value out of range");
    }
    return Ok();
  };
  for (auto [s, out] :
       {std::pair{&g[0], &sv.major}, std::pair{&g[1], &sv.minor}, std::pair{&g[2], &sv.patch}}) {
    Status st = seg(*s, out);
    if (!st.ok()) return st.error();
  }
  if (!sv.pre.empty()) {
    for (const auto& p : Split(sv.pre, ".")) {
      if (ContainsOnly(p, kNum)) {
        // A lone "0" is accepted, "1.2.3-01" is not. ComparePrePart relies on this: it takes
        // different texts to be different numbers.
        if (p.size() > 1 && p[0] == '0') return Error("Version segment starts with 0");
      } else if (!ContainsOnly(p, kAllowed)) {
        return Error("Invalid Prerelease string");
      }
    }
  }
  if (!sv.metadata.empty()) {
    for (const auto& p : Split(sv.metadata, ".")) {
      if (!ContainsOnly(p, kAllowed)) return Error("Invalid Metadata string");
    }
  }
  return sv;
}

// Numbers sort by value and below text, text sorts by bytes: 9, then 10, then "alpha". An empty
// part stands for a missing one and sorts lowest. Digits too large for 64 bits fail to parse and
// are compared as text.
int ComparePrePart(const std::string& s, const std::string& o) {
  if (s == o) return 0;
  if (s.empty()) return o.empty() ? 1 : -1;
  if (o.empty()) return 1;
  uint64_t si, oi;
  bool sn = golang::ParseUint(s, 10, &si);
  bool on = golang::ParseUint(o, 10, &oi);
  if (!sn && !on) return s > o ? 1 : -1;
  if (!on) return -1;  // o is text, s a number
  if (!sn) return 1;
  return si > oi ? 1 : -1;
}

// The shorter list is padded with empty parts: "alpha" against "alpha.1" ties on the first part,
// then compares "" with "1" and gives -1.
int ComparePrerelease(const std::string& v, const std::string& o) {
  auto sp = Split(v, ".");
  auto op = Split(o, ".");
  size_t l = std::max(sp.size(), op.size());
  for (size_t i = 0; i < l; ++i) {
    int d = ComparePrePart(i < sp.size() ? sp[i] : "", i < op.size() ? op[i] : "");
    if (d != 0) return d;
  }
  return 0;
}

// The result is exactly -1, 0 or 1, and Check compares it with 1 directly. Metadata takes no part,
// so 1.0.0+a equals 1.0.0+b.
int Compare(const Version& v, const Version& o) {
  if (v.major != o.major) return v.major < o.major ? -1 : 1;
  if (v.minor != o.minor) return v.minor < o.minor ? -1 : 1;
  if (v.patch != o.patch) return v.patch < o.patch ? -1 : 1;
  if (v.pre.empty() && o.pre.empty()) return 0;
  // A release ranks above its own prereleases: 1.0.0 against 1.0.0-rc.1 gives 1.
  if (v.pre.empty()) return 1;
  if (o.pre.empty()) return -1;
  return ComparePrerelease(v.pre, o.pre);
}

// One operator with its version. dirty is set whenever a segment was a wildcard or missing.
// minor_dirty says that the minor was the first open segment, patch_dirty that the patch was; an
// open major sets dirty alone.
struct Constraint {
  Version con;
  std::string op;
  bool dirty = false, minor_dirty = false, patch_dirty = false;
};

bool IsX(std::string_view s) { return s == "x" || s == "*" || s == "X"; }

bool Check(const Constraint& c, const Version& v) {
  // A prerelease is matched only by a constraint that names one itself: ">=1.0.0" refuses
  // 1.1.0-rc1, while ">=1.0.0-0" takes it.
  bool pre_mismatch = !v.pre.empty() && c.con.pre.empty();
  const std::string& op = c.op;
  // Accepts versions from c.con upwards with the same major and, unless the minor is open, the
  // same minor: "~1.2.3" takes 1.2.9 but not 1.3.0, and "~1" takes 1.9.0.
  auto tilde = [&] {
    if (pre_mismatch) return false;
    if (Compare(v, c.con) < 0) return false;
    // "*" parses to 0.0.0 with dirty alone set and must match across majors, so it is let through
    // before the major is compared.
    if (c.con.major == 0 && c.con.minor == 0 && c.con.patch == 0 && !c.minor_dirty &&
        !c.patch_dirty)
      return true;
    if (v.major != c.con.major) return false;
    if (v.minor != c.con.minor && !c.minor_dirty) return false;
    return true;
  };
  if (op.empty() || op == "=") {
    if (pre_mismatch) return false;
    if (c.dirty) return tilde();
    return Compare(v, c.con) == 0;
  }
  if (op == "!=") {
    if (pre_mismatch) return false;
    // An open constraint excludes a whole range: "!=1.2.x" refuses 1.2.5 and accepts 1.3.0.
    if (c.dirty) {
      if (c.con.major != v.major) return true;
      if (c.con.minor != v.minor && !c.minor_dirty) return true;
      if (c.minor_dirty) return false;
      if (c.con.patch != v.patch && !c.patch_dirty) return true;
      if (c.patch_dirty) {
        if (!v.pre.empty() || !c.con.pre.empty()) return ComparePrerelease(v.pre, c.con.pre) != 0;
        return false;
      }
    }
    return Compare(v, c.con) != 0;
  }
  if (pre_mismatch) return false;
  if (op == ">") {
    if (!c.dirty) return Compare(v, c.con) == 1;
    // With open segments, the version must lie beyond the whole range: ">1.2" refuses 1.2.9 and
    // accepts 1.3.0, and ">1" needs 2.0.0 or more.
    if (v.major > c.con.major) return true;
    if (v.major < c.con.major) return false;
    if (c.minor_dirty) return false;
    if (c.patch_dirty) return v.minor > c.con.minor;
    return Compare(v, c.con) == 1;
  }
  if (op == "<") return Compare(v, c.con) < 0;
  if (op == ">=" || op == "=>") return Compare(v, c.con) >= 0;
  if (op == "<=" || op == "=<") {
    if (!c.dirty) return Compare(v, c.con) <= 0;
    // The open segments count as included, so "<=1.2" accepts 1.2.7 although it is above the
    // stored 1.2.0.
    if (v.major > c.con.major) return false;
    if (v.major == c.con.major && v.minor > c.con.minor && !c.minor_dirty) return false;
    return true;
  }
  if (op == "~" || op == "~>") return tilde();
  if (op == "^") {
    // The lower bound comes first; the leftmost nonzero segment then has to stay the same.
    // "^1.2.3" takes 1.9.0, "^0.2.3" takes 0.2.9 but not 0.3.0, and "^0.0.3" takes 0.0.3 alone.
    if (Compare(v, c.con) < 0) return false;
    if (c.con.major > 0 || c.minor_dirty) return v.major == c.con.major;
    if (c.con.major == 0 && v.major > 0) return false;
    if (c.con.minor > 0 || c.patch_dirty) return v.minor == c.con.minor;
    if (c.con.minor == 0 && v.minor > 0) return false;
    return c.con.patch == v.patch;
  }
  return false;
}

Result<Constraint> ParseConstraint(std::string_view c) {
  Constraint cs;
  if (c.empty()) {
    cs.dirty = true;
    return cs;
  }
  std::string m[12];
  re2::StringPiece text(c.data(), c.size());
  if (!RE2::FullMatch(text, ConstraintRe(), &m[1], &m[2], &m[3], &m[4], &m[5], &m[6], &m[7], &m[8],
                      &m[9], &m[10], &m[11])) {
    return Error("improper constraint: " + std::string(c));
  }
  cs.op = m[1];
  // m[2] is the whole version and m[3] to m[5] its segments, the last two with their dot. Open
  // segments are filled with zeros because ParseVersion accepts no wildcards: "1.x-beta" becomes
  // "1.0.0-beta". A mixed segment such as "1x" is no wildcard and fails in ParseVersion.
  std::string ver = m[2];
  auto trim_dot = [](const std::string& s) { return s.starts_with('.') ? s.substr(1) : s; };
  if (IsX(m[3]) || m[3].empty()) {
    ver = "0.0.0" + m[6];
    cs.dirty = true;
  } else if (IsX(trim_dot(m[4])) || m[4].empty()) {
    cs.minor_dirty = cs.dirty = true;
    ver = m[3] + ".0.0" + m[6];
  } else if (IsX(trim_dot(m[5])) || m[5].empty()) {
    cs.patch_dirty = cs.dirty = true;
    ver = m[3] + m[4] + ".0" + m[6];
  }
  auto v = ParseVersion(ver);
  if (!v.ok()) return Error("constraint Parser Error");
  cs.con = *v;
  return cs;
}

// The constraint text with "a - b" ranges rewritten as ">= a, <= b".
std::string RewriteRange(std::string c) {
  re2::StringPiece input(c);
  // The matches point into c, so c stays unchanged until the scan is over and the replacements are
  // collected as copies.
  std::vector<std::pair<std::string, std::string>> replacements;
  re2::StringPiece whole, lo, hi;
  int groups = RangeRe().NumberOfCapturingGroups();
  std::vector<re2::StringPiece> sub(static_cast<size_t>(groups) + 1);
  size_t pos = 0;
  while (pos <= c.size() &&
         RangeRe().Match(input, pos, c.size(), RE2::UNANCHORED, sub.data(), groups + 1)) {
    std::string from(sub[0].data(), sub[0].size());
    std::string a(sub[1].data(), sub[1].size());
    // Group 1 is the whole lower version and groups 2 to 10 are its inner groups, which puts the
    // upper version at 11.
    std::string b(sub[11].data(), sub[11].size());
    replacements.emplace_back(from, ">= " + a + ", <= " + b);
    size_t end = static_cast<size_t>(sub[0].data() - c.data()) + sub[0].size();
    pos = end > pos ? end : pos + 1;
  }
  for (const auto& [from, to] : replacements) {
    // Each replacement moves the text after it, so the range is searched for again instead of
    // using its old position.
    size_t at = c.find(from);
    if (at != std::string::npos) c.replace(at, from.size(), to);
  }
  return c;
}

Result<std::vector<std::vector<Constraint>>> ParseConstraints(std::string_view text) {
  std::string c = RewriteRange(std::string(text));
  std::vector<std::vector<Constraint>> ors;
  for (const auto& part : Split(c, "||")) {
    // The whole part is checked first because the unanchored search below would pass over text it
    // does not recognise.
    if (!RE2::FullMatch(part, ValidRe())) return Error("improper constraint: " + part);
    std::vector<std::string> found;
    re2::StringPiece input(part);
    re2::StringPiece match;
    size_t pos = 0;
    while (pos <= part.size() &&
           FindRe().Match(input, pos, part.size(), RE2::UNANCHORED, &match, 1)) {
      found.emplace_back(match.data(), match.size());
      size_t end = static_cast<size_t>(match.data() - part.data()) + match.size();
      pos = end > pos ? end : pos + 1;
    }
    if (found.empty()) found.push_back(part);
    std::vector<Constraint> group;
    for (const auto& f : found) {
      auto pc = ParseConstraint(f);
      if (!pc.ok()) return pc.error();
      group.push_back(std::move(pc).value());
    }
    ors.push_back(std::move(group));
  }
  return ors;
}

// *semver.Version, or semver.Version for the results of its Inc methods.
class VersionObject final : public Object {
 public:
  VersionObject(Version v, bool pointer) : v_(std::move(v)), pointer_(pointer) {}
  const Version& version() const { return v_; }

  std::string_view TypeName() const override {
    return pointer_ ? "*semver.Version" : "semver.Version";
  }
  std::string_view KindName() const override { return pointer_ ? "ptr" : "struct"; }
  std::optional<std::string> String() const override { return v_.String(); }
  Result<std::string> MarshalJSON() const override { return golang::Quote(v_.String()); }
  // A pointer version equals only itself, as Go pointers do; a struct version compares by content.
  // The cast relies on other being a VersionObject too.
  bool Equals(const Object& other) const override {
    if (pointer_) return this == &other;
    const auto& o = static_cast<const VersionObject&>(other);
    return v_.String() == o.v_.String() && v_.original == o.v_.original;
  }
  const Function* Method(std::string_view name) const override;

 private:
  Version v_;
  bool pointer_;
};

Value VersionValue(Version v, bool pointer = true) {
  return Value::FromObject(new VersionObject(std::move(v), pointer));
}

// a[0] is the receiver and arguments start at a[1]. The cast holds because these functions are
// handed out by VersionObject::Method. The reference lives as long as the object does.
const Version& Recv(std::span<const Value> a) {
  return static_cast<const VersionObject*>(a[0].object())->version();
}

// The type name decides, so a struct version returned by IncMajor is refused as an argument.
Result<const Version*> Other(const Value& v) {
  if (v.kind() == Kind::kObject && v.object()->TypeName() == "*semver.Version") {
    return &static_cast<const VersionObject*>(v.object())->version();
  }
  return Error("wrong type for value; expected *semver.Version; got " +
               (v.kind() == Kind::kNil ? std::string("interface {}") : v.TypeName()));
}

std::string VPrefix(const Version& v) { return v.original.starts_with('v') ? "v" : ""; }

// which is 0 for major, 1 for minor and 2 for patch. Lower segments restart at 0, and a leading
// "v" survives in original: "v1.2.3" with 1 gives "v1.3.0".
Version Inc(const Version& v, int which) {
  Version n = v;
  n.metadata.clear();
  n.pre.clear();
  // This tests v because n.pre has already been cleared: 1.2.3-rc1 becomes 1.2.3, not 1.2.4.
  if (which == 2 && !v.pre.empty()) {
    // A prerelease's next patch is the release itself.
  } else if (which == 2) {
    ++n.patch;
  } else if (which == 1) {
    ++n.minor;
    n.patch = 0;
  } else {
    ++n.major;
    n.minor = n.patch = 0;
  }
  n.original = VPrefix(v) + n.String();
  return n;
}

Result<Value> MMajor(std::span<const Value> a) {
  return Value::Uint(Recv(a).major, NumType::kUint64);
}
Result<Value> MMinor(std::span<const Value> a) {
  return Value::Uint(Recv(a).minor, NumType::kUint64);
}
Result<Value> MPatch(std::span<const Value> a) {
  return Value::Uint(Recv(a).patch, NumType::kUint64);
}
Result<Value> MPrerelease(std::span<const Value> a) { return Str(Recv(a).pre); }
Result<Value> MMetadata(std::span<const Value> a) { return Str(Recv(a).metadata); }
Result<Value> MOriginal(std::span<const Value> a) { return Str(Recv(a).original); }
Result<Value> MString(std::span<const Value> a) { return Str(Recv(a).String()); }
Result<Value> MIncMajor(std::span<const Value> a) { return VersionValue(Inc(Recv(a), 0), false); }
Result<Value> MIncMinor(std::span<const Value> a) { return VersionValue(Inc(Recv(a), 1), false); }
Result<Value> MIncPatch(std::span<const Value> a) { return VersionValue(Inc(Recv(a), 2), false); }
Result<Value> MCompare(std::span<const Value> a) {
  auto o = Other(a[1]);
  if (!o.ok()) return o.error();
  return Int(Compare(Recv(a), **o));
}
Result<Value> MLessThan(std::span<const Value> a) {
  auto o = Other(a[1]);
  if (!o.ok()) return o.error();
  return Bool(Compare(Recv(a), **o) < 0);
}
Result<Value> MGreaterThan(std::span<const Value> a) {
  auto o = Other(a[1]);
  if (!o.ok()) return o.error();
  return Bool(Compare(Recv(a), **o) > 0);
}
Result<Value> MEqual(std::span<const Value> a) {
  auto o = Other(a[1]);
  if (!o.ok()) return o.error();
  return Bool(Compare(Recv(a), **o) == 0);
}

const Function* VersionObject::Method(std::string_view name) const {
  // The map is never freed, so the Function pointers returned from it stay valid.
  static const auto* methods = new std::map<std::string_view, Function>{
      {"Major", {"Major", MMajor, {}, false}},
      {"Minor", {"Minor", MMinor, {}, false}},
      {"Patch", {"Patch", MPatch, {}, false}},
      {"Prerelease", {"Prerelease", MPrerelease, {}, false}},
      {"Metadata", {"Metadata", MMetadata, {}, false}},
      {"Original", {"Original", MOriginal, {}, false}},
      {"String", {"String", MString, {}, false}},
      {"IncMajor", {"IncMajor", MIncMajor, {}, false}},
      {"IncMinor", {"IncMinor", MIncMinor, {}, false}},
      {"IncPatch", {"IncPatch", MIncPatch, {}, false}},
      {"Compare", {"Compare", MCompare, {ParamType::kValue}, false}},
      {"LessThan", {"LessThan", MLessThan, {ParamType::kValue}, false}},
      {"GreaterThan", {"GreaterThan", MGreaterThan, {ParamType::kValue}, false}},
      {"Equal", {"Equal", MEqual, {ParamType::kValue}, false}},
  };
  // A Version value (from the Inc methods) is not addressable: only the
  // methods with value receivers are there.
  if (!pointer_ && name != "String" && name != "IncMajor" && name != "IncMinor" &&
      name != "IncPatch") {
    return nullptr;
  }
  auto it = methods->find(name);
  return it == methods->end() ? nullptr : &it->second;
}

Result<Value> Semver(Args a) {
  auto v = ParseVersion(a[0].str());
  if (!v.ok()) return v.error();
  return VersionValue(std::move(v).value());
}

Result<Value> SemverCompare(Args a) {
  // The constraint is parsed before the version, so its error is the one reported when both are
  // malformed.
  auto cs = ParseConstraints(a[0].str());
  if (!cs.ok()) return cs.error();
  auto v = ParseVersion(a[1].str());
  if (!v.ok()) return v.error();
  // One group whose constraints all pass is enough; the remaining groups are then not checked.
  for (const auto& group : *cs) {
    bool all = true;
    for (const auto& c : group) {
      if (!Check(c, *v)) {
        all = false;
        break;
      }
    }
    if (all) return Bool(true);
  }
  return Bool(false);
}

}  // namespace

void AddSemverFuncs(FuncMap* m) {
  Def(m, "semver", Semver, {P::kString});
  Def(m, "semverCompare", SemverCompare, {P::kString, P::kString});
}

}  // namespace vtr::gotmpl::funcs
