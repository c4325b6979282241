// Secrets handed to templates, and the masking that keeps their values out
// of everything a tool prints or reports.
//
//   SecretMasker masker;
//   masker.Add(token);
//   std::string shown = masker.Mask(text);   // every value as "***"
//
// SecretStore (secret_store.h) adds every value it hands out.
//
// A value is masked as written and in the forms it takes on its way out or
// back from a server: escaped by rendering in plain text (&amp; &lt; &gt;
// &#34; &#39; &#43;); inside a JSON string, also with \u escapes (of
// non-ASCII characters, of <, > and &, of every character); query- and
// path-escaped; in standard and URL-safe Base64, whole and as part of a
// longer encoded text (the characters that encode the value alone, at each
// of the three alignments: "NAME:VALUE" in a Basic credential, for any
// NAME). A "Basic " credential whose decoded text holds a value is masked
// whole ("Basic ***").
//
// Thread safety: all operations may be called from any thread.
#ifndef VTR_RUNNER_SUITE_RUN_SECRET_MASKER_H_
#define VTR_RUNNER_SUITE_RUN_SECRET_MASKER_H_

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vtr::runner::suite_run {

class SecretMasker {
 public:
  // Masks `value` from now on. An empty value is ignored.
  void Add(std::string_view value);

  // Has `hook` run once, when the first value is added and before that Add
  // returns (so before anyone can print the value): for output that needs
  // masking only once there is something to mask. Concurrent Adds wait for
  // it. REQUIRES: called before the first Add.
  void OnFirstValue(std::function<void()> hook) { first_value_hook_ = std::move(hook); }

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

  // Whether `text` holds one of the values as given.
  bool HoldsSecret(std::string_view text) const;

  std::function<void()> first_value_hook_;
  std::once_flag first_value_;
  mutable std::mutex mutex_;
  std::vector<std::string> raw_;     // the values as given
  std::vector<std::string> values_;  // every form, longest first
  size_t longest_ = 0;
};

}  // namespace vtr::runner::suite_run

#endif  // VTR_RUNNER_SUITE_RUN_SECRET_MASKER_H_
