// Reading profiles in tests: decoding the gzip-compressed protocol-buffer
// format, and running the standard pprof tool (`go tool pprof`) over them.
#ifndef VTR_TESTS_SUPPORT_PPROF_READER_H_
#define VTR_TESTS_SUPPORT_PPROF_READER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "perftools/profile.pb.h"

namespace vtr::testing_support {

// Decodes `data`; false when it is not a gzip-compressed profile.
bool DecodeProfile(const std::string& data, perftools::profiles::Profile* out);

// Text at a string-table index ("" when out of range).
std::string ProfileString(const perftools::profiles::Profile& profile, int64_t index);

// The function names of a sample's stack, leaf first.
std::vector<std::string> SampleFunctions(const perftools::profiles::Profile& profile,
                                         const perftools::profiles::Sample& sample);

// A sample's text label `key` ("" when it has none).
std::string SampleLabel(const perftools::profiles::Profile& profile,
                        const perftools::profiles::Sample& sample, const std::string& key);

// True when the Go tool is on the PATH.
bool HaveGoTool();

// Runs `go tool pprof ARGS FILE` over `data` written to a temporary file;
// answers the exit status and fills `out` with standard output and error.
int RunGoPProf(const std::vector<std::string>& args, const std::string& data, std::string* out);

}  // namespace vtr::testing_support

#endif  // VTR_TESTS_SUPPORT_PPROF_READER_H_
