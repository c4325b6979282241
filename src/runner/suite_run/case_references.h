// Which earlier cases a case reads: the names its templates take from the
// root of the data, where a run keeps each case's parsed answer under the
// case's name (suite_run.h).
//
// A name is read when a template of the case (request address, header,
// body, form values, expected body field keys and texts, job items) holds
//   .NAME or .NAME.more         a field chain from the root of the data
//   $.NAME ...                  the same through the root variable
//   index . "NAME" ...          (also index $ "NAME"), for any name
// outside the body of a range or with (where "." is something else), or a
// job expression reads ctx.NAME. "param" is the suite's parameters, no
// case. Templates that do not parse read nothing (rendering says why).
//
//   std::vector<std::string> names = CaseReferences(test_case);
//   // {"login", "create-pet"}
//
// Thread-safe; nothing is kept.
#ifndef VTR_RUNNER_SUITE_RUN_CASE_REFERENCES_H_
#define VTR_RUNNER_SUITE_RUN_CASE_REFERENCES_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/model.h"

namespace vtr::runner::suite_run {

// A root name read by a template, and where: the field of the case (a path
// below the case, as {"request", "header", "X-Id"}).
struct CaseReference {
  std::string name;
  std::vector<std::string> field;
  // Read by a job expression (ctx.NAME), which may well test for a name
  // that is not there; a template's reading of one is a mistake.
  bool by_expression = false;
};

// The root names `text` reads, in order of appearance, without repeats.
std::vector<std::string> TemplateRoots(std::string_view text);

// Every root name the case's templates and job expressions read, with the
// first field that reads it; in field order, without repeats.
std::vector<CaseReference> CaseReferences(const suite::TestCase& test_case);

// The names among `candidates` that `name` was likely meant to be (the
// same but for case, "-" and "_", or a small edit away), best first.
std::vector<std::string> SimilarNames(const std::string& name,
                                      const std::vector<std::string>& candidates);

// Why case `index` of `suite` may not read `ref`, a name that is no earlier
// case: "request.api reads \"x\", which is no earlier case of the suite",
// then what it may have meant (a later case, a parameter, similar names of
// earlier cases).
std::string UnknownReferenceText(const CaseReference& ref, const suite::TestSuite& suite,
                                 size_t index);
// The same for a suite of `count` cases, case i named `name_of(i)`, with
// the parameters `params`.
std::string UnknownReferenceText(const CaseReference& ref, size_t count,
                                 const std::function<std::string_view(size_t)>& name_of,
                                 const suite::StringMap& params, size_t index);

}  // namespace vtr::runner::suite_run

#endif  // VTR_RUNNER_SUITE_RUN_CASE_REFERENCES_H_
