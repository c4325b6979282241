// Secrets handed to templates, and the masking that keeps their values out
// of everything a tool prints or reports.
//
//   SecretMasker masker;
//   render::SetSecretGetter(EnvironmentSecretGetter(&masker));
//   ... rendering calls secretValue "token" -> VTR_SECRET_token ...
//   std::string shown = masker.Mask(text);   // every value as "***"
//
// A value is masked as written and in the forms it takes on its way out:
// escaped by rendering in plain text (&amp; &lt; &gt; &#34; &#39; &#43;),
// inside a JSON string, and query-escaped.
//
// Thread safety: all operations may be called from any thread.
#ifndef VTR_RUNNER_SUITE_RUN_SECRET_MASKER_H_
#define VTR_RUNNER_SUITE_RUN_SECRET_MASKER_H_

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "render/render.h"

namespace vtr::runner {

class SecretMasker {
 public:
  // Masks `value` from now on. An empty value is ignored.
  void Add(std::string_view value);

  // `text` with every known value replaced by "***" (the longest value
  // first where several start at one place).
  std::string Mask(std::string_view text) const;

  // Masks a stream piece by piece: appends `data` to `*pending` and answers
  // the masked text that can go out now. Without `final`, as many bytes as
  // the longest value less one stay in `*pending`, so that a value split
  // over two pieces is still caught.
  std::string MaskStream(std::string* pending, std::string_view data, bool final) const;

 private:
  // Masks pending[0, limit) and whatever value starts there; answers the
  // text and sets *consumed.
  std::string MaskPrefix(std::string_view pending, size_t limit, size_t* consumed) const;

  mutable std::mutex mutex_;
  std::vector<std::string> values_;  // longest first
  size_t longest_ = 0;
};

// The secret getter of the command-line tool: the value of the environment
// variable VTR_SECRET_<NAME>, with NAME as given or, when that is not set,
// in upper case with every character other than a letter or digit as "_"
// (so "db-password" is also found as VTR_SECRET_DB_PASSWORD). Every value
// it answers is added to `masker`, which must outlive the getter. A missing
// variable is the getter's error:
//   secret "NAME" not found: set the environment variable VTR_SECRET_NAME
render::SecretGetter EnvironmentSecretGetter(SecretMasker* masker);

}  // namespace vtr::runner

#endif  // VTR_RUNNER_SUITE_RUN_SECRET_MASKER_H_
