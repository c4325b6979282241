// The custom function table and the function set Render uses.
#include <openssl/evp.h>

#include <memory>

#include "golang/encoding.h"
#include "golang/strings.h"
#include "gotmpl/funcs/sprig.h"
#include "gotmpl/gofmt.h"
#include "gotmpl/gojson.h"
#include "render/environment_funcs.h"
#include "render/random_source.h"
#include "render/render.h"

namespace vtr::render {
namespace {

using gotmpl::Function;
using gotmpl::ParamType;
using gotmpl::Value;
using Args = std::span<const Value>;

// ---- functions ----

// Field names from one list argument or from several text arguments.
Result<Value> GenerateJSONString(Args args) {
  // A single list argument is spread into its elements; anything else, including one plain text,
  // counts as a name by itself.
  std::vector<std::string> names;
  if (args.size() == 1 && args[0].kind() == gotmpl::Kind::kSlice) {
    for (size_t i = 0; i < args[0].len(); ++i) names.push_back(gotmpl::ToText(args[0].At(i)));
  } else {
    for (const Value& a : args) names.push_back(gotmpl::ToText(a));
  }
  Value::MapType object;
  // A repeated name collapses into one field. The names "id" and "tag" give an object with two
  // fields, both holding "random".
  for (auto& name : names) object.insert_or_assign(std::move(name), Value::String("random"));
  auto text = gotmpl::MarshalJSON(Value::Map(std::move(object), gotmpl::ElemType::kString));
  // A marshalling failure renders as empty text and does not stop the template.
  return Value::String(text.ok() ? std::move(text).value() : "");
}

Result<Value> RandomKubernetesName(RandomSource& random, Args) {
  return Value::String(random.Text(8));
}

Result<Value> SecretValue(const SecretGetter& getter, Args args) {
  // An empty std::function throws when called, so this test has to come before the call. A missing
  // getter fails the rendering, whereas an error from an installed getter is written into the
  // output as its message.
  if (!getter) return Error("no secret getter is installed");
  Result<std::string> secret = getter(args[0].str());
  if (!secret.ok()) return Value::String(secret.error().message());
  return Value::String(std::move(secret).value());
}

Result<Value> Md5(Args args) {
  // The buffer has room for the largest digest EVP knows; len receives the size really written, 16
  // bytes for MD5, which gives 32 hex digits.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  std::string_view text = args[0].str();
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
  return Value::String(
      golang::HexEncode(std::string_view(reinterpret_cast<const char*>(digest), len)));
}

Result<Value> Base64(Args args) { return Value::String(golang::Base64Encode(args[0].str())); }

Result<Value> Base64Decode(Args args) {
  auto decoded = golang::Base64Decode(args[0].str());
  // Undecodable input does not fail the rendering: the decoder's message becomes the output.
  if (!decoded.ok()) return Value::String(decoded.error().message());
  return Value::String(std::move(decoded).value());
}

Result<Value> RandEnum(RandomSource& random, Args args) {
  // Below needs a positive bound, since it computes n - 1 on an unsigned number and 0 would wrap
  // to the largest value. Three arguments give an index from 0 to 2, and a value listed twice is
  // twice as likely.
  if (args.empty()) return Error("invalid argument to Intn");
  return args[random.Below(args.size())];
}

Result<Value> RandEmail(RandomSource& random, Args) {
  // The result has 11 characters: three random ones, "@", three more and ".com".
  return Value::String(random.Text(3) + "@" + random.Text(3) + ".com");
}

// ---- phrase generators ----

std::string* Writer(const PhraseContext& context) {
  // The string belongs to whoever filled the context. A missing key and a stored null pointer look
  // the same to the generators, which then write nothing.
  auto it = context.values.find(kContextBufferKey);
  return it == context.values.end() ? nullptr : it->second;
}

Status GenerateJSONStringPhrase(const PhraseContext& context, std::string_view captured) {
  std::string* w = Writer(context);
  if (!w) return Ok();
  w->append("{{generateJSONString");
  size_t start = 0;
  // The body runs before the end test, so the last name, or an only one, is written too. Captured
  // text "id, tag" yields {{generateJSONString "id" "tag"}}, and empty captured text yields one
  // empty name.
  for (;;) {
    size_t comma = captured.find(',', start);
    std::string_view part = golang::TrimASCIISpace(
        captured.substr(start, comma == std::string_view::npos ? comma : comma - start));
    w->append(" \"");
    w->append(part);
    w->push_back('"');
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  w->append("}}");
  return Ok();
}

Status KubernetesNamePhrase(const PhraseContext& context, std::string_view) {
  // The pattern captures whatever follows the phrase, but the function takes no arguments, so the
  // captured text is ignored.
  if (std::string* w = Writer(context)) w->append("{{randomKubernetesName}}");
  return Ok();
}

Status RandomStringPhrase(const PhraseContext& context, std::string_view captured) {
  if (std::string* w = Writer(context)) {
    // The captured text goes in unquoted because randAlpha, a Sprig function, takes a number: "8"
    // becomes {{randAlpha 8}}.
    w->append("{{randAlpha ");
    w->append(captured);
    w->append("}}");
  }
  return Ok();
}

const Function kGenerateJSONString{
    "generateJSONString", GenerateJSONString, {ParamType::kAny}, true};
// The functions that read the environment, as the default Options have it.
const Function kRandomKubernetesName{
    "randomKubernetesName",
    [](Args args) { return RandomKubernetesName(ProcessRandomSource(), args); },
    {},
    false};
// The getter is empty here, so with the default function set secretValue fails whenever it is
// called. EnvironmentFuncs puts a working body in its place.
const Function kSecretValue{"secretValue",
                            [](Args args) { return SecretValue(SecretGetter(), args); },
                            {ParamType::kString},
                            false};
const Function kMd5{"md5", Md5, {ParamType::kString}, false};
const Function kBase64{"base64", Base64, {ParamType::kString}, false};
const Function kBase64Decode{"base64Decode", Base64Decode, {ParamType::kString}, false};
const Function kRandEnum{"randEnum",
                         [](Args args) { return RandEnum(ProcessRandomSource(), args); },
                         {ParamType::kString},
                         true};
const Function kRandEmail{
    "randEmail", [](Args args) { return RandEmail(ProcessRandomSource(), args); }, {}, false};

// `fn` with another body.
Function Bound(const Function& fn, gotmpl::FuncBody body) {
  // Working on a copy keeps the shared constant intact, and the name and parameter types carry
  // over, so the bound version takes the same arguments and is added under the same name.
  Function bound = fn;
  bound.call = std::move(body);
  return bound;
}

}  // namespace

const std::vector<CustomFunction>& CustomFunctions() {
  // The table is built on first use and never freed, so references to it stay valid until the
  // process ends.
  static const auto* table = new std::vector<CustomFunction>{
      {"generateJSONString", &kGenerateJSONString, "^生成对象，字段包含 (.*)$",
       GenerateJSONStringPhrase},
      {"randomKubernetesName", &kRandomKubernetesName, "^动态k8s名称(.*)$", KubernetesNamePhrase},
      {"", nullptr, "^生成随机字符串，长度 (.*)$", RandomStringPhrase},
      {"secretValue", &kSecretValue, "", nullptr},
      {"md5", &kMd5, "", nullptr},
      {"base64", &kBase64, "", nullptr},
      {"base64Decode", &kBase64Decode, "", nullptr},
      {"randEnum", &kRandEnum, "", nullptr},
      {"randEmail", &kRandEmail, "", nullptr},
  };
  return *table;
}

const gotmpl::FuncMap& RenderFuncs() {
  static const gotmpl::FuncMap* funcs = [] {
    auto* m = new gotmpl::FuncMap;
    // The library goes in first so that a custom function of the same name wins.
    m->AddAll(gotmpl::funcs::SprigFuncs());
    for (const CustomFunction& entry : CustomFunctions()) {
      // The phrase-only entry has an empty name and a null function, which must not be
      // dereferenced.
      if (!entry.name.empty() && entry.function) m->Add(*entry.function);
    }
    return m;
  }();
  return *funcs;
}

EnvironmentFuncs::EnvironmentFuncs(const Options& options) {
  // With nothing set, own_ stays empty and map() hands out the shared set, so default renderings
  // do not build a map of their own.
  if (!options.secrets && options.random == nullptr && options.clock == nullptr) return;
  own_.emplace(&RenderFuncs());
  if (options.clock != nullptr) gotmpl::funcs::AddClockFuncs(&*own_, *options.clock);
  // The lambda below keeps this address, not a copy of the getter, which is why the options must
  // outlive the object.
  const SecretGetter* secrets = &options.secrets;
  // One non-default field is enough to rebind all four functions below, so the unset ones need
  // their defaults here: a null random falls back to the process-wide source, and an empty getter
  // still makes secretValue fail.
  RandomSource* random = options.random ? options.random : &ProcessRandomSource();
  own_->Add(Bound(kSecretValue, [secrets](Args args) { return SecretValue(*secrets, args); }));
  own_->Add(Bound(kRandomKubernetesName,
                  [random](Args args) { return RandomKubernetesName(*random, args); }));
  own_->Add(Bound(kRandEnum, [random](Args args) { return RandEnum(*random, args); }));
  own_->Add(Bound(kRandEmail, [random](Args args) { return RandEmail(*random, args); }));
}

}  // namespace vtr::render
