// Builds one profile in the gzip-compressed protocol-buffer format that the
// standard pprof tool reads: sample types, samples with call stacks and
// labels, and the locations, functions and mappings they refer to. Code
// addresses are placed in this process's executable mappings and named with
// its symbols, so the profile reads without the binaries at hand.
#ifndef VTR_EXTENSION_PROFILE_BUILDER_H_
#define VTR_EXTENSION_PROFILE_BUILDER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vtr::extension {

struct ProfileValueType {
  std::string type;  // for example "inuse_space"
  std::string unit;  // for example "bytes"
};

// A label of a sample: text when `str` is set, else the number `num`.
struct ProfileLabel {
  std::string key;
  std::string str;
  int64_t num = 0;
};

// Not thread-safe; one builder per profile.
class ProfileBuilder {
 public:
  // Takes a snapshot of the process's code mappings and loaded objects.
  ProfileBuilder(std::vector<ProfileValueType> sample_types, ProfileValueType period_type,
                 int64_t period);
  ~ProfileBuilder();

  ProfileBuilder(const ProfileBuilder&) = delete;
  ProfileBuilder& operator=(const ProfileBuilder&) = delete;

  // The sample type readers show unless told otherwise; by default the last.
  void SetDefaultSampleType(const std::string& type);

  // Adds a sample with one value per sample type. `stack` lists code
  // addresses leaf first; all are return addresses except the first when
  // `exact_leaf` (an interrupted instruction). Return addresses are placed
  // one byte back, inside the call they return from.
  void AddSample(const std::vector<uintptr_t>& stack, bool exact_leaf,
                 const std::vector<int64_t>& values, const std::vector<ProfileLabel>& labels);

  // The encoded, compressed profile. Call once.
  std::string Finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// `data` compressed in the gzip format.
std::string Gzip(const std::string& data);

}  // namespace vtr::extension

#endif  // VTR_EXTENSION_PROFILE_BUILDER_H_
