// Template rendering of suites, requests and expectations.
//
// Text fields of a suite may hold template actions between "{{" and "}}".
// Render parses a text as a Go html/template with the general function
// library (Sprig) and this system's custom functions, executes it with a
// data value and answers the output without surrounding white space:
//
//   auto api = render::Render("api", request.API, data);
//   if (!body.ok()) return body.error();   // "template: body:1: ..."
//
// The record operations render the fields of a suite, a request or an
// expectation in place (see each). Callers render a suite first with a
// fresh data map and pass the same map to its cases, which then find the
// suite parameters under "param".
//
// What the templates may reach beyond their data (secrets, a random source,
// the clock) is the rendering's environment, passed as Options:
//
//   render::Options env;
//   env.secrets = secrets.Getter();
//   Status sent = render::Render(&request, data, dir, env);
//
// Thread safety: Render keeps no state between calls and may run on many
// threads at once. The record operations change their record and must not
// run in parallel on one record. The secret getter of an Options may be
// called from several rendering threads at once; the random source is
// internally locked; the clock is read from several threads at once.
#ifndef VTR_RENDER_RENDER_H_
#define VTR_RENDER_RENDER_H_

#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "golang/clock.h"
#include "gotmpl/function.h"
#include "render/random_source.h"
#include "testing/model.h"

namespace vtr::render {

// The secret getter: answers the value of the secret `name`, or an error.
using SecretGetter = std::function<Result<std::string>(std::string_view name)>;

// The environment of a rendering:
//
//   field    default                meaning
//   secrets  none                   answers secretValue "NAME" (a getter's
//                                   error renders as its message); without
//                                   a getter secretValue fails to render
//   random   ProcessRandomSource()  draws randomKubernetesName, randEnum
//                                   and randEmail; null: the default
//   clock    the system clock       "now" of the functions that read it
//                                   (now, date of a value that is not a
//                                   time, ago, ...); null: the default
//
// REQUIRES: the getter, the source and the clock outlive every rendering
// given them.
struct Options {
  SecretGetter secrets;
  RandomSource* random = nullptr;
  const golang::Clock* clock = nullptr;
};

// Renders `text` as the template `name` with `data` as dot. Parse, escaping
// and execution failures are answered as the engine reports them (they name
// the template).
Result<std::string> Render(std::string_view name, std::string_view text, const nlohmann::json& data,
                           const Options& options = {});

// Render of TestSuite: renders API ("base api", one trailing "/" dropped)
// and each Param value ("parameter"), then stores Param in *data under
// "param" (also when a parameter failed). *data becomes a map if it is not
// one. A failure of API leaves the suite unchanged.
Status Render(suite::TestSuite* suite, nlohmann::json* data, const Options& options = {});

// Render of Request: API ("api", failures wrapped as
// "failed render '%s', %v"), the body read from BodyFromFile under
// `data_dir` when set, each Header value ("header"), the body ("body"; the
// structured-body flag is cleared), each Form value ("form"); an empty or
// blank Method becomes "GET". Query and Cookie are not rendered. Fields
// rendered before a failure keep their rendered values.
//
// BodyFromFile is resolved inside `data_dir`: it is cleaned as a path
// rooted at the data directory, so neither a leading "/" nor ".." leaves it.
Status Render(suite::Request* request, const nlohmann::json& data, std::string_view data_dir,
              const Options& options = {});

// RenderAPI of Request: an API beginning with "/" is joined to `base`.
void RenderAPI(suite::Request* request, std::string_view base);

// Render of Response: StatusCode 0 becomes 200; every key of
// BodyFieldsExpect ("bodyFieldsExpect key") and every text value
// ("bodyFieldsExpect value") is rendered, values move to their rendered
// keys and keys whose rendered form differs are removed.
Status Render(suite::Response* response, const nlohmann::json& data, const Options& options = {});

// A random text of `n` characters from the alphabet
// "bcdfghjklmnpqrstvwxz2456789", drawn from ProcessRandomSource().
std::string String(size_t n);

// ---- The custom function table ----

// The key under which a phrase generator finds its writer in a context.
struct ContextKey {
  std::string_view name;
  bool operator<(const ContextKey& o) const { return name < o.name; }
};
inline constexpr ContextKey kContextBufferKey{"ContextBufferKey"};

// The values a phrase generator reads, by key.
struct PhraseContext {
  std::map<ContextKey, std::string*> values;
};

// Writes the template action equivalent to a phrase; `captured` is the text
// the phrase pattern captured. Writes nothing when the context holds no
// writer under kContextBufferKey; always succeeds.
using PhraseGenerator = Status (*)(const PhraseContext& context, std::string_view captured);

struct CustomFunction {
  std::string_view name;             // empty for a phrase-only entry
  const gotmpl::Function* function;  // nullptr for a phrase-only entry
  std::string_view phrase_pattern;   // a regular expression, or empty
  PhraseGenerator phrase_generator;  // or nullptr
};

// The nine entries of the custom table, in order: generateJSONString,
// randomKubernetesName, the random-string phrase, secretValue, md5, base64,
// base64Decode, randEnum, randEmail.
const std::vector<CustomFunction>& CustomFunctions();

// The functions Render offers with the default Options: the library, then
// the custom functions that have a name (replacing library functions of the
// same name). Built once.
const gotmpl::FuncMap& RenderFuncs();

}  // namespace vtr::render

#endif  // VTR_RENDER_RENDER_H_
