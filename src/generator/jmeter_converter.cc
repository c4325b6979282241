/*
 * Turns a suite into JMeter's XML by building a tree of structs and serializing it once at the
 * end. Convert renders the suite first, because the data filled in there feeds the rendering of
 * each case; it then makes samplers from copies of the cases and wraps them in a thread group and
 * a test plan. An element's children are not nested in it but sit in the hash tree that follows
 * it, so sibling order carries the structure.
 */
#include <nlohmann/json.hpp>

#include "generator/converters.h"
#include "generator/jmeter_plan.h"
#include "golang/url.h"
#include "render/render.h"
#include "testing/model.h"
#include "util/log.h"

namespace vtr::generator {
namespace {

using jmeter::BoolProp;
using jmeter::CollectionProp;
using jmeter::ElementProp;
using jmeter::HashTree;
using jmeter::HTTPSamplerProxy;
using jmeter::StringProp;

// The sampler's raw post body: one unnamed, never encoded argument.
ElementProp BodyArguments(const std::string& body) {
  ElementProp argument{
      .name = "",
      .elementType = "HTTPArgument",
      .guiclass = "",
      .testclass = "",
      .enabled = false,
      .stringProps = {{"Argument.value", body}, {"Argument.metadata", "="}},
      .boolProps = {{"HTTPArgument.always_encode", false}},
      .collectionProps = {},
  };
  return ElementProp{
      .name = "HTTPsampler.Arguments",
      .elementType = "Arguments",
      .guiclass = "",
      .testclass = "",
      .enabled = false,
      .stringProps = {},
      .boolProps = {},
      .collectionProps = {CollectionProp{"Arguments.arguments", {std::move(argument)}}},
  };
}

HTTPSamplerProxy Sampler(const suite::TestCase& testcase, const golang::URL& url) {
  HTTPSamplerProxy sampler{
      .testname = testcase.Name,
      .guiclass = "HttpTestSampleGui",
      .testclass = "HTTPSamplerProxy",
      .enabled = true,
      .stringProps = {{"HTTPSampler.domain", url.Hostname()},
                      {"HTTPSampler.port", url.Port()},
                      {"HTTPSampler.path", url.path},
                      {"HTTPSampler.method", testcase.Request.Method}},
      .boolProps = {},
      .elementProps = {},
  };
  const std::string& body = testcase.Request.Body.String();
  if (!body.empty()) {
    // The flag and the argument element go in together; a case without body text gets neither.
    sampler.boolProps.push_back({"HTTPSampler.postBodyRaw", true});
    sampler.elementProps.push_back(BodyArguments(body));
  }
  return sampler;
}

// One thread times one loop, with continue_forever off, so a run of the plan passes through the
// samplers once.
jmeter::ThreadGroup OneThreadGroup() {
  return jmeter::ThreadGroup{
      .guiclass = "ThreadGroupGui",
      .testclass = "ThreadGroup",
      .enabled = true,
      .testname = "Thread Group",
      .stringProps = {{"ThreadGroup.num_threads", "1"}},
      .elementProp =
          ElementProp{
              .name = "ThreadGroup.main_controller",
              .elementType = "LoopController",
              .guiclass = "LoopControlPanel",
              .testclass = "LoopController",
              .enabled = false,
              .stringProps = {{"LoopController.loops", "1"}},
              .boolProps = {{"LoopController.continue_forever", false}},
              .collectionProps = {},
          },
  };
}

}  // namespace

Result<std::string> JmeterConverter::Convert(suite::TestSuite* suite) const {
  nlohmann::json data = nlohmann::json::object();
  Status rendered = render::Render(suite, &data);
  if (!rendered.ok()) return rendered.error();

  HashTree samplers;
  for (const suite::TestCase& original : suite->Items) {
    // The copy keeps the joined API and the rendered request out of the caller's suite.
    suite::TestCase testcase = original;
    // Joins with the suite's API as Render left it above, so this cannot move ahead of that call.
    render::RenderAPI(&testcase.Request, suite->API);
    // A converter knows no suite directory: body files are looked up below
    // the working directory.
    Status request = render::Render(&testcase.Request, data, ".");
    if (!request.ok()) util::Logln("Error rendering request: ", request.error());
    auto url = golang::ParseURL(testcase.Request.API);
    // Skips before either push below, so a sampler never lacks its hash tree.
    if (!url.ok()) continue;
    samplers.items.push_back(Sampler(testcase, *url).ToElement());
    // The sampler's own, empty list of children. Two converted cases thus give sampler, tree,
    // sampler, tree, and the report makes five items.
    samplers.items.push_back(HashTree{}.ToElement());
  }
  samplers.items.push_back(jmeter::ResultCollector{
      .enabled = true,
      .guiclass = "SummaryReport",
      .testclass = "ResultCollector",
      .testname = "Summary Report",
  }
                               .ToElement());

  jmeter::TestPlan plan{
      .testname = suite->Name,
      .guiclass = "TestPlanGui",
      .testclass = "TestPlan",
      .enabled = true,
      .stringProps = {{"TestPlan.comments", "comment"}},
  };
  // The samplers' tree directly follows the thread group, which makes them its children; the root
  // pairs the plan with this tree in the same way.
  HashTree group_tree{{OneThreadGroup().ToElement(), samplers.ToElement()}};
  jmeter::JmeterTestPlan root{
      .version = "1.2",
      .properties = "5.0",
      .jmeter = "5.0",
      .hashTree = HashTree{{plan.ToElement(), group_tree.ToElement()}},
  };
  return jmeter::WriteXml(root.ToElement());
}

}  // namespace vtr::generator
