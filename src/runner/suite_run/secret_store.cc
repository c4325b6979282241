/*
 * Finds secrets by name, first among the values given through Add and then in the environment.
 * Either way a value is checked for length and handed to the masker before anyone can receive it.
 * A failed lookup is noted under the calling thread, so TakeMisses has to run on the thread that
 * rendered. The mutex guards both maps.
 */
#include "runner/suite_run/secret_store.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "util/format.h"

namespace vtr::runner::suite_run {
namespace {

// Different names can meet in one variable: "api.key" and "api-key" both give VTR_SECRET_API_KEY.
std::string NormalVariable(std::string_view name) {
  std::string variable = "VTR_SECRET_";
  for (unsigned char c : name) {
    variable.push_back(std::isalnum(c) ? static_cast<char>(std::toupper(c)) : '_');
  }
  return variable;
}

// The message names the secret and its origin but leaves out the value, which is not masked at
// this point.
std::string TooShort(std::string_view name, std::string_view origin) {
  return util::Sprintf(
      "secret %q from %s is shorter than %d characters: masking it would hide ordinary text in "
      "the output; use a longer value",
      name, origin, static_cast<int>(kMinSecretLength));
}

}  // namespace

Status SecretStore::Add(const std::string& name, const std::string& value,
                        std::string_view origin) {
  // Length is in bytes. A refused value changes nothing, so an earlier one under this name stays
  // in use.
  if (value.size() < kMinSecretLength) {
    return Error(TooShort(name, origin));
  }
  masker_->Add(value);
  std::lock_guard<std::mutex> lock(mutex_);
  given_[name] = value;
  return Ok();
}

render::SecretGetter SecretStore::Getter() {
  return [this](std::string_view name) { return Get(name); };
}

Result<std::string> SecretStore::Get(std::string_view name) {
  {
    // The inner block releases the lock before the environment is read; mutex_ is not recursive
    // and is taken again below to note a miss.
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = given_.find(std::string(name));
    if (it != given_.end()) return it->second;
  }
  const std::string normal = NormalVariable(name);
  // A name holding "=" or NUL names no variable of its own.
  bool plain = name.find_first_of(std::string_view("=\0", 2)) == std::string_view::npos;
  // The exact spelling comes first: "Db" tries VTR_SECRET_Db, then VTR_SECRET_DB. A name with a
  // NUL goes straight to the normal form, as c_str() would be read only up to the NUL.
  std::string variable = plain ? "VTR_SECRET_" + std::string(name) : normal;
  const char* value = std::getenv(variable.c_str());
  if (value == nullptr) {
    variable = normal;
    value = std::getenv(normal.c_str());
  }
  std::string miss;
  if (value == nullptr) {
    miss = util::Sprintf(
        "secret %q is not set: pass --secret %s=VALUE or a --secret-file, or set the "
        "environment variable %s",
        name, name, normal);
  } else if (std::string_view(value).size() < kMinSecretLength) {
    miss = TooShort(name, variable);
  } else {
    masker_->Add(value);
    return std::string(value);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string>& misses = misses_[std::this_thread::get_id()];
  // A template that asks twice for one secret leaves a single message.
  if (std::find(misses.begin(), misses.end(), miss) == misses.end()) misses.push_back(miss);
  return Error(miss);
}

Status SecretStore::TakeMisses() {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = misses_.find(std::this_thread::get_id());
  if (it == misses_.end()) return Ok();
  std::string message;
  for (const std::string& miss : it->second) message += (message.empty() ? "" : "; ") + miss;
  // Comes after the message is built, since it frees the list. Without it the thread's next case
  // would report these misses again.
  misses_.erase(it);
  return Error(message);
}

}  // namespace vtr::runner::suite_run
