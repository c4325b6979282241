// The secrets of a run, for templates that call secretValue "NAME": values
// given on the command line (--secret NAME=VALUE, --secret-file FILE) and,
// for names not given there, the environment variable VTR_SECRET_<NAME>,
// with NAME as written or in upper case with every character other than a
// letter or digit as "_" (so "db-password" is also VTR_SECRET_DB_PASSWORD).
//
//   SecretMasker masker;
//   SecretStore secrets(&masker);
//   Status added = secrets.Add("token", value, "--secret");
//   render::Options env;
//   env.secrets = secrets.Getter();
//   ... render a case with env ...
//   Status missing = secrets.TakeMisses();  // before its request goes out
//
// A secret that is not found does not stop rendering (secretValue answers
// the getter's message as its text): the store remembers the miss for the
// thread that rendered, and the caller fails the case with TakeMisses()
// before anything is sent. Values shorter than kMinSecretLength are
// refused, given or found: masking them would mangle ordinary words in the
// output. Every value given or handed out is masked by the masker.
//
// Thread safety: every operation may be called from any thread; misses are
// kept per thread.
#ifndef VTR_RUNNER_SUITE_RUN_SECRET_STORE_H_
#define VTR_RUNNER_SUITE_RUN_SECRET_STORE_H_

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "render/render.h"
#include "runner/suite_run/secret_masker.h"

namespace vtr::runner::suite_run {

inline constexpr size_t kMinSecretLength = 4;

class SecretStore {
 public:
  // REQUIRES: `masker` outlives the store and its getters.
  explicit SecretStore(SecretMasker* masker) : masker_(masker) {}
  SecretStore(const SecretStore&) = delete;
  SecretStore& operator=(const SecretStore&) = delete;

  // Gives the secret `name`; a later value replaces an earlier one.
  // `origin` says where it came from, for the message that refuses a value
  // shorter than kMinSecretLength.
  Status Add(const std::string& name, const std::string& value, std::string_view origin);

  // The getter for render::Options. REQUIRES: the store outlives it.
  render::SecretGetter Getter();

  // The secrets the calling thread asked for in vain since its last call,
  // as one error naming each and how to provide it; Ok() when none. Clears
  // them.
  Status TakeMisses();

 private:
  Result<std::string> Get(std::string_view name);

  SecretMasker* masker_;
  std::mutex mutex_;
  std::map<std::string, std::string> given_;
  std::map<std::thread::id, std::vector<std::string>> misses_;  // messages
};

}  // namespace vtr::runner::suite_run

#endif  // VTR_RUNNER_SUITE_RUN_SECRET_STORE_H_
