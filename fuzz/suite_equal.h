// What a suite file keeps: the writer leaves out optional records whose
// fields are all empty (as it does empty maps and lists), so they read back
// absent.
#ifndef VTR_FUZZ_SUITE_EQUAL_H_
#define VTR_FUZZ_SUITE_EQUAL_H_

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
  }
  return suite;
}

}  // namespace vtr::fuzz

#endif  // VTR_FUZZ_SUITE_EQUAL_H_
