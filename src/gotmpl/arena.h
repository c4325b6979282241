// A bump allocator for parse trees: nodes of one template set are made in
// a few blocks and destroyed together, which keeps parsing cheap.
#ifndef VTR_GOTMPL_ARENA_H_
#define VTR_GOTMPL_ARENA_H_

#include <algorithm>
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
    for (Dtor* d = dtors_; d; d = d->next) d->fn(d->object);
    for (auto& block : blocks_) ReleaseBlock(std::move(block));
  }

  // Constructs a T in the arena; it lives until the arena is destroyed.
  template <typename T, typename... Args>
  T* New(Args&&... args) {
    void* mem = Allocate(sizeof(T), alignof(T));
    T* object = new (mem) T(std::forward<Args>(args)...);
    if constexpr (!std::is_trivially_destructible_v<T>) {
      Dtor* d = static_cast<Dtor*>(Allocate(sizeof(Dtor), alignof(Dtor)));
      *d = Dtor{object, [](void* p) { static_cast<T*>(p)->~T(); }, dtors_};
      dtors_ = d;
    }
    return object;
  }

  // Raw memory for `n` objects of a trivially copyable T.
  template <typename T>
  T* AllocateArray(size_t n) {
    static_assert(std::is_trivially_copyable_v<T>);
    return static_cast<T*>(Allocate(sizeof(T) * n, alignof(T)));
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
    Dtor* next;
  };

  static constexpr size_t kBlockSize = 8192;

  struct Block {
    std::unique_ptr<char[]> data;
    size_t size = 0;
  };

  // Blocks of the standard size are kept per thread for the next arena:
  // templates are parsed often, and this saves the allocator's work. The
  // cache is plain storage, so it is usable until the thread ends; its
  // guard frees the blocks when the thread ends.
  struct Spare {
    static constexpr int kMax = 16;
    char* blocks[kMax];
    int count;
    bool closed;
  };
  static Spare& Storage() {
    thread_local Spare spare{};
    return spare;
  }
  static Spare& Cache() {
    thread_local struct Guard {
      ~Guard() {
        Spare& s = Storage();
        for (int i = 0; i < s.count; ++i) delete[] s.blocks[i];
        s.count = 0;
        s.closed = true;
      }
    } guard;
    (void)guard;
    return Storage();
  }
  static Block TakeBlock(size_t size) {
    Spare& spare = Cache();
    if (size == kBlockSize && spare.count > 0) {
      return Block{std::unique_ptr<char[]>(spare.blocks[--spare.count]), kBlockSize};
    }
    return Block{std::unique_ptr<char[]>(new char[size]), size};
  }
  static void ReleaseBlock(Block block) {
    Spare& spare = Cache();
    if (block.size == kBlockSize && !spare.closed && spare.count < Spare::kMax) {
      spare.blocks[spare.count++] = block.data.release();
    }
  }

  void* Allocate(size_t size, size_t align) {
    size_t at = (used_ + align - 1) & ~(align - 1);
    if (!blocks_.empty() && at + size <= capacity_) {
      used_ = at + size;
      return blocks_.back().data.get() + at;
    }
    size_t block = size > kBlockSize / 2 ? size : kBlockSize;
    blocks_.push_back(TakeBlock(block));
    capacity_ = block;
    used_ = size;
    return blocks_.back().data.get();
  }

  std::vector<Block> blocks_;
  size_t used_ = 0;
  size_t capacity_ = 0;
  Dtor* dtors_ = nullptr;
};

// A growable array in an arena, for the parse tree's lists. Copying one
// shares its elements; Detach gives a copy its own.
template <typename T>
class ArenaVec {
 public:
  static_assert(std::is_trivially_copyable_v<T>);

  ArenaVec() = default;

  void push_back(Arena* arena, const T& v) {
    if (size_ == capacity_) Grow(arena, capacity_ ? capacity_ * 2 : 4);
    data_[size_++] = v;
  }
  void append(Arena* arena, const T* first, const T* last) {
    for (; first != last; ++first) push_back(arena, *first);
  }
  void resize(size_t n) {
    if (n < size_) size_ = n;
  }
  void Detach(Arena* arena) {
    T* copy = size_ ? arena->AllocateArray<T>(size_) : nullptr;
    std::copy(data_, data_ + size_, copy);
    data_ = copy;
    capacity_ = size_;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }

 private:
  void Grow(Arena* arena, size_t capacity) {
    T* next = arena->AllocateArray<T>(capacity);
    std::copy(data_, data_ + size_, next);
    data_ = next;
    capacity_ = capacity;
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace vtr::gotmpl

#endif  // VTR_GOTMPL_ARENA_H_
