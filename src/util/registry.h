// A table from names to entries (runner creators, generators, converters,
// OAuth providers, expression functions), filled at start-up and then
// frozen:
//
//   util::Registry<Creator> kinds(util::DuplicatePolicy::kKeepFirst,
//                                 "duplicated kind %q");
//   Status added = kinds.Add("http", MakeHTTP);   // start-up only
//   kinds.Freeze();                               // last step of start-up
//   const Creator* http = kinds.Find("http");     // any thread, no lock
//
// The duplicate policy says what a second Add of one name does:
//
//   policy      the registry keeps     Add answers
//   kKeepFirst  the first entry        the duplicate message (its %q is
//                                      the name)
//   kReplace    the later entry        Ok()
//
// After Freeze every Add is refused ("NAME: the registry is frozen") and
// the entries never change again.
//
// Thread safety: every operation may be called from any thread. Until
// Freeze, Add and the lookups take a lock (tests fill registries while
// other code reads); after it, lookups read without one. An entry's
// address is stable for the registry's lifetime; an entry replaced before
// Freeze changes under a caller that holds its address.
#ifndef VTR_UTIL_REGISTRY_H_
#define VTR_UTIL_REGISTRY_H_

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "util/format.h"

namespace vtr::util {

enum class DuplicatePolicy {
  kKeepFirst,
  kReplace,
};

template <typename T>
class Registry {
 public:
  // `duplicate_format` is the message of a refused duplicate (kKeepFirst),
  // with one %q for the name.
  Registry(DuplicatePolicy policy, std::string duplicate_format)
      : policy_(policy), duplicate_format_(std::move(duplicate_format)) {}
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Stores `entry` under `name` as the duplicate policy says.
  Status Add(std::string name, T entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (frozen_.load(std::memory_order_relaxed)) {
      return Error(Sprintf("%q: the registry is frozen", name));
    }
    auto [it, added] = entries_.try_emplace(std::move(name), std::move(entry));
    if (added) return Ok();
    if (policy_ == DuplicatePolicy::kKeepFirst) return Error(Sprintf(duplicate_format_, it->first));
    it->second = std::move(entry);
    return Ok();
  }

  // Makes the registry read-only. Idempotent.
  void Freeze() {
    std::lock_guard<std::mutex> lock(mutex_);
    frozen_.store(true, std::memory_order_release);
  }

  bool frozen() const { return frozen_.load(std::memory_order_acquire); }

  // The entry named `name`, or nullptr.
  const T* Find(std::string_view name) const {
    if (frozen()) return FindLocked(name);
    std::lock_guard<std::mutex> lock(mutex_);
    return FindLocked(name);
  }

  // A copy of the entry named `name`, or T{} when there is none.
  T Get(std::string_view name) const {
    if (frozen()) return Copy(FindLocked(name));
    std::lock_guard<std::mutex> lock(mutex_);
    return Copy(FindLocked(name));
  }

  // Every name, in ascending byte order.
  std::vector<std::string> Names() const {
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    if (!frozen()) lock.lock();
    std::vector<std::string> names;
    names.reserve(entries_.size());
    for (const auto& [name, entry] : entries_) names.push_back(name);
    return names;
  }

 private:
  const T* FindLocked(std::string_view name) const {
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : &it->second;
  }
  static T Copy(const T* entry) { return entry ? *entry : T{}; }

  const DuplicatePolicy policy_;
  const std::string duplicate_format_;
  mutable std::mutex mutex_;
  std::atomic<bool> frozen_{false};
  std::map<std::string, T, std::less<>> entries_;
};

}  // namespace vtr::util

#endif  // VTR_UTIL_REGISTRY_H_
