// A bump allocator for parse trees: nodes of one template set are made in
// a few blocks and destroyed together, which keeps parsing cheap.
#ifndef VTR_GOTMPL_ARENA_H_
#define VTR_GOTMPL_ARENA_H_

#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vtr::gotmpl {

class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    for (auto it = dtors_.rbegin(); it != dtors_.rend(); ++it) it->fn(it->object);
  }

  // Constructs a T in the arena; it lives until the arena is destroyed.
  template <typename T, typename... Args>
  T* New(Args&&... args) {
    void* mem = Allocate(sizeof(T), alignof(T));
    T* object = new (mem) T(std::forward<Args>(args)...);
    if constexpr (!std::is_trivially_destructible_v<T>) {
      dtors_.push_back({object, [](void* p) { static_cast<T*>(p)->~T(); }});
    }
    return object;
  }

  // A copy of `s` owned by the arena.
  std::string_view Copy(std::string_view s) {
    if (s.empty()) return {};
    char* mem = static_cast<char*>(Allocate(s.size(), 1));
    std::copy(s.begin(), s.end(), mem);
    return std::string_view(mem, s.size());
  }

 private:
  struct Dtor {
    void* object;
    void (*fn)(void*);
  };

  void* Allocate(size_t size, size_t align) {
    size_t at = (used_ + align - 1) & ~(align - 1);
    if (!blocks_.empty() && at + size <= capacity_) {
      used_ = at + size;
      return blocks_.back().get() + at;
    }
    size_t block = size > kBlockSize / 2 ? size : kBlockSize;
    blocks_.push_back(std::unique_ptr<char[]>(new char[block]));
    capacity_ = block;
    used_ = size;
    return blocks_.back().get();
  }

  static constexpr size_t kBlockSize = 8192;
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t used_ = 0;
  size_t capacity_ = 0;
  std::vector<Dtor> dtors_;
};

}  // namespace vtr::gotmpl

#endif  // VTR_GOTMPL_ARENA_H_
