// The golden table of testdata/golden.json: each case names a function of
// Go's standard library, its arguments and what Go answers (filled by
// reference/probe.go). Every function of the layer answers the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "golang/duration.h"
#include "golang/encoding.h"
#include "golang/json.h"
#include "golang/path.h"
#include "golang/strconv.h"
#include "golang/strings.h"
#include "golang/time.h"
#include "golang/url.h"
#include "util/format.h"

namespace vtr::golang {
namespace {

using nlohmann::json;

// What a function answered: its output, and its error text ("" for none).
// `any_error` marks functions that only report failure, without Go's text.
struct Answer {
  // Not explicit, so a string or a json value converts straight into a successful Answer. The
  // default output is an empty JSON string, not null, and numbers are answered as text.
  Answer(json out = json(""), std::string err = "", bool any_error = false)
      : out(std::move(out)), err(std::move(err)), any_error(any_error) {}
  json out;
  std::string err;
  bool any_error = false;
};

// The bytes are read as unsigned char because a negative char would index before the digit table.
// 0xb5 gives 11 and 5, so "b5"; the digits are lowercase, and "out_hex" in the table has to be
// too.
std::string Hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

// An argument is either a plain JSON string or an object such as {"hex": "c2b5"}, which carries
// bytes that need not be valid UTF-8; that one becomes the two bytes 0xc2 0xb5. Any other shape
// makes at() throw.
std::string Bytes(const json& arg) {
  if (arg.is_string()) return arg.get<std::string>();
  std::string hex = arg.at("hex").get<std::string>(), out;
  // Two digits make one byte; the bound i + 1 keeps substr on whole pairs, so an odd last digit is
  // dropped.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Floats come as text, which can also spell values that JSON numbers cannot, such as infinities. A
// text that does not parse fails the case but still returns, so the caller goes on.
double Float(const json& arg) {
  double v = 0;
  EXPECT_TRUE(ParseFloat(Bytes(arg), &v)) << arg;
  return v;
}

Answer Failed(std::string err) { return {json(""), std::move(err)}; }
Answer Failure() { return {json(""), "", true}; }

// Callers name T explicitly, because it cannot be deduced from a lambda passed as a std::function.
// The show callback runs only on success; a failure keeps its message for an exact comparison.
template <typename T>
Answer FromResult(const Result<T>& r, const std::function<json(const T&)>& show) {
  if (!r.ok()) return Failed(r.error().message());
  return {show(*r), ""};
}

json UrlFields(const URL& u) {
  json m = {{"scheme", u.scheme},
            {"opaque", u.opaque},
            {"host", u.host},
            {"path", u.path},
            {"raw_query", u.raw_query},
            {"fragment", u.fragment},
            {"force_query", u.force_query},
            {"hostname", u.Hostname()},
            {"port", u.Port()},
            {"string", u.String()}};
  // The key is added only when user information is present, which keeps "no user" apart from an
  // empty one. The whole object is compared with the table, so an extra or missing key fails the
  // case.
  if (u.has_user) m["user"] = u.UserString();
  return m;
}

// fmt.Sprintf through util's message formatter, the printf core's first
// adaptor (the template engine's has its own tables in tests/gotmpl).
std::string Sprintf(const json& in) {
  std::vector<std::string> texts;
  std::vector<std::vector<std::string>> lists;
  // The operands are built from references to texts.back() and lists.back(). Reserving in.size()
  // entries, one more than there can be operands, rules out a reallocation that would leave
  // earlier references dangling.
  texts.reserve(in.size());
  lists.reserve(in.size());
  std::vector<util::FormatArg> args;
  // in[0] is the format, so operands start at 1. Each is null or an object whose key names its
  // type, for example {"int": 5}; without one of the keys tested here it is taken as "str".
  for (size_t i = 1; i < in.size(); ++i) {
    const json& a = in[i];
    if (a.is_null()) {
      args.emplace_back(nullptr);
    } else if (a.contains("int")) {
      args.emplace_back(a["int"].get<int64_t>());
    } else if (a.contains("uint")) {
      args.emplace_back(a["uint"].get<uint64_t>());
    } else if (a.contains("float")) {
      args.emplace_back(Float(a["float"]));
    } else if (a.contains("bool")) {
      args.emplace_back(a["bool"].get<bool>());
    } else if (a.contains("strs")) {
      lists.push_back(a["strs"].get<std::vector<std::string>>());
      args.emplace_back(lists.back());
    } else {
      texts.push_back(Bytes(a["str"]));
      args.emplace_back(texts.back());
    }
  }
  std::string format = Bytes(in[0]);
  auto at = [&](size_t i) { return args[i]; };
  // A braced list has its length fixed in the source, so every operand count needs its own case. A
  // golden case with more than seven operands fails until another line is added.
  switch (args.size()) {
    case 0: return util::Format(format, {});
    case 1: return util::Format(format, {at(0)});
    case 2: return util::Format(format, {at(0), at(1)});
    case 3: return util::Format(format, {at(0), at(1), at(2)});
    case 4: return util::Format(format, {at(0), at(1), at(2), at(3)});
    case 5: return util::Format(format, {at(0), at(1), at(2), at(3), at(4)});
    case 6: return util::Format(format, {at(0), at(1), at(2), at(3), at(4), at(5)});
    case 7: return util::Format(format, {at(0), at(1), at(2), at(3), at(4), at(5), at(6)});
    default: ADD_FAILURE() << "too many operands"; return "";
  }
}

using Function = std::function<Answer(const json& in)>;

// Maps the "f" of a golden case to an adapter that unpacks the "in" array by position and wraps
// the result as an Answer. A new function needs an entry here under exactly the name used in the
// table.
const std::map<std::string, Function>& Functions() {
  // Built on first use and never deleted, so no destructor runs at exit while something may still
  // refer to the map.
  static const auto* functions = new std::map<std::string, Function>{
      {"strconv.Quote", [](const json& in) { return Answer{Quote(Bytes(in[0]))}; }},
      {"strconv.QuoteToASCII", [](const json& in) { return Answer{Quote(Bytes(in[0]), true)}; }},
      {"strconv.QuoteRune",
       [](const json& in) { return Answer{QuoteRune(in[0].get<uint32_t>())}; }},
      {"strconv.Unquote",
       [](const json& in) {
         // Unquote reports failure without a text, so the one the table expects is supplied here.
         auto s = Unquote(Bytes(in[0]));
         return s ? Answer{*s} : Failed("invalid syntax");
       }},
      {"strconv.CanBackquote",
       [](const json& in) { return Answer{CanBackquote(Bytes(in[0])) ? "true" : "false"}; }},
      {"strconv.FormatFloat",
       [](const json& in) {
         // The arguments are value, format letter, precision and bit size; the letter arrives as a
         // string, of which the first byte counts.
         return Answer{
             FormatFloat(Float(in[0]), Bytes(in[1])[0], in[2].get<int>(), in[3].get<int>())};
       }},
      {"strconv.ParseFloat",
       [](const json& in) {
         double v = 0;
         if (!ParseFloat(Bytes(in[0]), &v)) return Failure();
         // The parsed value is compared through its shortest exact text (precision -1), so this
         // case depends on FormatFloat as well as on ParseFloat.
         return Answer{FormatFloat(v, 'g', -1, 64)};
       }},
      {"strconv.ParseInt",
       [](const json& in) {
         int64_t v = 0;
         if (!ParseInt(Bytes(in[0]), in[1].get<int>(), &v)) return Failure();
         return Answer{std::to_string(v)};
       }},
      {"strconv.ParseUint",
       [](const json& in) {
         uint64_t v = 0;
         if (!ParseUint(Bytes(in[0]), in[1].get<int>(), &v)) return Failure();
         return Answer{std::to_string(v)};
       }},
      {"strings.TrimSpace",
       [](const json& in) { return Answer{std::string(TrimSpace(Bytes(in[0])))}; }},
      {"strings.Trim ASCII space",
       [](const json& in) { return Answer{std::string(TrimASCIISpace(Bytes(in[0])))}; }},
      {"path.Clean", [](const json& in) { return Answer{CleanPath(Bytes(in[0]))}; }},
      {"path.Join", [](const json& in) { return Answer{JoinPath(Bytes(in[0]), Bytes(in[1]))}; }},
      {"base64.StdEncoding.EncodeToString",
       [](const json& in) { return Answer{Base64Encode(Bytes(in[0]))}; }},
      {"base64.StdEncoding.DecodeString",
       [](const json& in) {
         return FromResult<std::string>(Base64Decode(Bytes(in[0])),
                                        [](const std::string& s) { return json(s); });
       }},
      {"base32.StdEncoding.EncodeToString",
       [](const json& in) { return Answer{Base32Encode(Bytes(in[0]))}; }},
      {"base32.StdEncoding.DecodeString",
       [](const json& in) {
         return FromResult<std::string>(Base32Decode(Bytes(in[0])),
                                        [](const std::string& s) { return json(s); });
       }},
      {"time.ParseDuration",
       [](const json& in) {
         auto d = ParseDurationNanos(Bytes(in[0]));
         // A failure still answers "0": for this function the test compares the output even when
         // an error is expected.
         if (!d.ok()) return Answer{"0", d.error().message()};
         return Answer{std::to_string(*d)};
       }},
      {"time.ParseInLocation UTC",
       [](const json& in) {
         return FromResult<Time>(ParseTime(Bytes(in[0]), Bytes(in[1]), Location::UTC()),
                                 [](const Time& t) { return json(t.String()); });
       }},
      {"time.Time.Format",
       [](const json& in) {
         // The inputs are seconds, nanoseconds, zone name, zone offset and layout, in that order.
         // The fixed zone keeps the answer independent of the machine's time zone.
         Time t = Time::Unix(in[0].get<int64_t>(), in[1].get<int64_t>())
                      .In(Location::Fixed(Bytes(in[2]), in[3].get<int>()));
         return Answer{t.Format(Bytes(in[4]))};
       }},
      {"time.Duration.String",
       [](const json& in) { return Answer{FormatDuration(in[0].get<int64_t>())}; }},
      {"url.Parse",
       [](const json& in) { return FromResult<URL>(ParseURL(Bytes(in[0])), UrlFields); }},
      {"url.QueryEscape", [](const json& in) { return Answer{QueryEscape(Bytes(in[0]))}; }},
      {"url.QueryUnescape",
       [](const json& in) {
         std::string out;
         if (!QueryUnescape(Bytes(in[0]), &out)) return Failure();
         return Answer{out};
       }},
      {"url.ParseQuery.Encode",
       [](const json& in) { return Answer{EncodeQuery(ParseQuery(Bytes(in[0])))}; }},
      {"fmt.Sprintf", [](const json& in) { return Answer{Sprintf(in)}; }},
      {"json.Marshal float64",
       [](const json& in) {
         std::string out;
         Status s = AppendJSONFloat(&out, Float(in[0]));
         if (!s.ok()) return Failed(s.error().message());
         return Answer{out};
       }},
  };
  return *functions;
}

// Called while the parameterized tests are being registered. A missing or malformed file makes
// json::parse throw at that point, before any case runs.
std::vector<json> LoadCases() {
  std::ifstream in(std::filesystem::path(VTR_SOURCE_DIR) / "tests/golang/testdata/golden.json");
  return json::parse(in).get<std::vector<json>>();
}

class GoldenTest : public ::testing::TestWithParam<json> {};

TEST_P(GoldenTest, AnswersAsGo) {
  const json& c = GetParam();
  auto function = Functions().find(c["f"].get<std::string>());
  // ASSERT is needed here, as the next line dereferences the iterator.
  ASSERT_NE(function, Functions().end()) << "no function " << c["f"];
  Answer got = function->second(c["in"]);
  std::string want_err = c.value("err", "");
  // Functions that fail without a text are checked only for failing where the table has some
  // error; there is no message or output to compare.
  if (got.any_error) {
    EXPECT_FALSE(want_err.empty()) << "failed where Go succeeds";
    return;
  }
  EXPECT_EQ(got.err, want_err);
  // An expected error without a recorded output is fully checked by now.
  if (!want_err.empty() && !c.contains("out")) return;
  // Output recorded as hex is compared as hex, which also keeps bytes that are not UTF-8 out of
  // the JSON comparison and its failure message.
  if (c.contains("out_hex")) {
    ASSERT_TRUE(got.out.is_string());
    EXPECT_EQ(Hex(got.out.get<std::string>()), c["out_hex"]);
  } else if (want_err.empty() || c["f"] == "time.ParseDuration") {
    EXPECT_EQ(got.out, c["out"]);
  }
}

// Test names may hold only letters, digits and underscores and must be unique. Other characters
// become underscores and the index tells cases of one function apart: path.Clean at index 7 is
// named path_Clean_7. Inserting a case renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Golden, GoldenTest, ::testing::ValuesIn(LoadCases()),
                         [](const ::testing::TestParamInfo<json>& info) {
                           std::string name = info.param["f"].get<std::string>();
                           std::string id;
                           for (char c : name) id.push_back(std::isalnum(c) ? c : '_');
                           return id + "_" + std::to_string(info.index);
                         });

}  // namespace
}  // namespace vtr::golang
