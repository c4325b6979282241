// The built-in suite converters (see generator.h for the registry).
//
// Registered at start-up as "jmeter" and "raw". Both render the given suite
// in place first (its API and parameters, with a fresh data map; see
// render/render.h) and fail with that error. Stateless and thread-safe.
#ifndef VTR_GENERATOR_CONVERTERS_H_
#define VTR_GENERATOR_CONVERTERS_H_

#include <string>

#include "generator/generator.h"

namespace vtr::generator {

// A JMeter test plan (see jmeter_plan.h for the XML form): a test plan
// named after the suite, a thread group of one thread and one loop, and in
// it one HTTP sampler per case followed by an empty hash tree, then a
// summary report.
//
// Each case is converted from a copy: its API is joined to the suite's
// (RenderAPI), then its request rendered with the suite's data, body files
// read below the working directory. A request that fails to render is
// logged as "Error rendering request:  ERROR" and converted as far as it
// got. A case whose API does not parse as a URL is left out. A sampler
// carries the URL's host name, port and path (not its scheme or query),
// the method as written, and the body text as a raw post body when there
// is one; headers, query, cookies and form fields are not carried into the
// plan.
class JmeterConverter : public TestSuiteConverter {
 public:
  Result<std::string> Convert(suite::TestSuite* suite) const override;
};

// The rendered suite as YAML in the suite file format, without the two
// header lines; every case's API is joined to the suite's (RenderAPI) in
// the suite itself. Case requests are not rendered.
class RawConverter : public TestSuiteConverter {
 public:
  Result<std::string> Convert(suite::TestSuite* suite) const override;
};

}  // namespace vtr::generator

#endif  // VTR_GENERATOR_CONVERTERS_H_
