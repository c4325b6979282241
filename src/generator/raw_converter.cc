/*
 * Renders the caller's suite against an empty data object, then each case's request with the
 * suite's API, and returns the suite as YAML; a failed first render returns its error instead.
 */
#include <nlohmann/json.hpp>

#include "generator/converters.h"
#include "render/render.h"
#include "testing/model.h"
#include "testing/suite_file.h"

namespace vtr::generator {

Result<std::string> RawConverter::Convert(suite::TestSuite* suite) const {
  nlohmann::json data = nlohmann::json::object();
  Status rendered = render::Render(suite, &data);
  if (!rendered.ok()) return rendered.error();
  for (suite::TestCase& testcase : suite->Items) render::RenderAPI(&testcase.Request, suite->API);
  return suite::ToYaml(*suite);
}

}  // namespace vtr::generator
