// What a suite file keeps: the writer leaves out optional records whose
// fields are all empty (as it does empty maps and lists), so they read back
// absent; and it writes a structured body's absent variables as an empty
// mapping, which reads back as present and empty.
#ifndef VTR_FUZZ_SUITE_EQUAL_H_
#define VTR_FUZZ_SUITE_EQUAL_H_

#include <string>
#include <string_view>

#include "testing/model.h"

namespace vtr::fuzz {

template <typename T>
void DropEmpty(std::optional<T>& record) {
  if (record && *record == T{}) record.reset();
}

inline suite::TestSuite AsWritten(suite::TestSuite suite) {
  DropEmpty(suite.Spec.RPC);
  DropEmpty(suite.Spec.Secure);
  for (auto& item : suite.Items) {
    DropEmpty(item.Before);
    DropEmpty(item.After);
    std::string& body = item.Request.Body.Value;
    constexpr std::string_view kNoVariables = ",\"variables\":null}";
    if (item.Request.Body.isJson && body.ends_with(kNoVariables)) {
      body.replace(body.size() - kNoVariables.size(), kNoVariables.size(), ",\"variables\":{}}");
    }
  }
  return suite;
}

}  // namespace vtr::fuzz

#endif  // VTR_FUZZ_SUITE_EQUAL_H_
